#pragma once

#include "Nimbrel/Shell/AppEnvironment.h"
#include "Nimbrel/Shell/AppSetup.h"
#include "Nimbrel/Shell/ConditioningNotifier.h"
#include "Nimbrel/Shell/HelperMaintenance.h"
#include "Nimbrel/Shell/MainMenu.h"
#include "Nimbrel/Shell/QuitController.h"
#include "Nimbrel/Shell/ShellSeams.h"
#include "NimbrelCore/AppModels/AppPreferences.h"
#include "NimbrelCore/AppModels/ConditioningController.h"
#include "NimbrelCore/AppModels/ProfileEditorModel.h"
#include "NimbrelCore/Profiles/ProfilesController.h"

#include <QObject>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>

namespace nimbrel {

// The application's composition root: makes every long-lived object in a fixed order, wires
// their call-backs, follows the system's power-off and wake, and starts the user interface
// (status item, hot key, the first-run welcome window, profile files opened at launch). Owns
// the windows, which are made on first use and kept for the life of the process. On the main
// thread.
class AppDelegate final : public QObject {
    Q_OBJECT

public:
    // The user default that the welcome window sets once the user finished it.
    static inline const QString welcomeCompletedKey = QStringLiteral("WelcomeCompleted");

    // Makes the updater, then the notifier; nothing else yet.
    explicit AppDelegate(AppEnvironment environment, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The start-up sequence; runs once, when the event loop has started.
    void applicationDidFinishLaunching();
    // Makes the status item and hot key once, considers the launch windows once, and imports
    // the profile files that were opened meanwhile.
    void startUI();
    void showWelcome();
    void showProfiles();
    void showSettings();
    // Profile files opened with the application (absolute paths, in the order given); other
    // files are ignored. Before launch has run they wait for startUI().
    void openFiles(const QStringList& paths);
    // The application was launched again while running.
    void reopen();
    // Asks to end the application; the quit controller decides what happens.
    void quit(QuitReason reason);
    // Ends editing in the profiles window, if there is one.
    void endProfilesEditing();
    // Keeps the main menu, which every profiles window gets as its menu bar.
    void adoptMainMenu(std::unique_ptr<MainMenu> menu);

    ConditioningController* conditioning() const { return m_conditioning.get(); }
    ProfilesController* profiles() const { return m_profiles.get(); }
    AppSetup* setup() const { return m_setup.get(); }
    AppPreferences* preferences() const { return m_preferences.get(); }
    HelperMaintenance* maintenance() const { return m_maintenance.get(); }
    AppUpdates& updater() const { return *m_updater; }
    ConditioningNotifier& notifier() const { return *m_notifier; }
    StatusItem* statusItem() const { return m_statusItem.get(); }
    ProfileEditorModel* editor() const { return m_editor.get(); }
    const QStringList& pendingImports() const { return m_pendingImports; }
    bool systemIsPoweringOff() const { return m_systemIsPoweringOff; }
    QuitController& quitController() const { return *m_quitController; }
    MainMenu* mainMenu() const { return m_mainMenu.get(); }

private:
    QCoro::Task<> refreshThenCheckHealth();
    QCoro::Task<> refreshAfterWake();
    bool welcomeCompleted() const;
    // Once the desktop has said whether a tray shows the status item: without one, a launch by
    // the user opens the profiles window and says what adds a tray.
    void considerMissingTray();

    AppEnvironment m_environment;
    // Declared so that each object goes after those that refer to it.
    std::unique_ptr<AppUpdates> m_updater;
    std::unique_ptr<QuitConfirmation> m_quitConfirmation;
    std::unique_ptr<QuitController> m_quitController;
    std::unique_ptr<MainMenu> m_mainMenu;
    std::shared_ptr<Notifications> m_notifications;
    std::unique_ptr<ConditioningNotifier> m_notifier;
    std::unique_ptr<ServiceManager> m_services;
    std::shared_ptr<UserDefaults> m_defaults;
    std::unique_ptr<HelperRequests> m_client;
    std::unique_ptr<ConditioningController> m_conditioning;
    std::unique_ptr<ProfilesController> m_profiles;
    std::unique_ptr<AppPreferences> m_preferences;
    std::unique_ptr<AppSetup> m_setup;
    std::unique_ptr<HelperMaintenance> m_maintenance;
    std::unique_ptr<SystemEvents> m_systemEvents;
    std::unique_ptr<ToggleHotKey> m_hotKey;
    std::unique_ptr<StatusItem> m_statusItem;
    std::unique_ptr<ProfileEditorModel> m_editor;
    std::unique_ptr<ShellWindow> m_welcomeWindow;
    std::unique_ptr<ProfilesShellWindow> m_profilesWindow;
    std::unique_ptr<ShellWindow> m_settingsWindow;
    QStringList m_pendingImports;
    bool m_didShowLaunchWindows = false;
    bool m_trayWasConsidered = false;
    bool m_systemIsPoweringOff = false;
};

} // namespace nimbrel
