/*
 * Runs the application delegate over fake services to check that repeated requests for settings
 * share one window, and that none can be built before launch. The fixture's environment hands the
 * delegate its factories, with the window factory wrapped to count its calls. Windows are looked
 * up among the application's top-level widgets, so the tests see what is really shown.
 */
#include "Nimbrel/Shell/AppDelegate.h"
#include "Nimbrel/Shell/AppWindows.h"

#include "tests/App/ShellFakes.h"
#include "tests/AppModels/InMemoryUserDefaults.h"
#include "tests/support/ManualContinuousClock.h"
#include "tests/support/TestSupport.h"

#include "Platform/Log.h"

#include <QApplication>
#include <QCoreApplication>
#include <QWidget>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

// The application's own settings window factory over a delegate whose services are fakes.
class SettingsShellWindowTest : public ::testing::Test {
protected:
    // Each test's delegate owns the helper, and is gone by now: nothing holds its requests (they
    // pass at once), only the windows' deferred deletions are left to run.
    ~SettingsShellWindowTest() override {
        // Handling one event can queue another, hence several rounds; the fixed number keeps the
        // teardown bounded.
        for (int round = 0; round < 5; ++round)
            QCoreApplication::processEvents();
    }

    AppEnvironment environment() {
        AppEnvironment e;
        // Moves the fixture's helper out, so the member is null afterwards and a test must set the
        // fake up before the delegate asks for it. The lambda captures the fixture, which outlives
        // a delegate local to the test body.
        e.makeHelper = [this](std::chrono::milliseconds, std::function<void()>) {
            return std::unique_ptr<HelperRequests>(std::move(helper));
        };
        e.profilesFile = [] { return test::testDirectory() + QStringLiteral("/Profiles.json"); };
        e.makeDefaults = [] { return std::make_shared<test::InMemoryUserDefaults>(); };
        e.makeServiceManager = [] { return std::make_unique<test::FakeServiceManager>(); };
        e.bundledIdentity = [] { return std::optional<HelperBuildIdentity>(); };
        e.makeSystemEvents = [] { return std::make_unique<SystemEvents>(); };
        e.continuousClock = std::make_shared<test::ManualContinuousClock>();
        e.makeSettingsWindow = [this](AppDelegate& delegate) {
            // Counts calls, not windows: a null result from the factory would still add one.
            ++made;
            return makeSettingsShellWindow(delegate);
        };
        return e;
    }

    static std::vector<QWidget*> visibleSettingsWindows() {
        std::vector<QWidget*> windows;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == QStringLiteral("SettingsWindow") && widget->isVisible())
                windows.push_back(widget);
        }
        return windows;
    }

    std::unique_ptr<test::FakeHelper> helper = std::make_unique<test::FakeHelper>();
    int made = 0;
};

TEST_F(SettingsShellWindowTest, TwoRequestsShowOneWindow) {
    AppDelegate delegate(environment());
    delegate.applicationDidFinishLaunching();
    LogCapture logged;

    delegate.showSettings();
    const auto first = visibleSettingsWindows();
    delegate.showSettings();

    EXPECT_EQ(made, 1);
    ASSERT_EQ(first.size(), 1u);
    // Compares widget pointers, so a second window that replaced the first would fail here even
    // though only one is visible.
    EXPECT_EQ(visibleSettingsWindows(), first);
    EXPECT_TRUE(logged.messages(QStringLiteral("app")).empty());
}

// Launch is left out on purpose, and the factory is called directly rather than through the
// delegate, so its own null result is what gets checked.
TEST_F(SettingsShellWindowTest, NoWindowBeforeTheModelsExist) {
    AppDelegate delegate(environment());
    EXPECT_EQ(makeSettingsShellWindow(delegate), nullptr);
}

} // namespace
} // namespace nimbrel
