// The status menu's list of profile rows on its own, in a menu between other items: only the
// rows on screen exist, the wheel and the arrow keys scroll it, the keys enter and leave it at
// either end, and Return triggers its item for the highlighted profile.

#include "Nimbrel/Common/ElidingLabel.h"
#include "Nimbrel/StatusMenu/ProfileMenuList.h"
#include "Nimbrel/StatusMenu/ProfileMenuRowView.h"

#include "tests/App/StatusMenu/StatusMenuTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

// Titles count from zero, so the title "Profile 7" belongs to index 7 and tells a test which index
// a row shows. The ids are random on each call, so an expected id has to be read back from the
// list's items().
std::vector<StatusMenuModel::ProfileItem> items(int count) {
    std::vector<StatusMenuModel::ProfileItem> result;
    for (int i = 0; i < count; ++i)
        result.push_back({QUuid::createUuid(), QStringLiteral("Profile %1").arg(i),
                          QStringLiteral("%1 Mbps").arg(i), false, false});
    return result;
}

// The titles the row views show, top to bottom.
std::vector<QString> shownTitles(const ProfileMenuList& list) {
    std::vector<QString> titles;
    for (const QPointer<ProfileMenuRowView>& row : list.rowViews())
        titles.push_back(row->item().title);
    return titles;
}

// The expected counterpart of shownTitles(): titles(34, 6) gives "Profile 34" to "Profile 39", the
// tail of a list of 40.
std::vector<QString> titles(int first, int count) {
    std::vector<QString> result;
    for (int i = first; i < first + count; ++i)
        result.push_back(QStringLiteral("Profile %1").arg(i));
    return result;
}

// A menu of an item, the list of `count` profiles showing at most `visible`, and another item.
class ProfileMenuListInMenu : public ::testing::Test {
protected:
    // Has to run before anything touches the list or the actions, which are null until then. Tests
    // that need another layout direction set it on the menu first.
    void make(int count, int visible) {
        above = menu.addAction(QStringLiteral("Above"));
        list = new ProfileMenuList(items(count), true, visible);
        listItem = new ProfileMenuListAction(list, &menu);
        menu.addAction(listItem);
        below = menu.addAction(QStringLiteral("Below"));
        list->setOnChoose([this](const QUuid& id) { chosen.push_back(id); });
        menu.popup(QPoint(20, 20));
        // Key presses, pointer moves and geometry checks need the popup to be really on screen, so
        // the wait comes last.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    }
    // Members are destroyed in reverse order, `chosen` before `menu`. Hiding here closes the popup
    // while everything the choose callback touches still exists.
    ~ProfileMenuListInMenu() override { menu.hide(); }

    // Keys go to the menu, not to the list, so they take the path they would take in an open menu,
    // from item to item and into the list.
    void key(Qt::Key key) { QTest::keyClick(&menu, key); }
    // `at` is in the list's coordinates. Positive notches scroll towards the start. Qt counts 120
    // to a notch, so -2 notches give an angle delta of -240; the pixel delta stays null.
    void wheel(int notches, QPoint at) {
        QWheelEvent event(QPointF(at), QPointF(list->mapToGlobal(at)), QPoint(),
                          QPoint(0, notches * 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QCoreApplication::sendEvent(list, &event);
    }

    QMenu menu;
    QAction* above = nullptr;
    ProfileMenuList* list = nullptr;
    ProfileMenuListAction* listItem = nullptr;
    QAction* below = nullptr;
    // Ids handed over by the list's choose callback, in order. Clicks on rows add to it; the
    // keyboard does not.
    std::vector<QUuid> chosen;
};

TEST(ProfileMenuListTests, OnlyTheRowsOnScreenAreMadeAndTheListScrollsOnlyWhenItMust) {
    struct Case {
        int count;
        int visible;
        int rowsMade;
        bool scrolls;
    };
    // With 500 profiles and room for 12, 12 row views are made and the scroll bar ends at 500 - 12
    // = 488, the largest first index. Room for none counts as room for one: 2 profiles give one
    // row and a maximum of 1.
    for (const Case& c : {Case{3, 10, 3, false}, Case{10, 10, 10, false}, Case{500, 12, 12, true},
                          Case{2, 0, 1, true}}) {
        ProfileMenuList list(items(c.count), true, c.visible);
        EXPECT_EQ(int(list.rowViews().size()), c.rowsMade) << c.count;
        EXPECT_EQ(list.scrolls(), c.scrolls) << c.count;
        EXPECT_EQ(list.sizeHint().height(), c.rowsMade * ProfileMenuRowView::preferredHeight());
        EXPECT_EQ(list.scrollBar().maximum(), c.count - c.rowsMade);
    }
}

TEST_F(ProfileMenuListInMenu, TheScrollBarSitsBesideTheRows) {
    make(40, 6);
    ASSERT_TRUE(list->scrollBar().isVisible());
    const QRect bar = list->scrollBar().geometry();
    for (const QPointer<ProfileMenuRowView>& row : list->rowViews()) {
        // QRect::right() is the last column inside the row, so one more is where the bar must
        // begin, with neither gap nor overlap.
        EXPECT_EQ(row->geometry().right() + 1, bar.left());
        EXPECT_EQ(row->width(), ProfileMenuRowView::rowWidth);
    }
    EXPECT_EQ(bar.height(), 6 * ProfileMenuRowView::preferredHeight());
}

TEST_F(ProfileMenuListInMenu, TheWheelScrollsTheSameRowViewsAndTheHighlightFollowsThePointer) {
    make(40, 6);
    // A copy taken before scrolling. Comparing it afterwards shows that the same widgets were
    // refilled; a deleted row would have turned its QPointer null.
    const std::vector<QPointer<ProfileMenuRowView>> rows = list->rowViews();
    // Two full rows down and 20 pixels more lies inside the third row view, which is index 2 while
    // nothing is scrolled.
    const QPoint thirdRow(100, 2 * ProfileMenuRowView::preferredHeight() + 20);
    QTest::mouseMove(menu.windowHandle(), list->mapTo(&menu, thirdRow));
    QTest::mouseMove(menu.windowHandle(), list->mapTo(&menu, thirdRow + QPoint(1, 0)));
    ASSERT_EQ(menu.activeAction(), listItem);
    ASSERT_EQ(list->currentIndex(), 2);

    // Read from the application because the setting varies between platforms. At 3 lines a notch,
    // the first index becomes 3 and the highlight moves from 2 to 5, since the pointer still rests
    // on the third row view.
    const int lines = QApplication::wheelScrollLines();
    wheel(-1, thirdRow); // towards the end
    EXPECT_EQ(list->firstShownIndex(), lines);
    EXPECT_EQ(shownTitles(*list), titles(lines, 6));
    EXPECT_EQ(list->rowViews(), rows) << "scrolling makes no new rows";
    EXPECT_EQ(list->currentIndex(), lines + 2);
    EXPECT_EQ(list->scrollBar().value(), lines);

    // Far past the end: the last rows, no further.
    wheel(-100, thirdRow);
    // The first index stops at 40 - 6 = 34, so the third row view, still under the pointer, shows
    // profile 34 + 2 = 36.
    EXPECT_EQ(shownTitles(*list), titles(34, 6));
    EXPECT_TRUE(rows[2]->isHighlighted());
    EXPECT_EQ(list->currentItem()->title, QStringLiteral("Profile 36"));

    wheel(100, thirdRow);
    EXPECT_EQ(list->firstShownIndex(), 0);
}

TEST_F(ProfileMenuListInMenu, ArrowKeysEnterAtEitherEndMoveThroughTheRowsScrollingAndLeave) {
    make(20, 5);
    // The menu opens with no active item, so the first Down only reaches the item above the list
    // and the second enters the list.
    key(Qt::Key_Down);
    ASSERT_EQ(menu.activeAction(), above);
    key(Qt::Key_Down);
    ASSERT_EQ(menu.activeAction(), listItem);
    EXPECT_EQ(list->currentIndex(), 0);
    EXPECT_TRUE(list->rowViews()[0]->isHighlighted());

    // Six steps from index 0 reach 6. With five rows on screen, the last of them shows 6 when the
    // first shows 2.
    for (int i = 0; i < 6; ++i)
        key(Qt::Key_Down);
    EXPECT_EQ(menu.activeAction(), listItem);
    EXPECT_EQ(list->currentIndex(), 6);
    // Scrolled just enough to show it, at the bottom.
    EXPECT_EQ(list->firstShownIndex(), 2);
    EXPECT_TRUE(list->rowViews()[4]->isHighlighted());

    // A page is the five visible rows: 6 goes to 11, then to 16, and the third press stops at the
    // last index, 19, instead of 21.
    key(Qt::Key_PageDown);
    EXPECT_EQ(list->currentIndex(), 11);
    key(Qt::Key_PageDown);
    key(Qt::Key_PageDown);
    EXPECT_EQ(list->currentIndex(), 19);
    EXPECT_EQ(shownTitles(*list), titles(15, 5));

    // Past the last row: on to the next item of the menu, and back in at the last row.
    key(Qt::Key_Down);
    EXPECT_EQ(menu.activeAction(), below);
    key(Qt::Key_Up);
    EXPECT_EQ(menu.activeAction(), listItem);
    EXPECT_EQ(list->currentIndex(), 19);

    // 19 - 5 = 14 lies just above the shown rows 15 to 19, so the list scrolls by one and 14
    // becomes the top row.
    key(Qt::Key_PageUp);
    EXPECT_EQ(list->currentIndex(), 14);
    EXPECT_EQ(list->firstShownIndex(), 14);
    for (int i = 0; i < 14; ++i)
        key(Qt::Key_Up);
    EXPECT_EQ(list->currentIndex(), 0);
    EXPECT_EQ(list->firstShownIndex(), 0);
    key(Qt::Key_Up);
    EXPECT_EQ(menu.activeAction(), above) << "past the first row: the item above";
    EXPECT_TRUE(chosen.empty());
}

TEST_F(ProfileMenuListInMenu, ReturnTriggersTheListsItemForTheHighlightedProfile) {
    make(20, 5);
    QUuid triggeredFor;
    // The highlight is read while the signal is being delivered, so it must outlast the closing of
    // the menu. Without a highlighted row the id stays null and the comparison below fails.
    QObject::connect(listItem, &QAction::triggered, [&] {
        if (const StatusMenuModel::ProfileItem* item = list->currentItem())
            triggeredFor = item->id;
    });
    // Four presses: the item above, then indexes 0, 1 and 2.
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    ASSERT_EQ(list->currentIndex(), 2);
    key(Qt::Key_Return);
    EXPECT_FALSE(menu.isVisible());
    EXPECT_EQ(triggeredFor, list->items()[2].id);
    EXPECT_TRUE(chosen.empty()) << "the keyboard goes through the item, not the row";
}

TEST_F(ProfileMenuListInMenu, ADisabledItemIsSkippedByTheKeysWhileItsRowsStillTakeClicks) {
    make(20, 5);
    listItem->setEnabled(false);
    // The first Down reaches the item above; the second passes over the whole list.
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    EXPECT_EQ(menu.activeAction(), below);
    ProfileMenuRowView& row = *list->rowViews()[1];
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(100, 20));
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0], list->items()[1].id);
}

TEST_F(ProfileMenuListInMenu, ARowClickedAfterScrollingChoosesTheProfileItShowsNow) {
    make(40, 6);
    wheel(-2, QPoint(100, 20));
    const int first = list->firstShownIndex();
    // Without this the test could pass unscrolled, when the first row view and the first profile
    // are the same.
    ASSERT_GT(first, 0);
    // Index 0 is a position on screen here, not a profile. At 3 lines a notch, two notches put
    // profile 6 there.
    QTest::mouseClick(list->rowViews()[0], Qt::LeftButton, {}, QPoint(100, 20));
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0], list->items()[std::size_t(first)].id);
    EXPECT_FALSE(menu.isVisible());
}

TEST_F(ProfileMenuListInMenu, InPlaceUpdatesReachTheRowsOnScreen) {
    make(30, 4);
    wheel(-1, QPoint(100, 20));
    const int first = list->firstShownIndex();
    std::vector<StatusMenuModel::ProfileItem> changed = list->items();
    for (StatusMenuModel::ProfileItem& item : changed)
        item.title += QStringLiteral(" (renamed)");
    const std::vector<QPointer<ProfileMenuRowView>> rows = list->rowViews();
    // The count stays the same and only titles and the enabled flag change, so the row views and
    // the scroll position must both survive.
    list->update(changed, false);
    EXPECT_EQ(list->rowViews(), rows);
    EXPECT_EQ(list->firstShownIndex(), first);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]->item(), changed[std::size_t(first) + i]);
        EXPECT_FALSE(rows[i]->isRowEnabled());
    }
}

TEST_F(ProfileMenuListInMenu, RightToLeftTheScrollBarIsOnTheLeftAndRowsStillTakeThePointer) {
    // Set before the menu is filled and shown, so the first layout is already mirrored.
    menu.setLayoutDirection(Qt::RightToLeft);
    make(20, 5);
    const QScrollBar& bar = list->scrollBar();
    ASSERT_TRUE(bar.isVisible());
    EXPECT_EQ(bar.x(), 0);
    const ProfileMenuRowView& third = *list->rowViews()[2];
    EXPECT_EQ(third.x(), bar.width());
    EXPECT_EQ(third.geometry().right(), list->width() - 1);
    EXPECT_EQ(list->indexAt(QPoint(bar.width() / 2, third.y() + 5)), -1) << "the scroll bar";
    EXPECT_EQ(list->indexAt(QPoint(list->width() - 10, third.y() + 5)), 2);
}

TEST(ProfileMenuRowFontTests, LargeMenuFontsShowWholeRows) {
    // The menu font is shared by the whole application, so it is kept here and put back at the end
    // for the tests that follow.
    const QFont original = QApplication::font("QMenu");
    for (const int points : {14, 16}) {
        QFont large = original;
        large.setPointSize(points);
        QApplication::setFont(large, "QMenu");
        // Built after the font is set. The accented capitals and the descenders use the height of
        // a line at both ends, where cut text would show.
        ProfileMenuRowView row(
            {QUuid::createUuid(), QStringLiteral("Ág"), QStringLiteral("Ýj"), false, false}, true);
        row.resize(row.sizeHint());
        row.show();
        QCoreApplication::processEvents();
        const int title = QFontMetrics(row.title().font()).height();
        const int subtitle = QFontMetrics(row.subtitle().font()).height();
        EXPECT_GT(row.sizeHint().height(), ProfileMenuRowView::minimumRowHeight) << points;
        EXPECT_GE(row.height(), title + subtitle + 8) << points;
        // Both lines are laid out whole inside the row.
        for (const QLabel* label :
             {static_cast<QLabel*>(&row.title()), static_cast<QLabel*>(&row.subtitle())}) {
            const QRect shown(label->mapTo(&row, QPoint(0, 0)), label->size());
            EXPECT_GE(label->height(), QFontMetrics(label->font()).height()) << points;
            EXPECT_TRUE(row.rect().contains(shown)) << points;
        }
        // And drawn: the painted text reaches below the title into the summary's line.
        const QImage image = row.grab().toImage();
        const QRect summary(row.subtitle().mapTo(&row, QPoint(0, 0)), row.subtitle().size());
        // A pixel near the corner, clear of the text, stands for the background. Any different
        // pixel in the first 40 columns of the summary counts as ink.
        const QColor background = image.pixelColor(2, 2);
        int inked = 0;
        for (int y = summary.top(); y <= summary.bottom(); ++y) {
            for (int x = summary.left(); x < summary.left() + 40; ++x)
                inked += image.pixelColor(x, y) != background;
        }
        EXPECT_GT(inked, 0) << points;
        // A list of such rows is laid out at their height.
        ProfileMenuList list(items(3), true, 3);
        // The list is made while the large font is still set, so its row height has to follow the
        // font as the single row's does.
        EXPECT_EQ(list.sizeHint().height(), 3 * row.sizeHint().height()) << points;
        row.hide();
    }
    QApplication::setFont(original, "QMenu");
}

} // namespace
} // namespace nimbrel
