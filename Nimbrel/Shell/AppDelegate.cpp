/*
 * Wires the application together and controls its windows. Construction prepares the updater,
 * quitting and notifications; applicationDidFinishLaunching then creates the helper client, the
 * models and the system event handlers in a fixed order, and ends in startUI, which makes the
 * status item and opens the launch windows. Windows are made on first use and kept. Call-backs
 * that may outlast the delegate hold a QPointer to it and check it before use. Files opened before
 * the profiles model exists wait in a list that startUI imports.
 */
#include "Nimbrel/Shell/AppDelegate.h"

#include "Nimbrel/Common/Alerts.h"
#include "NimbrelCore/Profiles/Log.h"
#include "NimbrelCore/Profiles/ProfileStore.h"
#include "NimbrelCore/Profiles/ProfileTransfer.h"
#include "NimbrelCore/Support/Localized.h"
#include "Platform/BootTimeTimer.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

namespace nimbrel {

AppDelegate::AppDelegate(AppEnvironment environment, QObject* parent)
    : QObject(parent), m_environment(std::move(environment)) {
    // The updater first: it may be installing an update before anything else exists.
    if (m_environment.makeUpdater)
        m_updater = m_environment.makeUpdater();
    // Without an updater from the environment, this one does nothing but log, so m_updater is
    // never null and later code can dereference it unchecked.
    if (!m_updater) {
        class NoUpdates final : public AppUpdates {
            bool automaticallyChecksForUpdates() const override { return false; }
            void setAutomaticallyChecksForUpdates(bool) override {}
            UpdateCheckInterval checkInterval() const override {
                return UpdateCheckInterval::daily;
            }
            void setCheckInterval(UpdateCheckInterval) override {}
            bool isInstallingUpdate() const override { return false; }
            void checkForUpdates() override {
                Log::app().notice(QStringLiteral("Checking for updates is not there yet"));
            }
        };
        m_updater = std::make_unique<NoUpdates>();
    }
    // The factory may be absent or return null; both cases end in the message box, so the quit
    // controller below has a confirmation to refer to.
    m_quitConfirmation =
        m_environment.makeQuitConfirmation ? m_environment.makeQuitConfirmation() : nullptr;
    if (!m_quitConfirmation)
        m_quitConfirmation = std::make_unique<MessageBoxQuitConfirmation>();
    m_quitController =
        std::make_unique<QuitController>(*this, *m_quitConfirmation, m_environment.exitApplication);
    // An installed update ends this run; the new version starts after it.
    connect(m_updater.get(), &AppUpdates::installingUpdateChanged, this, [this] {
        // The signal reports changes in both directions; only the start of an installation quits.
        if (m_updater->isInstallingUpdate())
            quit(QuitReason::updateInstalled);
    });
    m_notifications = m_environment.makeNotifications ? m_environment.makeNotifications() : nullptr;
    if (!m_notifications)
        m_notifications = FreedesktopNotifications::makeForSession();
    m_notifier = std::make_unique<ConditioningNotifier>(m_notifications);
    // Filled in once here so that conditioning and maintenance later share the same clock.
    if (!m_environment.continuousClock)
        m_environment.continuousClock = std::make_shared<BootTimeClock>();
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching() {
    // m_profiles doubles as the mark that launching has begun: a second call returns here, and
    // openFiles and reopen test it too.
    if (m_profiles)
        return;
    const QPointer<AppDelegate> self(this);
    // 1
    Log::app().notice(QStringLiteral("Nimbrel launched"));
    // 2
    if (m_environment.installMainMenu)
        m_environment.installMainMenu(*this, *m_updater);
    // 3: the disconnect call-back may come from any thread; it only posts to the main thread.
    m_client = m_environment.makeHelper(HelperClient::applicationTimeout, [self] {
        // The pointer is checked inside the queued call, on the main thread, and not in the thread
        // that reports the disconnect. m_conditioning is checked as well because the client exists
        // before it does.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self] {
                if (self && self->m_conditioning)
                    self->m_conditioning->helperDisconnected();
            },
            Qt::QueuedConnection);
    });
    // 4
    m_conditioning = std::make_unique<ConditioningController>(
        *m_client, m_environment.continuousClock, SystemClock::shared());
    // 5
    const QString profilesFile =
        m_environment.profilesFile ? m_environment.profilesFile() : ProfileStore::defaultFileURL();
    // The file is read once the status item shows its icon (startUI): the icon shows only the
    // helper's and conditioning's state, and a large file would hold it back.
    m_profiles = std::make_unique<ProfilesController>(ProfileStore(profilesFile),
                                                      ProfilesController::loadLater);
    // 6
    m_defaults = m_environment.makeDefaults();
    m_preferences = std::make_unique<AppPreferences>(m_defaults);
    // 7
    m_services = m_environment.makeServiceManager();
    m_setup = std::make_unique<AppSetup>(*m_services);
    // 8
    m_conditioning->setOnConfirmedActive([self](const QUuid& id) {
        if (self)
            self->m_preferences->setLastUsedProfileID(id);
    });
    // 9
    m_conditioning->setOnTimeLimitEnded([self](const QUuid& id) {
        if (!self)
            return;
        // The profile may no longer exist when its time limit ends; the notifier then gets no
        // name.
        const std::optional<Profile> profile = self->m_profiles->profile(id);
        self->m_notifier->notifyTimeLimitEnded(profile ? std::optional(profile->name)
                                                       : std::nullopt);
    });
    // 10
    // Reading the installed helper's identity hashes its executable, on a thread of the pool,
    // so that the status item does not wait for it. It starts once the status item is up: the
    // hashing competes with showing the icon for the processor and the disk.
    auto bundledIdentity = std::make_shared<QPromise<std::optional<HelperBuildIdentity>>>();
    // The promise is started now and fulfilled after startUI, so maintenance can hold a future
    // that is still pending. Whatever happens later must finish it, or anything waiting on that
    // future would wait forever.
    bundledIdentity->start();
    m_maintenance = std::make_unique<HelperMaintenance>(
        bundledIdentity->future(), *m_client, *m_setup, *m_conditioning,
        [self] {
            if (self)
                self->showWelcome();
        },
        m_environment.continuousClock);
    // 11
    m_setup->setOnHelperEnabled([self] {
        if (self)
            self->refreshThenCheckHealth();
    });
    // 12
    if (m_setup->helperState() == HelperInstallState::enabled)
        refreshThenCheckHealth();
    // 13, 14
    m_systemEvents = m_environment.makeSystemEvents ? m_environment.makeSystemEvents() : nullptr;
    if (!m_systemEvents)
        m_systemEvents = std::make_unique<SystemEvents>();
    // Records that the system itself is shutting down, for code that must tell this from an
    // ordinary quit.
    connect(m_systemEvents.get(), &SystemEvents::willPowerOff, this,
            [this] { m_systemIsPoweringOff = true; });
    connect(m_systemEvents.get(), &SystemEvents::didWake, this, [this] { refreshAfterWake(); });
    // 15
    startUI();

    // Captures copies of the reader and the promise, not the delegate, so it can run on a pool
    // thread even if the delegate is destroyed meanwhile.
    const auto readIdentity = [read = m_environment.bundledIdentity, bundledIdentity] {
        bundledIdentity->addResult(read ? read() : std::nullopt);
        bundledIdentity->finish();
    };
    // The future stays with the promise; what the run returns is not needed.
    if (m_environment.bundledIdentity)
        (void)QtConcurrent::run(readIdentity);
    else
        readIdentity();
}

QCoro::Task<> AppDelegate::refreshThenCheckHealth() {
    const QPointer<AppDelegate> self(this);
    co_await m_conditioning->refresh();
    // The delegate may be destroyed while the coroutine is suspended, so its members are reached
    // only through the checked pointer. The health check comes after the refresh, when
    // conditioning has its newer state.
    if (self)
        co_await self->m_maintenance->checkHealth();
}

QCoro::Task<> AppDelegate::refreshAfterWake() {
    m_setup->refresh();
    // Nothing touches the delegate after this wait, so no guard is needed here.
    co_await m_conditioning->refresh();
}

bool AppDelegate::welcomeCompleted() const {
    const QVariant value = m_defaults->value(welcomeCompletedKey);
    // A settings file keeps Booleans as text.
    if (value.typeId() == QMetaType::QString)
        return value.toString() == QLatin1String("true");
    // A missing value is an invalid QVariant, which converts to false: a first launch counts as
    // not completed.
    return value.toBool();
}

// Each part has its own guard, so a second call neither replaces an existing status item nor
// reopens the launch windows. A status item that could not be made is tried again.
void AppDelegate::startUI() {
    const QPointer<AppDelegate> self(this);
    if (!m_statusItem) {
        StatusItemContext context{
            *m_conditioning,
            *m_profiles,
            *m_setup,
            *m_preferences,
            *m_notifier,
            [self] {
                if (self)
                    self->showWelcome();
            },
            [self] {
                if (self)
                    self->showProfiles();
            },
            [self] {
                if (self)
                    self->showSettings();
            },
            [self] {
                if (self)
                    self->quit(QuitReason::statusMenu);
            },
        };
        std::unique_ptr<StatusItem> item =
            m_environment.makeStatusItem ? m_environment.makeStatusItem(context) : nullptr;
        // Before anything that uses the profiles, and before the event loop runs again, so that
        // the helper's first answer and the first click already find them.
        m_profiles->load();
        if (!m_hotKey && m_environment.makeHotKey)
            m_hotKey = m_environment.makeHotKey();
        if (m_hotKey) {
            StatusItem* target = item.get();
            // The item is still held by the local pointer here. Moving it into m_statusItem keeps
            // its address, so the comparison succeeds from then on; a press before the move, or
            // after the item is gone or replaced, does nothing.
            m_hotKey->setOnPress([self, target] {
                if (self && self->m_statusItem.get() == target && target)
                    target->hotKeyPressed();
            });
            // A shortcut that the user changed in the desktop's own settings is saved as if
            // recorded here; the settings show it from the preference.
            m_hotKey->setOnDesktopChange([self](const std::optional<GlobalShortcut>& shortcut) {
                if (self)
                    self->m_preferences->setToggleShortcut(shortcut);
            });
            // The shortcut is set after both handlers, so a press or a desktop change that follows
            // from it finds them in place.
            m_hotKey->setShortcut(m_preferences->toggleShortcut());
        } else if (m_preferences->toggleShortcut()) {
            Log::app().notice(QStringLiteral("The keyboard shortcut is not there yet"));
        }
        m_statusItem = std::move(item);
        if (m_statusItem)
            m_statusItem->setOnTrayAvailabilityChanged([self] {
                if (self)
                    self->considerMissingTray();
            });
    }
    // The welcome window opens at launch while the helper is not enabled or the welcome was never
    // completed, so it comes back at the next launch until both hold.
    if (!m_didShowLaunchWindows) {
        if (m_setup->helperState() != HelperInstallState::enabled || !welcomeCompleted())
            showWelcome();
        considerMissingTray();
    }
    // Files collected by openFiles before launch. Imported after the launch windows, when the
    // profiles are loaded and their window can be made.
    if (!m_pendingImports.isEmpty()) {
        showProfiles();
        if (m_profilesWindow)
            m_profilesWindow->importFiles(m_pendingImports);
        m_pendingImports.clear();
    }
    m_didShowLaunchWindows = true;
}

void AppDelegate::considerMissingTray() {
    // Runs to a decision once per launch. An unknown availability returns before the flag is set,
    // so the status item's later call gets another chance.
    if (m_trayWasConsidered || !m_statusItem)
        return;
    const TrayAvailability availability = m_statusItem->trayAvailability();
    if (availability == TrayAvailability::unknown)
        return; // the status item calls again once it knows
    m_trayWasConsidered = true;
    if (availability == TrayAvailability::available)
        return;
    // The flag is already set at this point, so after a login launch no later availability change
    // opens the window or the message.
    if (m_environment.launchedAtLogin) {
        // The session may start the panel after us: the icon appears when it does.
        Log::app().notice(QStringLiteral("No tray shows the status item yet; waiting for one"));
        return;
    }
    Log::app().notice(QStringLiteral("No tray shows the status item; the profiles window opens "
                                     "instead"));
    showProfiles();
    Alerts& alerts = m_environment.alerts ? *m_environment.alerts : Alerts::system();
    alerts.presentSheet(
        nullptr,
        {localized("This desktop shows no tray icons"),
         localized("Nimbrel\u2019s menu lives in the system tray, which this desktop does not "
                   "show. Until there is one, open Nimbrel again to reach your profiles.\n\n"
                   "On GNOME, the AppIndicator extension adds the tray: install the package "
                   "gnome-shell-extension-appindicator, log out and back in, and turn the "
                   "extension on in the Extensions app."),
         {}},
        {});
}

void AppDelegate::showWelcome() {
    if (!m_welcomeWindow && m_environment.makeWelcomeWindow)
        m_welcomeWindow = m_environment.makeWelcomeWindow(*m_setup, *m_conditioning);
    if (!m_welcomeWindow) {
        Log::app().notice(QStringLiteral("The welcome window is not there yet"));
        return;
    }
    m_welcomeWindow->present();
}

void AppDelegate::showProfiles() {
    if (!m_profilesWindow) {
        // The window is built on the editor, so the editor comes first. It is kept even if no
        // window can be made, and the next attempt reuses it.
        if (!m_editor)
            m_editor = std::make_unique<ProfileEditorModel>(*m_profiles, *m_conditioning);
        if (m_environment.makeProfilesWindow)
            m_profilesWindow = m_environment.makeProfilesWindow(*m_editor);
        // The menu may arrive before or after the window. This handles a menu that is already
        // there; adoptMainMenu handles one that comes later.
        if (m_profilesWindow && m_mainMenu)
            m_profilesWindow->installMainMenu(*m_mainMenu);
    }
    if (!m_profilesWindow) {
        Log::app().notice(QStringLiteral("The profiles window is not there yet"));
        return;
    }
    m_profilesWindow->present();
}

void AppDelegate::showSettings() {
    // The factory gets the whole delegate, unlike those of the other windows, and runs again on
    // the next call if it returned null.
    if (!m_settingsWindow && m_environment.makeSettingsWindow)
        m_settingsWindow = m_environment.makeSettingsWindow(*this);
    if (!m_settingsWindow) {
        Log::app().notice(QStringLiteral("The settings window is not there yet"));
        return;
    }
    m_settingsWindow->present();
}

void AppDelegate::openFiles(const QStringList& paths) {
    QStringList kept;
    for (const QString& path : paths) {
        // The suffix is the text after the last dot, lower-cased, so upper-case extensions match
        // and a name without a dot is dropped.
        if (QFileInfo(path).suffix().toLower() == ProfileTransfer::fileExtension)
            kept.append(path);
    }
    if (kept.isEmpty())
        return;
    if (m_profiles) {
        showProfiles();
        if (m_profilesWindow)
            m_profilesWindow->importFiles(kept);
        return;
    }
    // Appends, so files from several calls before launch are all imported together.
    m_pendingImports.append(kept);
}

void AppDelegate::reopen() {
    // Without a system tray the profiles window is the way into a running application.
    const bool tray =
        !m_statusItem || m_statusItem->trayAvailability() == TrayAvailability::available;
    if (!tray && m_profiles)
        showProfiles();
}

void AppDelegate::quit(QuitReason reason) {
    // Quit requests from the status menu and from an installed update both pass through here, so
    // the controller decides on each with its reason.
    m_quitController->requestQuit(reason);
}

void AppDelegate::endProfilesEditing() {
    if (m_profilesWindow)
        m_profilesWindow->endEditing();
}

void AppDelegate::adoptMainMenu(std::unique_ptr<MainMenu> menu) {
    // The delegate owns the menu and the window only gets a reference, so the menu is stored
    // before it is installed.
    m_mainMenu = std::move(menu);
    if (m_profilesWindow && m_mainMenu)
        m_profilesWindow->installMainMenu(*m_mainMenu);
}

} // namespace nimbrel
