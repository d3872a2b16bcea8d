// The status menu as an assistive technology walks it: from the menu's accessible interface
// down to its items, with one menu item per profile in the list's place, whether its row is on
// screen or scrolled out of view; and the focus events that follow the keyboard's highlight.

#include "Nimbrel/StatusMenu/ProfileMenuList.h"
#include "Nimbrel/StatusMenu/ProfileMenuRowView.h"
#include "Nimbrel/StatusMenu/StatusMenuAccessibility.h"

#include "tests/App/StatusMenu/StatusMenuTestSupport.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QMenu>
#include <QTest>
#include <QWidgetAction>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

struct RecordedEvent {
    QAccessible::Event type;
    QAccessibleInterface* target;
};

std::vector<RecordedEvent>& recordedEvents() {
    static std::vector<RecordedEvent> events;
    return events;
}

// Where the platform's accessibility would receive the events.
void recordEvent(QAccessibleEvent* event) {
    recordedEvents().push_back({event->type(), event->accessibleInterface()});
}

std::vector<QAccessibleInterface*> focusTargets() {
    std::vector<QAccessibleInterface*> targets;
    for (const RecordedEvent& event : recordedEvents()) {
        if (event.type == QAccessible::Focus)
            targets.push_back(event.target);
    }
    return targets;
}

StatusMenuModel::ProfileItem profile(int i, bool isActive = false) {
    return {QUuid::createUuid(), QStringLiteral("Profile %1").arg(i),
            QStringLiteral("%1 Mbps down").arg(i), false, isActive};
}

// A menu of an item, a header-like widget item, a list of 12 profiles showing 4 (the third one
// active), a separator and an item with a submenu, walked through its accessible interface.
class StatusMenuAccessibilityTest : public ::testing::Test {
protected:
    StatusMenuAccessibilityTest() {
        recordedEvents().clear();
        // In place of the platform's accessibility, which takes events only while an
        // assistive technology listens.
        setAccessibilityEventSink(recordEvent);

        above = menu.addAction(QStringLiteral("&Above"));
        header = new QWidgetAction(&menu);
        header->setDefaultWidget(new QWidget);
        menu.addAction(header);
        std::vector<StatusMenuModel::ProfileItem> items;
        for (int i = 0; i < 12; ++i)
            items.push_back(profile(i, i == 2));
        list = new ProfileMenuList(items, true, 4);
        listItem = new ProfileMenuListAction(list, &menu);
        menu.addAction(listItem);
        separator = menu.addSeparator();
        submenu = menu.addMenu(QStringLiteral("Turn Off Automatically"));
        submenu->addAction(QStringLiteral("Never"));
        list->setOnChoose([this](const QUuid& id) { chosen.push_back(id); });
        menu.popup(QPoint(20, 20));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&menu));
        accessible = QAccessible::queryAccessibleInterface(&menu);
    }
    ~StatusMenuAccessibilityTest() override {
        menu.hide();
        setAccessibilityEventSink({});
    }

    void key(Qt::Key key) { QTest::keyClick(&menu, key); }

    QMenu menu;
    QAction* above = nullptr;
    QWidgetAction* header = nullptr;
    ProfileMenuList* list = nullptr;
    ProfileMenuListAction* listItem = nullptr;
    QAction* separator = nullptr;
    QMenu* submenu = nullptr;
    QAccessibleInterface* accessible = nullptr;
    std::vector<QUuid> chosen;
};

TEST_F(StatusMenuAccessibilityTest, TheProfilesAreTheMenusItemsInMenuOrder) {
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::PopupMenu);
    // The item above, the header's widget, 12 profiles, the separator, the submenu's item.
    ASSERT_EQ(accessible->childCount(), 1 + 1 + 12 + 1 + 1);

    QAccessibleInterface* first = accessible->child(0);
    EXPECT_EQ(first->object(), above);
    EXPECT_EQ(first->role(), QAccessible::MenuItem);
    EXPECT_EQ(first->text(QAccessible::Name), QStringLiteral("Above"));
    EXPECT_EQ(accessible->child(1)->object(), header->defaultWidget());

    for (int i = 0; i < 12; ++i) {
        QAccessibleInterface* row = accessible->child(2 + i);
        ASSERT_NE(row, nullptr) << i;
        EXPECT_EQ(row->role(), QAccessible::MenuItem) << i;
        EXPECT_EQ(row->text(QAccessible::Name), QStringLiteral("Profile %1").arg(i));
        EXPECT_EQ(row->text(QAccessible::Description), QStringLiteral("%1 Mbps down").arg(i));
        const QAccessible::State state = row->state();
        EXPECT_TRUE(state.checkable) << i;
        EXPECT_EQ(bool(state.checked), i == 2) << i;
        EXPECT_FALSE(state.disabled) << i;
        EXPECT_TRUE(state.focusable) << i;
        EXPECT_FALSE(state.focused) << i;
        // Rows 4 and on are scrolled out of view: still there, but off the screen.
        EXPECT_EQ(bool(state.offscreen), i >= 4) << i;
        EXPECT_EQ(row->rect().isEmpty(), i >= 4) << i;
        // Up and down again, as an assistive technology checks its position.
        EXPECT_EQ(row->parent(), accessible) << i;
        EXPECT_EQ(accessible->indexOfChild(row), 2 + i) << i;
        EXPECT_EQ(accessible->child(2 + i), row) << "the same item each time";
    }
    EXPECT_EQ(accessible->child(2)->text(QAccessible::Value), QString());
    EXPECT_EQ(accessible->child(4)->text(QAccessible::Value), QStringLiteral("active"));

    EXPECT_EQ(accessible->child(14)->role(), QAccessible::Separator);
    QAccessibleInterface* last = accessible->child(15);
    EXPECT_EQ(last->object(), submenu->menuAction());
    EXPECT_TRUE(last->state().hasPopup);
    ASSERT_EQ(last->childCount(), 1);
    EXPECT_EQ(last->child(0)->object(), submenu);
    EXPECT_EQ(accessible->child(16), nullptr);
    for (int i = 0; i < accessible->childCount(); ++i)
        EXPECT_EQ(accessible->indexOfChild(accessible->child(i)), i) << i;
    EXPECT_EQ(accessible->indexOfChild(QAccessible::queryAccessibleInterface(submenu)), -1);
}

TEST_F(StatusMenuAccessibilityTest, HitTestingFindsTheProfileUnderAPoint) {
    const ProfileMenuRowView& second = *list->rowViews()[1];
    const QPoint inside = second.mapToGlobal(QPoint(50, second.height() / 2));
    QAccessibleInterface* found = accessible->childAt(inside.x(), inside.y());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, accessible->child(3));
    EXPECT_TRUE(found->rect().contains(inside));
}

TEST_F(StatusMenuAccessibilityTest, TheKeyboardsHighlightIsTheFocusedProfileAndEachMoveSaysSo) {
    // Down through the item above and the header's item to the list.
    for (int i = 0; i < 5 && menu.activeAction() != listItem; ++i)
        key(Qt::Key_Down);
    ASSERT_EQ(menu.activeAction(), listItem);
    ASSERT_EQ(list->currentIndex(), 0);
    for (int i = 0; i < 6; ++i)
        key(Qt::Key_Down);
    ASSERT_EQ(list->currentIndex(), 6);

    QAccessibleInterface* sixth = accessible->child(2 + 6);
    EXPECT_TRUE(sixth->state().focused);
    EXPECT_FALSE(sixth->state().offscreen) << "scrolled into view";
    EXPECT_FALSE(accessible->child(2 + 5)->state().focused);
    EXPECT_EQ(accessible->focusChild(), sixth);

    std::vector<QAccessibleInterface*> expected;
    for (int i = 0; i <= 6; ++i)
        expected.push_back(accessible->child(2 + i));
    EXPECT_EQ(focusTargets(), expected) << "one focus event per row reached, naming it";
}

TEST_F(StatusMenuAccessibilityTest, TheMenusOwnFocusEventsNameTheItemTheyMean) {
    // The menu tells of its highlighted item by its place among the actions, as Qt's menu does
    // when an assistive technology listens; Qt hands the event to the installed handler.
    const QAccessible::UpdateHandler handler = QAccessible::installUpdateHandler(nullptr);
    QAccessible::installUpdateHandler(handler);
    ASSERT_NE(handler, nullptr);
    const auto reportHighlight = [&](QAction* action) {
        QAccessibleEvent event(&menu, QAccessible::Focus);
        event.setChild(int(menu.actions().indexOf(action)));
        handler(&event);
    };
    reportHighlight(submenu->menuAction());
    reportHighlight(above);
    list->setCurrentIndex(9);
    reportHighlight(listItem);
    const std::vector<QAccessibleInterface*> expected{accessible->child(15), accessible->child(0),
                                                      accessible->child(2 + 9)};
    EXPECT_EQ(focusTargets(), expected);
}

TEST_F(StatusMenuAccessibilityTest, DisabledRowsSayItAndIgnorePresses) {
    std::vector<StatusMenuModel::ProfileItem> items = list->items();
    list->update(items, false);
    QAccessibleInterface* row = accessible->child(2 + 8);
    EXPECT_TRUE(row->state().disabled);
    row->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(chosen.empty());
    EXPECT_TRUE(menu.isVisible());

    list->update(items, true);
    EXPECT_FALSE(row->state().disabled);
    ASSERT_EQ(row->actionInterface()->actionNames(),
              QStringList{QAccessibleActionInterface::pressAction()});
    // A profile scrolled out of view is chosen as a click on its row would choose it.
    row->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0], items[8].id);
    EXPECT_FALSE(menu.isVisible());
}

TEST_F(StatusMenuAccessibilityTest, ChangesInPlaceAreToldForTheItemsAlreadyMet) {
    QAccessibleInterface* known = accessible->child(2 + 10);
    std::vector<StatusMenuModel::ProfileItem> items = list->items();
    items[10].title = QStringLiteral("Renamed");
    items[10].isActive = true;
    items[2].isActive = false;
    recordedEvents().clear();
    list->update(items, true);

    EXPECT_EQ(known->text(QAccessible::Name), QStringLiteral("Renamed"));
    EXPECT_TRUE(known->state().checked);
    std::vector<QAccessible::Event> forKnown;
    for (const RecordedEvent& event : recordedEvents()) {
        if (event.target == known)
            forKnown.push_back(event.type);
    }
    EXPECT_EQ(forKnown,
              (std::vector<QAccessible::Event>{QAccessible::NameChanged, QAccessible::ValueChanged,
                                               QAccessible::StateChanged}));
}

TEST_F(StatusMenuAccessibilityTest, ARebuiltListTakesItsItemsAway) {
    QAccessibleInterface* row = accessible->child(2 + 3);
    const QAccessible::Id id = QAccessible::uniqueId(row);
    ASSERT_EQ(QAccessible::accessibleInterface(id), row);
    const QPointer<ProfileMenuList> shown(list);
    menu.removeAction(listItem);
    delete listItem; // takes its list with it
    ASSERT_TRUE(shown.isNull());
    EXPECT_EQ(QAccessible::accessibleInterface(id), nullptr);
    EXPECT_EQ(accessible->childCount(), 1 + 1 + 1 + 1);
}

} // namespace
} // namespace nimbrel
