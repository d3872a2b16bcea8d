#pragma once

#include "Nimbrel/Shell/HelperRequests.h"
#include "Nimbrel/Shell/QuitController.h"
#include "Nimbrel/Shell/ShellSeams.h"
#include "NimbrelCore/AppModels/UserDefaults.h"
#include "NimbrelCore/Conditioning/HelperBuildIdentity.h"
#include "Platform/ContinuousTimer.h"
#include "Platform/Desktop/Notifications.h"
#include "Platform/Desktop/ServiceManagement/ServiceManager.h"
#include "Platform/Desktop/SystemEvents.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace nimbrel {

class Alerts;
class AppDelegate;
class ProfileEditorModel;

// Everything the application delegate builds its objects from. The application uses
// AppEnvironment::system(); tests replace any part with fakes. A window, the status item,
// the hot key, the updater or the main menu left empty is simply not there.
struct AppEnvironment {
    std::function<std::unique_ptr<AppUpdates>()> makeUpdater;
    std::function<std::shared_ptr<Notifications>()> makeNotifications;
    std::function<void(AppDelegate&, AppUpdates&)> installMainMenu;
    // The helper's requests, with the given time-out and disconnect call-back.
    std::function<std::unique_ptr<HelperRequests>(std::chrono::milliseconds timeout,
                                                  std::function<void()> onDisconnect)>
        makeHelper;
    std::function<QString()> profilesFile;
    std::function<std::shared_ptr<UserDefaults>()> makeDefaults;
    std::function<std::unique_ptr<ServiceManager>()> makeServiceManager;
    std::function<std::optional<HelperBuildIdentity>()> bundledIdentity;
    std::function<std::unique_ptr<SystemEvents>()> makeSystemEvents;
    std::shared_ptr<const ContinuousClock> continuousClock;
    std::function<std::unique_ptr<StatusItem>(const StatusItemContext&)> makeStatusItem;
    std::function<std::unique_ptr<ToggleHotKey>()> makeHotKey;
    std::function<std::unique_ptr<ShellWindow>(AppSetup&, ConditioningController&)>
        makeWelcomeWindow;
    std::function<std::unique_ptr<ProfilesShellWindow>(ProfileEditorModel&)> makeProfilesWindow;
    std::function<std::unique_ptr<ShellWindow>(AppDelegate&)> makeSettingsWindow;
    // The session started the application at login (its autostart entry's marker), rather than
    // the user: without a tray it then waits quietly for one.
    bool launchedAtLogin = false;
    // Where the application says that the desktop shows no tray (none: message boxes).
    Alerts* alerts = nullptr;
    // The quit confirmation (none: a message box) and the end of the event loop (none: the
    // application's quit()).
    std::function<std::unique_ptr<QuitConfirmation>()> makeQuitConfirmation;
    std::function<void()> exitApplication;

    // This system's services: the helper over its socket, systemd or a helper started by hand,
    // the desktop's notifications, logind, the user's settings file and profiles file, and the
    // small tray icon.
    static AppEnvironment system();
};

} // namespace nimbrel
