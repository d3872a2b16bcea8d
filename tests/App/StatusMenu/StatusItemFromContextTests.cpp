// The status item as the application makes it: from the shell's context, with the menu's
// commands going to the context's call-backs.

#include "Nimbrel/StatusMenu/StatusItemController.h"

#include "tests/App/StatusMenu/StatusMenuTestSupport.h"

#include <QMenu>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

// Builds the status item through its factory from a context holding the test models and four
// recording call-backs, then triggers menu items by their text and checks which call-back each one
// reached, and in what order.
TEST(StatusItemFromContextTests, MenuCommandsReachTheContextsCallBacks) {
    test::StatusItemModels models;
    models.conditioning.refresh();
    test::settle();
    // Declared before the context and the item because the call-backs hold it by reference, so it
    // outlives both.
    std::vector<QString> calls;
    const StatusItemContext context{
        models.conditioning,
        models.profiles,
        *models.setup,
        models.preferences,
        models.notifier,
        [&] { calls.push_back(QStringLiteral("welcome")); },
        [&] { calls.push_back(QStringLiteral("profiles")); },
        [&] { calls.push_back(QStringLiteral("settings")); },
        [&] { calls.push_back(QStringLiteral("quit")); },
    };
    std::unique_ptr<StatusItem> item = makeStatusItemController(context);
    auto* controller = dynamic_cast<StatusItemController*>(item.get());
    ASSERT_NE(controller, nullptr);

    controller->menu().popup(QPoint(10, 10));
    test::settle();
    const auto trigger = [&](const QString& text) {
        for (QAction* action : controller->menu().actions()) {
            if (action->text() == text) {
                action->trigger();
                break;
            }
        }
        // Window commands run only once the popup has closed, so the menu is hidden and the queued
        // work settled before the calls are checked.
        controller->menu().hide();
        test::settle();
    };
    trigger(QStringLiteral("Settings\u2026"));
    trigger(QStringLiteral("Manage Profiles\u2026"));
    trigger(QStringLiteral("Quit Nimbrel"));
    EXPECT_EQ(calls, (std::vector<QString>{QStringLiteral("settings"), QStringLiteral("profiles"),
                                           QStringLiteral("quit")}));

    // The toggle shortcut reaches the controller through the shell's interface.
    item->hotKeyPressed();
    test::settle();
    // Conditioning was off, so the shortcut turns it on and exactly one configuration reaches the
    // engine.
    EXPECT_EQ(models.engine.applied.size(), 1u);
}

} // namespace
} // namespace nimbrel
