/*
 * Runs small hand-made menus through ShortcutAction::forModel and compares each result with the
 * expected action. The menu is a struct declared here rather than the real status menu model, so
 * forModel has to accept any type with these member names. The table leans on the equality of
 * actions, which the second test checks by itself: the case counts, and for turning on the profile
 * as well.
 */
#include "NimbrelCore/AppModels/ShortcutAction.h"
#include "tests/support/TestSupport.h"

#include <vector>

using namespace nimbrel;

namespace {

// The parts of the status menu model that the shortcut looks at.
struct MenuItem {
    QUuid id;
    bool isSelected = false;
};
struct Menu {
    bool switchIsOn = false;
    bool switchIsEnabled = true;
    std::vector<MenuItem> profileItems;
};

const QUuid first = QUuid::fromString(QStringLiteral("11111111-1111-4111-8111-111111111111"));
const QUuid second = QUuid::fromString(QStringLiteral("22222222-2222-4222-8222-222222222222"));

} // namespace

TEST(ShortcutAction, FollowsTheSwitchAndTheSelectedRow) {
    struct Case {
        const char* name;
        Menu menu;
        ShortcutAction action;
    };
    // The rows show the precedence: a disabled switch wins even while it is on, then an on switch
    // means turning off whatever is selected, and only then does the selection matter. With two
    // selected rows the first one in menu order is taken.
    const Case cases[] = {
        {"switch disabled, row selected",
         {false, false, {{first, true}}},
         ShortcutAction::unavailable()},
        {"switch disabled while on", {true, false, {{first, true}}}, ShortcutAction::unavailable()},
        {"switch on", {true, true, {{first, true}}}, ShortcutAction::turnOff()},
        {"switch on, nothing selected", {true, true, {}}, ShortcutAction::turnOff()},
        {"switch off, second selected",
         {false, true, {{first, false}, {second, true}}},
         ShortcutAction::turnOn(second)},
        {"switch off, two selected",
         {false, true, {{first, true}, {second, true}}},
         ShortcutAction::turnOn(first)},
        {"switch off, nothing selected",
         {false, true, {{first, false}, {second, false}}},
         ShortcutAction::unavailable()},
        {"switch off, no rows", {false, true, {}}, ShortcutAction::unavailable()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShortcutAction::forModel(c.menu), c.action) << c.name;
}

TEST(ShortcutAction, ComparesCaseAndProfile) {
    EXPECT_EQ(ShortcutAction::turnOn(first), ShortcutAction::turnOn(first));
    EXPECT_NE(ShortcutAction::turnOn(first), ShortcutAction::turnOn(second));
    EXPECT_NE(ShortcutAction::turnOff(), ShortcutAction::unavailable());
    // This has to be an assertion that ends the test, since the next line dereferences the same
    // lookup.
    ASSERT_NE(ShortcutAction::turnOn(second).as<ShortcutAction::TurnOn>(), nullptr);
    EXPECT_EQ(ShortcutAction::turnOn(second).as<ShortcutAction::TurnOn>()->profileID, second);
}
