// The status menu with many profiles: one column beside the tray icon within the screen, its
// header on top, its profile rows scrolling and its fixed items below them, each reachable by
// keyboard and pointer. The release of the press that opened the menu chooses nothing, and the
// names users typed show exactly as typed in the menu and the tray's tooltip.

#include "Nimbrel/Common/ElidingLabel.h"
#include "Nimbrel/StatusMenu/MenuHeaderView.h"
#include "Nimbrel/StatusMenu/MenuSwitch.h"
#include "Nimbrel/StatusMenu/ProfileMenuList.h"
#include "Nimbrel/StatusMenu/ProfileMenuRowView.h"
#include "Nimbrel/StatusMenu/ScrollableMenuStyle.h"
#include "Nimbrel/StatusMenu/StatusItemController.h"
#include "Nimbrel/StatusMenu/SystemTrayHost.h"

#include "tests/App/StatusMenu/StatusMenuTestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QStyleFactory>
#include <QTest>
#include <QTextDocument>

#include <numeric>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

using test::StatusItemHarness;

const char* const fixedItems[] = {"Turn Off Automatically", "Manage Profiles\u2026",
                                  "Settings\u2026", "About Nimbrel", "Quit Nimbrel"};

QAction* findItem(QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// A status item with 60 custom profiles besides the built-in ones, its icon at the right end
// of a panel along the top of the screen; the fake tray pops the menu up for real.
class LongStatusMenu : public ::testing::Test, public StatusItemHarness {
protected:
    LongStatusMenu() {
        test::addProfiles(models.profiles, 60);
        reportOff();
        tray->popsUpMenu = true;
        tray->iconRect = QRect(QPoint(screen().right() - 40, 4), QSize(24, 24));
    }

    static QRect screen() { return QGuiApplication::primaryScreen()->availableGeometry(); }

    void clickIcon() {
        tray->onActivated(tray->iconRect.center());
        QMenu& menu = controller->menu();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
        test::settle();
    }
};

TEST_F(LongStatusMenu, ItStaysOneColumnBesideTheIconWithinTheScreen) {
    clickIcon();
    QMenu& menu = controller->menu();
    const QRect shown = menu.geometry();
    EXPECT_TRUE(screen().contains(shown));
    EXPECT_FALSE(shown.intersects(tray->iconRect));
    EXPECT_EQ(shown.top(), tray->iconRect.bottom() + 1);
    ASSERT_TRUE(controller->placement());
    EXPECT_LE(shown.height(), controller->placement()->room);

    // One column: every item has the menu's full width at the same left edge.
    int left = -1;
    int width = -1;
    for (QAction* action : menu.actions()) {
        const QRect area = menu.actionGeometry(action);
        if (action->isSeparator() || area.isEmpty())
            continue;
        if (left < 0) {
            left = area.left();
            width = area.width();
        }
        EXPECT_EQ(area.left(), left) << action->text().toStdString();
        EXPECT_EQ(area.width(), width) << action->text().toStdString();
        EXPECT_TRUE(menu.rect().contains(area)) << action->text().toStdString();
    }

    // The header on top, then the rows, then the fixed items, each whole on the screen.
    ProfileMenuList* list = controller->profileList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->items().size(), 69u);
    EXPECT_TRUE(list->scrolls());
    EXPECT_LT(controller->rowViews().size(), 69u);
    const QRect header = menu.actionGeometry(&controller->headerItem());
    const QRect rows = menu.actionGeometry(list->menuItem());
    EXPECT_LT(header.bottom(), rows.top());
    int above = rows.bottom();
    for (const char* text : fixedItems) {
        QAction* item = findItem(menu, QString::fromUtf8(text));
        ASSERT_NE(item, nullptr) << text;
        const QRect area = menu.actionGeometry(item);
        EXPECT_GT(area.top(), above) << text;
        above = area.bottom();
    }
}

TEST_F(LongStatusMenu, TheStyleKeepsAnyMenuTallerThanTheScreenInOneColumn) {
    QMenu menu;
    ScrollableMenuStyle::makeScrollable(menu);
    for (int i = 0; i < 200; ++i)
        menu.addAction(QStringLiteral("Item %1").arg(i));
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    EXPECT_LE(menu.height(), screen().height());
    for (QAction* action : menu.actions())
        EXPECT_EQ(menu.actionGeometry(action).left(),
                  menu.actionGeometry(menu.actions()[0]).left());
    menu.hide();
}

TEST_F(LongStatusMenu, TheStyleProxiesTheApplicationsOwnStyleAndFollowsItsChanges) {
    QMenu menu;
    ScrollableMenuStyle::makeScrollable(menu);
    auto* proxy = qobject_cast<ScrollableMenuStyle*>(QApplication::style());
    ASSERT_NE(proxy, nullptr);
    const QString originalName = proxy->baseStyle()->name();
    EXPECT_EQ(menu.style()->styleHint(QStyle::SH_Menu_Scrollable, nullptr, &menu), 1);
    // Every other widget sees the application's style as it is.
    QMenu other;
    EXPECT_EQ(other.style()->styleHint(QStyle::SH_Menu_Scrollable, nullptr, &other),
              proxy->baseStyle()->styleHint(QStyle::SH_Menu_Scrollable, nullptr, &other));

    // The application changes its style: the proxy goes over the new one, not over a copy.
    QStyle* windows = QStyleFactory::create(QStringLiteral("Windows"));
    ASSERT_NE(windows, nullptr);
    QApplication::setStyle(windows);
    test::settle();
    auto* again = qobject_cast<ScrollableMenuStyle*>(QApplication::style());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->baseStyle(), windows);
    EXPECT_EQ(menu.style(), again);
    for (int i = 0; i < 200; ++i)
        menu.addAction(QStringLiteral("Item %1").arg(i));
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    EXPECT_LE(menu.height(), screen().height());
    for (QAction* action : menu.actions())
        EXPECT_EQ(menu.actionGeometry(action).left(),
                  menu.actionGeometry(menu.actions()[0]).left());
    menu.hide();

    QApplication::setStyle(originalName);
    test::settle();
}

TEST_F(LongStatusMenu, TheKeysReachEveryRowAndEveryFixedItem) {
    clickIcon();
    QMenu& menu = controller->menu();
    ProfileMenuList* list = controller->profileList();
    ASSERT_NE(list, nullptr);
    // Down from the top: the header, each of the 69 rows in turn, then each fixed item.
    std::vector<QString> reached;
    std::vector<int> rowsReached;
    for (int i = 0; i < 80; ++i) {
        QTest::keyClick(&menu, Qt::Key_Down);
        QAction* active = menu.activeAction();
        ASSERT_NE(active, nullptr);
        if (active == list->menuItem()) {
            rowsReached.push_back(list->currentIndex());
            // The highlighted row is on screen, highlighted.
            const int slot = list->currentIndex() - list->firstShownIndex();
            ASSERT_GE(slot, 0);
            ASSERT_LT(slot, int(list->rowViews().size()));
            EXPECT_TRUE(list->rowViews()[std::size_t(slot)]->isHighlighted());
        } else if (active != &controller->headerItem()) {
            reached.push_back(active->text());
        }
        if (active->text() == QStringLiteral("Quit Nimbrel"))
            break;
    }
    std::vector<int> allRows(69);
    std::iota(allRows.begin(), allRows.end(), 0);
    EXPECT_EQ(rowsReached, allRows);
    std::vector<QString> expected;
    for (const char* text : fixedItems)
        expected.push_back(QString::fromUtf8(text));
    EXPECT_EQ(reached, expected);

    // Return on "Manage Profiles…".
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(&menu, Qt::Key_Up);
    ASSERT_EQ(menu.activeAction()->text(), QStringLiteral("Manage Profiles\u2026"));
    QTest::keyClick(&menu, Qt::Key_Return);
    test::settle();
    EXPECT_EQ(profilesOpened, 1);
}

TEST_F(LongStatusMenu, UpInAFreshMenuReachesQuitAtOnce) {
    clickIcon();
    QTest::keyClick(&controller->menu(), Qt::Key_Up);
    ASSERT_NE(controller->menu().activeAction(), nullptr);
    EXPECT_EQ(controller->menu().activeAction()->text(), QStringLiteral("Quit Nimbrel"));
    QTest::keyClick(&controller->menu(), Qt::Key_Return);
    EXPECT_EQ(quitRequests, 1);
}

TEST_F(LongStatusMenu, ThePointerReachesEveryFixedItem) {
    for (const char* text :
         {"Manage Profiles\u2026", "Settings\u2026", "About Nimbrel", "Quit Nimbrel"}) {
        clickIcon();
        QMenu& menu = controller->menu();
        QAction* item = findItem(menu, QString::fromUtf8(text));
        ASSERT_NE(item, nullptr) << text;
        const QPoint at = menu.actionGeometry(item).center();
        EXPECT_TRUE(screen().contains(menu.mapToGlobal(at))) << text;
        QTest::mouseMove(menu.windowHandle(), at);
        QTest::mouseClick(menu.windowHandle(), Qt::LeftButton, {}, at);
        test::settle();
        EXPECT_FALSE(menu.isVisible()) << text;
    }
    EXPECT_EQ(profilesOpened, 1);
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_EQ(aboutShown, 1);
    EXPECT_EQ(quitRequests, 1);
    EXPECT_TRUE(models.engine.applied.empty());
}

TEST_F(LongStatusMenu, TheReleaseOfTheOpeningPressChoosesNothingWhateverLiesUnderIt) {
    clickIcon();
    QMenu& menu = controller->menu();
    ProfileMenuRowView& row = *controller->rowViews()[2];
    MenuSwitch& toggle = controller->header().toggle();
    // The opening press went to the icon; its release comes to whatever is under the pointer.
    for (QWidget* under : {static_cast<QWidget*>(&row), static_cast<QWidget*>(&toggle),
                           static_cast<QWidget*>(&menu)}) {
        QTest::mouseRelease(under, Qt::LeftButton, {}, under->rect().center());
        test::settle();
        EXPECT_TRUE(menu.isVisible());
    }
    EXPECT_FALSE(toggle.isOn());
    EXPECT_TRUE(models.engine.applied.empty());
    EXPECT_EQ(models.log->count(QStringLiteral("disable")), 0);

    // A click inside the open menu chooses as always.
    const QUuid id = row.item().id;
    QTest::mouseClick(&row, Qt::LeftButton, {}, row.rect().center());
    test::settle();
    ASSERT_EQ(models.engine.applied.size(), 1u);
    EXPECT_EQ(models.engine.applied[0].profileID, id);

    // The next opening forgets that press.
    clickIcon();
    QTest::mouseRelease(controller->rowViews()[0], Qt::LeftButton, {}, QPoint(100, 20));
    test::settle();
    EXPECT_EQ(models.engine.applied.size(), 1u);
    EXPECT_TRUE(menu.isVisible());
}

TEST_F(LongStatusMenu, ClickingTheIconOpensAndClosesTheMenuAndNeverConditions) {
    for (int i = 0; i < 10; ++i) {
        const bool wasOpen = controller->menu().isVisible();
        tray->onActivated(tray->iconRect.center());
        test::settle();
        EXPECT_NE(controller->menu().isVisible(), wasOpen) << i;
    }
    EXPECT_TRUE(models.engine.applied.empty());
    EXPECT_EQ(models.log->count(QStringLiteral("disable")), 0);
}

TEST(StatusMenuPlacementInUseTests, AMenuRebuiltWhileOpenKeepsItsPlaceBesideTheIcon) {
    StatusItemHarness h;
    h.reportOff();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // A panel along the bottom: the menu opens above the icon.
    h.tray->popsUpMenu = true;
    h.tray->iconRect = QRect(QPoint(200, screen.bottom() - 23), QSize(24, 24));
    h.tray->onActivated(h.tray->iconRect.center());
    QMenu& menu = h.controller->menu();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    test::settle();
    EXPECT_EQ(menu.geometry().bottom() + 1, h.tray->iconRect.top());
    const int height = menu.height();

    // One more profile: a row more, the menu taller, its bottom still on the icon's top.
    ASSERT_TRUE(h.models.profiles.add(h.models.profiles.makeNewProfile()));
    test::settle();
    ASSERT_TRUE(menu.isVisible());
    EXPECT_EQ(menu.height(), height + ProfileMenuRowView::preferredHeight());
    EXPECT_EQ(menu.geometry().bottom() + 1, h.tray->iconRect.top());
    EXPECT_EQ(menu.geometry().left(), h.tray->iconRect.left());
}

// ---- names as typed

const char* const typedNames[] = {"<b>x</b>", "a & b", "<img src=x>", "R&D <fast>"};

TEST(StatusMenuUserTextTests, NamesShowAsTypedInTheRowsAndTheHeader) {
    for (const char* typed : typedNames) {
        const QString name = QString::fromUtf8(typed);
        StatusItemHarness h;
        Profile profile = h.models.profiles.makeNewProfile();
        profile.name = name;
        const std::expected<Profile, ProfileLibraryError> added = h.models.profiles.add(profile);
        ASSERT_TRUE(added) << typed;
        h.reportActive(*added);
        h.openMenu();

        const ProfileMenuRowView* row = nullptr;
        for (const QPointer<ProfileMenuRowView>& candidate : h.controller->rowViews()) {
            if (candidate->item().id == added->id)
                row = candidate;
        }
        ASSERT_NE(row, nullptr) << typed;
        EXPECT_EQ(row->title().textFormat(), Qt::PlainText) << typed;
        EXPECT_EQ(row->title().text(), name);
        EXPECT_EQ(row->title().displayedText(), name);
        // Assistive technologies read the name as typed too.
        const ProfileMenuList& list = *h.controller->profileList();
        QString spoken;
        for (int i = 0; i < int(list.items().size()); ++i) {
            if (list.items()[std::size_t(i)].id == added->id)
                spoken = list.accessibleRow(i)->text(QAccessible::Name);
        }
        EXPECT_EQ(spoken, name);

        const ElidingLabel& status = h.controller->header().status();
        EXPECT_EQ(status.textFormat(), Qt::PlainText) << typed;
        EXPECT_TRUE(status.text().contains(name)) << status.text().toStdString();
        // No item of the menu takes the name as its text, where "&" would mark a shortcut key.
        for (QAction* action : h.controller->menu().actions())
            EXPECT_FALSE(action->text().contains(name)) << typed;

        EXPECT_TRUE(h.controller->toolTip().contains(name)) << typed;
        EXPECT_EQ(h.tray->toolTip, h.controller->toolTip());
    }
}

// What a tooltip shows, read as Qt reads it: rich text when it looks like rich text.
QString shownToolTip(const QString& toolTip) {
    if (!Qt::mightBeRichText(toolTip))
        return toolTip;
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toRawText();
}

TEST(StatusMenuUserTextTests, TheTraysTooltipShowsTheTextAsItIs) {
    std::vector<QString> texts;
    for (const char* typed : typedNames)
        texts.push_back(QStringLiteral("Nimbrel: ") + QString::fromUtf8(typed) +
                        QStringLiteral(" on eth0"));
    texts.push_back(QStringLiteral("<b>x</b>"));
    texts.push_back(QStringLiteral("Nimbrel: &lt;b&gt; typed as entities"));
    texts.push_back(QStringLiteral("Nimbrel: two  spaces <i>kept</i>"));
    texts.push_back(QStringLiteral("Nimbrel: Off"));
    SystemTrayHost host;
    for (const QString& text : texts) {
        host.setToolTip(text);
        EXPECT_EQ(shownToolTip(host.trayIcon().toolTip()), text) << text.toStdString();
    }
    // Plain texts are handed on as they are.
    host.setToolTip(QStringLiteral("Nimbrel: a & b"));
    EXPECT_EQ(host.trayIcon().toolTip(), QStringLiteral("Nimbrel: a & b"));
}

} // namespace
} // namespace nimbrel
