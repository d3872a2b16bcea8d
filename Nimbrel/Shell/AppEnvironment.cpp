/*
 * Fills an AppEnvironment with the parts that work against the real desktop. Nearly every entry is
 * a closure, so building the environment opens no window and contacts no helper; an object comes
 * into being when its entry is called. The clock is the exception: it is stored as a shared object
 * and made at once. The closures keep no state, so what they need, such as the delegate, the
 * time-out or the models, arrives as arguments.
 */
#include "Nimbrel/Shell/AppEnvironment.h"

#include "Nimbrel/Shell/AppDelegate.h"
#include "Nimbrel/Shell/AppWindows.h"
#include "Nimbrel/Shell/MainMenu.h"
#include "Nimbrel/Shell/Updater.h"
#include "Nimbrel/StatusMenu/StatusItemController.h"
#include "NimbrelCore/AppModels/HelperClient.h"
#include "NimbrelCore/AppModels/SettingsUserDefaults.h"
#include "NimbrelCore/Profiles/ProfileStore.h"
#include "Platform/BootTimeTimer.h"
#include "Platform/Desktop/ServiceManagement/ServiceManagerFactory.h"
#include "Platform/Desktop/Updater/UpdaterPackageKit.h"

#include <QPointer>

namespace nimbrel {

AppEnvironment AppEnvironment::system() {
    AppEnvironment environment;
    environment.makeUpdater = []() -> std::unique_ptr<AppUpdates> {
        return std::make_unique<Updater>(std::make_shared<SettingsUserDefaults>(),
                                         std::make_unique<UpdaterPackageKit>(), Alerts::system(),
                                         std::make_shared<ProgressDialogUpdaterProgress>());
    };
    environment.installMainMenu = [](AppDelegate& delegate, AppUpdates& updater) {
        // The delegate owns the menu that calls it back, so the call-backs hold a QPointer, which
        // turns null once the delegate is destroyed; a late menu action then does nothing.
        QPointer<AppDelegate> weak(&delegate);
        delegate.adoptMainMenu(std::make_unique<MainMenu>(
            [weak] {
                if (weak)
                    weak->showSettings();
            },
            updater,
            [weak] {
                if (weak)
                    weak->quit(QuitReason::mainMenu);
            }));
    };
    environment.makeNotifications = [] {
        return std::shared_ptr<Notifications>(FreedesktopNotifications::makeForSession());
    };
    environment.makeHelper = [](std::chrono::milliseconds timeout,
                                std::function<void()> onDisconnect) {
        return std::make_unique<HelperClientRequests>(
            std::make_unique<HelperClient>(timeout, std::move(onDisconnect)));
    };
    environment.profilesFile = [] { return ProfileStore::defaultFileURL(); };
    // Makes a new object on each call, separate from the one that makeUpdater hands to the
    // updater.
    environment.makeDefaults = [] { return std::make_shared<SettingsUserDefaults>(); };
    environment.makeServiceManager = [] { return makeSystemServiceManager(); };
    environment.bundledIdentity = [] {
        return HelperBuildIdentity::embeddedHelper(HelperBuildIdentity::applicationBundlePath());
    };
    environment.makeSystemEvents = [] { return std::make_unique<LogindSystemEvents>(); };
    environment.continuousClock = std::make_shared<BootTimeClock>();
    environment.makeStatusItem = [](const StatusItemContext& context) {
        return makeStatusItemController(context);
    };
    environment.makeWelcomeWindow = [](AppSetup& setup, ConditioningController& conditioning) {
        return makeWelcomeShellWindow(setup, conditioning);
    };
    environment.makeProfilesWindow = [](ProfileEditorModel& editor) {
        return makeProfilesShellWindow(editor);
    };
    environment.makeSettingsWindow = [](AppDelegate& delegate) {
        return makeSettingsShellWindow(delegate);
    };
    environment.makeHotKey = [] { return makeSharedToggleHotKey(); };
    // The alerts and both quit entries stay empty, which selects their built-in defaults, and
    // launchedAtLogin stays false until runApplication() sets it from the command line.
    return environment;
}

} // namespace nimbrel
