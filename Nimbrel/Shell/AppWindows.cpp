/*
 * Adapts the real window controllers and the process-wide hot key to the abstract interfaces the
 * shell works with. The window adapters own their controller by value, so controller and adapter
 * live and die together; the hot key adapter owns nothing but a signal connection to the shared
 * GlobalHotKey. Callers get them from the factories at the end as base-class pointers. The
 * settings factory takes its models out of AppDelegate and gives null until those it checks exist.
 */
#include "Nimbrel/Shell/AppWindows.h"

#include "Nimbrel/HotKey/GlobalHotKey.h"
#include "Nimbrel/ProfilesWindow/ProfilesWindowController.h"
#include "Nimbrel/Settings/SettingsWindowController.h"
#include "Nimbrel/Shell/AppDelegate.h"
#include "Nimbrel/Shell/MainMenu.h"
#include "Nimbrel/Welcome/WelcomeWindowController.h"

#include <QApplication>
#include <QPointer>
#include <QUrl>

namespace nimbrel {

namespace {

class WelcomeShellWindow final : public ShellWindow {
public:
    WelcomeShellWindow(AppSetup& setup, ConditioningController& conditioning)
        : m_controller(setup, conditioning) {}

    void present() override {
        QWidget* window = m_controller.window();
        if (!window)
            return;
        // Centred only while hidden, so presenting again does not move a window the user has
        // placed.
        if (!window->isVisible())
            m_controller.centerOnScreen();
        // show() alone leaves a minimized window minimized, hence the restore first.
        if (window->isMinimized())
            window->showNormal();
        window->show();
        window->raise();
        window->activateWindow();
        m_controller.startPolling();
    }

private:
    WelcomeWindowController m_controller;
};

class ProfilesWindowShellWindow final : public ProfilesShellWindow {
public:
    explicit ProfilesWindowShellWindow(ProfileEditorModel& editor) : m_controller(editor) {}

    void present() override { m_controller.present(); }

    void importFiles(const QStringList& paths) override {
        QList<QUrl> urls;
        // The controller takes URLs. fromLocalFile keeps characters such as "#" in a path like
        // "/tmp/a#b" as part of the file name, where parsing the text as a URL would cut it off as
        // a fragment.
        for (const QString& path : paths)
            urls.append(QUrl::fromLocalFile(path));
        m_controller.importFiles(urls);
    }

    void endEditing() override { m_controller.endEditing(); }

    void installMainMenu(MainMenu& menu) override { installProfilesMenuBar(menu, m_controller); }

private:
    ProfilesWindowController m_controller;
};

class SharedToggleHotKey final : public ToggleHotKey {
public:
    // The connection's context object is the shared hot key, not this adapter, so without this the
    // callback would go on firing after the adapter is gone.
    ~SharedToggleHotKey() override { QObject::disconnect(m_desktopChange); }

    void setOnPress(std::function<void()> onPress) override {
        GlobalHotKey::shared().setOnPress(std::move(onPress));
    }
    void setOnDesktopChange(
        std::function<void(const std::optional<GlobalShortcut>&)> onChange) override {
        // Replaces the earlier callback; otherwise a second call would leave both connected. On
        // the first call the connection is empty and this does nothing.
        QObject::disconnect(m_desktopChange);
        GlobalHotKey& hotKey = GlobalHotKey::shared();
        m_desktopChange = QObject::connect(&hotKey, &GlobalHotKey::desktopChangedShortcut, &hotKey,
                                           [&hotKey, onChange = std::move(onChange)] {
                                               if (onChange)
                                                   onChange(hotKey.shortcut());
                                           });
    }
    void setShortcut(const std::optional<GlobalShortcut>& shortcut) override {
        GlobalHotKey::shared().restoreShortcut(shortcut);
    }

private:
    QMetaObject::Connection m_desktopChange;
};

// The initializer dereferences the delegate's pointers, so they must be checked before
// construction, as makeSettingsShellWindow does. The notifier is captured by reference and has to
// outlive the window.
class SettingsShellWindow final : public ShellWindow {
public:
    SettingsShellWindow(AppDelegate& delegate, ConditioningNotifier& notifier)
        : m_controller(
              *delegate.preferences(), *delegate.setup(), delegate.updater(),
              *delegate.conditioning(), *delegate.profiles(), *delegate.maintenance(),
              // Asking for permission waits for the desktop; the pane goes on at once.
              [&notifier] { (void)notifier.requestAuthorization(); },
              [weak = QPointer<AppDelegate>(&delegate)] {
                  // Null once the delegate is destroyed; the callback then does nothing.
                  if (weak)
                      weak->showWelcome();
              }) {}

    void present() override { m_controller.present(); }

private:
    SettingsWindowController m_controller;
};

} // namespace

std::unique_ptr<ShellWindow> makeSettingsShellWindow(AppDelegate& delegate) {
    if (!delegate.preferences() || !delegate.setup() || !delegate.conditioning() ||
        !delegate.profiles() || !delegate.maintenance())
        return nullptr;
    return std::make_unique<SettingsShellWindow>(delegate, delegate.notifier());
}

std::unique_ptr<ShellWindow> makeWelcomeShellWindow(AppSetup& setup,
                                                    ConditioningController& conditioning) {
    return std::make_unique<WelcomeShellWindow>(setup, conditioning);
}

std::unique_ptr<ProfilesShellWindow> makeProfilesShellWindow(ProfileEditorModel& editor) {
    return std::make_unique<ProfilesWindowShellWindow>(editor);
}

std::unique_ptr<ToggleHotKey> makeSharedToggleHotKey() {
    return std::make_unique<SharedToggleHotKey>();
}

void installProfilesMenuBar(MainMenu& menu, ProfilesWindowController& controller) {
    // The braces fill ProfileMenuActions by position, so this order must follow the order of its
    // fields.
    menu.installMenuBar(controller.window(),
                        ProfileMenuActions{controller.newAction(), controller.importAction(),
                                           controller.exportAction(), controller.undoAction(),
                                           controller.redoAction(), controller.duplicateAction(),
                                           controller.deleteAction()});
}

} // namespace nimbrel
