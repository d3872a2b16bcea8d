#pragma once

// The General pane of the settings window: launch at login, the quit confirmation, the toggle
// shortcut with its recorder, and the software-update settings with a manual check. Controls
// follow the models and write to them only when the user changes them, so a model's change
// never comes back as a write. A recorded shortcut is saved only when the desktop accepts it as
// a system-wide hot key; a refusal keeps the old one and says so in an alert, naming the reason:
// the combination is taken, or this desktop session lets no application hold one (which the
// shortcut row then also says under the recorder). A desktop that answers only later (KDE's
// shortcut service) may still refuse the keys of a shortcut saved here: the one saved before
// comes back, registered and saved, and the alert says so as it would have at once. When the
// desktop declines the saved shortcut or its shortcut service fails to set it, which it tells
// only later, the row says that under the recorder too. Main thread only.

#include "NimbrelCore/AppModels/GlobalShortcut.h"
#include "Platform/Desktop/HotKeys/SystemHotKeys.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace nimbrel {

class Alerts;
class Announcer;
class AppPreferences;
class AppSetup;
class AppUpdates;
class Beeper;
class GlobalHotKey;
class ObservationLoop;
class ShortcutRecorderButton;

// What the pane uses besides the models; each left empty is the application's own.
struct GeneralSettingsServices {
    GlobalHotKey* hotKey = nullptr;
    Alerts* alerts = nullptr;
    Announcer* announcer = nullptr;
    Beeper* beeper = nullptr;
};

class GeneralSettingsView final : public QWidget {
    Q_OBJECT

public:
    // Why the desktop refused a recorded shortcut.
    enum class ShortcutRefusal {
        // Another application or the desktop holds the combination.
        taken,
        // This desktop session lets no application hold a system-wide shortcut.
        sessionAllowsNone,
    };

    // The models must outlive the pane. `requestNotifications` asks for permission to post
    // notifications; it returns at once.
    GeneralSettingsView(AppPreferences& preferences, AppSetup& setup, AppUpdates& updates,
                        std::function<void()> requestNotifications,
                        GeneralSettingsServices services = {}, QWidget* parent = nullptr);
    ~GeneralSettingsView() override;

    // The recorder's result: makes `shortcut` the hot key's and saves it when the desktop takes
    // it (or the hot key is paused); none clears both. A refused shortcut leaves the saved one
    // registered and the preference unchanged, and shows the refusal alert.
    void applyShortcut(const std::optional<GlobalShortcut>& shortcut);

    // The last failure to change launch at login, shown under its checkbox.
    const std::optional<QString>& loginError() const { return m_loginError; }
    // The shortcut that the desktop refused, while its alert is shown.
    const std::optional<GlobalShortcut>& refusedShortcut() const { return m_refusedShortcut; }

    // The refusal alert's text for a shortcut, its keys named by `character`; empty for none.
    static QString refusalMessage(const std::optional<GlobalShortcut>& shortcut,
                                  const GlobalShortcut::CharacterLookup& character,
                                  ShortcutRefusal reason = ShortcutRefusal::taken);
    // The note under the recorder: why the saved shortcut, named when there is one, does
    // nothing in this session. None while the desktop is asked or has set it, and when it
    // declined or failed to set a shortcut that is no longer saved.
    static std::optional<QString> shortcutNote(HotKeyAvailability availability,
                                               const std::optional<GlobalShortcut>& saved,
                                               const GlobalShortcut::CharacterLookup& character);

    // For tests and screenshots.
    QCheckBox* launchAtLoginBox() const { return m_launchAtLogin; }
    QLabel* loginNote() const { return m_loginNote; }
    QCheckBox* confirmQuitBox() const { return m_confirmQuit; }
    ShortcutRecorderButton* recorder() const { return m_recorder; }
    QLabel* shortcutNote() const { return m_shortcutNote; }
    QCheckBox* automaticChecksBox() const { return m_automaticChecks; }
    QComboBox* intervalPopUp() const { return m_interval; }
    QPushButton* checkNowButton() const { return m_checkNow; }

Q_SIGNALS:
    // loginError or refusedShortcut changed.
    void viewStateChanged();

private:
    void build();
    void render();
    void changeLaunchAtLogin(bool enabled);
    void setLoginError(std::optional<QString> error);
    void setRefusedShortcut(std::optional<GlobalShortcut> shortcut,
                            ShortcutRefusal reason = ShortcutRefusal::taken);
    void refusedLater(const GlobalShortcut& shortcut);

    // A shortcut saved by applyShortcut that the desktop has not set yet, and the shortcut saved
    // before it, which comes back if the desktop refuses the new one.
    struct UnconfirmedShortcut {
        GlobalShortcut shortcut;
        std::optional<GlobalShortcut> previous;
    };

    AppPreferences& m_preferences;
    AppSetup& m_setup;
    AppUpdates& m_updates;
    std::function<void()> m_requestNotifications;
    GeneralSettingsServices m_services;
    GlobalHotKey& m_hotKey;
    Alerts& m_alerts;
    std::optional<QString> m_loginError;
    std::optional<GlobalShortcut> m_refusedShortcut;
    std::optional<UnconfirmedShortcut> m_unconfirmed;

    QCheckBox* m_launchAtLogin = nullptr;
    QLabel* m_loginNote = nullptr;
    QCheckBox* m_confirmQuit = nullptr;
    ShortcutRecorderButton* m_recorder = nullptr;
    QLabel* m_shortcutNote = nullptr;
    QCheckBox* m_automaticChecks = nullptr;
    QComboBox* m_interval = nullptr;
    QPushButton* m_checkNow = nullptr;
    std::unique_ptr<ObservationLoop> m_observation;
};

} // namespace nimbrel
