#pragma once

#include "Nimbrel/Shell/ShellSeams.h"
#include "Nimbrel/StatusMenu/ProfileMenuList.h"
#include "Nimbrel/StatusMenu/ScrollableMenuStyle.h"
#include "Nimbrel/StatusMenu/StatusDBusMenu.h"
#include "Nimbrel/StatusMenu/StatusMenuPlacement.h"
#include "Nimbrel/StatusMenu/TrayHost.h"
#include "NimbrelCore/AppModels/StatusMenuModel.h"
#include "NimbrelCore/Profiles/Profile.h"

#include <QMenu>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <QWidgetAction>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nimbrel {

class Alerts;
class AnimationClock;
class Announcer;
class AppPreferences;
class AppSetup;
class Beeper;
class Clock;
class ConditioningController;
class ConditioningFailure;
class ConditioningNotifier;
class MenuHeaderView;
class MotionPreference;
class ProfileMenuRowView;
class ProfilesController;

// What the status item takes from the desktop; each left empty takes the system's own.
struct StatusItemEnvironment {
    std::unique_ptr<TrayHost> tray;
    Announcer* announcer = nullptr;
    const MotionPreference* motion = nullptr;
    const AnimationClock* animationClock = nullptr;
    const Clock* clock = nullptr;
    StatusMenuModel::InterfaceNameLookup interfaceName;
    // Failure alerts and the beep of the toggle shortcut.
    Alerts* alerts = nullptr;
    Beeper* beeper = nullptr;
    // "Quit Nimbrel": the application's quit path (by default the event loop ends).
    std::function<void()> quit;
    // "About Nimbrel": the application's about box.
    std::function<void()> showAbout;
    // Whether one of the application's windows is the active one, and bringing them forward.
    std::function<bool()> applicationIsActive;
    std::function<void()> activateApplication;
};

// The application's one permanent piece of interface: the icon in the desktop's system tray and
// the menu it opens. Everything it shows is a StatusMenuModel computed afresh from the models the
// application owns; it keeps the icon, the tooltip, the accessibility value and an open menu in
// step with them through one coalesced, queued render per burst of changes. On the main thread.
class StatusItemController final : public QObject, public StatusItem {
    Q_OBJECT

public:
    // The shape of the menu as last built: the helper item and the profile rows, in order.
    struct Structure {
        std::optional<StatusMenuModel::HelperAction> helperAction;
        std::vector<QUuid> profileIDs;
        friend bool operator==(const Structure&, const Structure&) = default;
    };

    // The models and the preferences must outlive the controller. The window call-backs open
    // the welcome, profiles and settings windows; they must do nothing once their target is gone.
    StatusItemController(ConditioningController& conditioning, ProfilesController& profiles,
                         AppSetup& setup, AppPreferences& preferences,
                         ConditioningNotifier& notifier, std::function<void()> showWelcome,
                         std::function<void()> showProfiles, std::function<void()> showSettings,
                         StatusItemEnvironment environment = {}, QObject* parent = nullptr);
    ~StatusItemController() override;

    // The model for this instant.
    StatusMenuModel currentModel(StatusMenuModel::Rows rows = StatusMenuModel::Rows::made) const;
    // Redraws the tray icon and refreshes its tooltip and accessibility value.
    void updateButton();
    // The reaction to a change of the observed models; runs from the event loop, never inside
    // the change itself.
    void render();
    // Speaks `text` at high priority.
    void announce(const QString& text);

    // What the tray icon says. Trays carry no accessibility value or title, so the controller
    // keeps them: the title is "Nimbrel", the value the model's, the tooltip "Nimbrel: " + value.
    QString accessibilityTitle() const { return m_accessibilityTitle; }
    QString accessibilityValue() const { return m_accessibilityValue; }
    QString toolTip() const { return m_toolTip; }
    StatusMenuModel::Icon shownIcon() const { return m_shownIcon; }

    // A user-started change is under way: announce its outcome once conditioning is idle.
    bool announcesNextOutcome() const { return m_announceNextOutcome; }
    void setAnnounceNextOutcome(bool announce) { m_announceNextOutcome = announce; }

    QMenu& menu() { return m_menu; }
    MenuHeaderView& header() const { return *m_header; }
    // The menu item whose view is the header; made on first use and kept.
    QWidgetAction& headerItem();
    // The list of profile rows of the menu as last built, and its row views on screen, in
    // menu order.
    ProfileMenuList* profileList() const { return m_list; }
    const std::vector<QPointer<ProfileMenuRowView>>& rowViews() const;
    bool isMenuOpen() const { return m_isMenuOpen; }
    const std::optional<Structure>& builtStructure() const { return m_builtStructure; }

    TrayHost& tray() const { return *m_tray; }
    TrayAvailability trayAvailability() const override { return m_tray->availability(); }
    void setOnTrayAvailabilityChanged(std::function<void()> onChanged) override {
        m_onTrayAvailabilityChanged = std::move(onChanged);
    }
    // Gives a tray that draws the menu itself the menu for this instant.
    void updateExportedMenu();
    const StatusDBusMenu& exportedMenu() const { return m_exportedMenu; }

    // Opens the menu beside the tray icon (a click on the icon at `anchor`); closes it when it is
    // open. The menu takes at most the room beside the icon; its profile rows scroll.
    void openMenu(QPoint anchor);
    // Where the open menu was placed by openMenu(); none for a menu opened otherwise.
    const std::optional<StatusMenuPlacement>& placement() const { return m_placement; }

    // Runs the open menu's countdown while a time limit runs.
    void updateCountdown();
    bool hasCountdownTimer() const { return m_countdownTimer != nullptr; }

    // ---- what the menu's items, the header's switch and the toggle shortcut do

    // A row was chosen (clicked, or Return on the highlighted row): the active profile turns
    // off, any other profile turns on with the stored time limit.
    void choose(const QUuid& profileID);
    // The keyboard path of a row: its item's data is the profile's id; anything else is ignored.
    void chooseProfile(const QVariant& representedObject);
    // An item of the time-limit submenu: its tag is the limit in seconds.
    void chooseTimeLimit(std::int64_t tag);
    // The flip of the header's switch.
    void switchToggled(bool isOn);
    // The toggle shortcut was pressed: like the switch, but the outcome is told as a notice,
    // and a press that can do nothing beeps.
    void hotKeyPressed() override;
    // An item of the menu that the panel draws (drawsMenu() of the tray) was chosen: does what
    // the same item of our own menu does.
    void chooseExportedItem(int id);
    // The window items; each acts once the menu has closed.
    void openWelcome();
    void openProfiles();
    void openSettings();
    // "Try Again": asks the helper for its state; never shows an alert.
    void retry();
    void showAbout();
    void quit();

    // Turns `profile` on with the stored time limit.
    void activate(const Profile& profile, bool notify);
    // Runs one user-started request and reports its outcome: a failure as an alert, success of
    // the toggle shortcut as a notice. Only the newest of these requests reports, and only once
    // the conditioning controller is idle: an older one's outcome is no longer what the user sees.
    using Operation = std::function<QCoro::Task<>(ConditioningController&)>;
    QCoro::Task<> perform(std::optional<QUuid> previousProfileID, bool notify, Operation operation);
    void showFailureAlert(const ConditioningFailure& failure);
    void openWindow(const std::function<void()>& show);
    // Window actions waiting for the menu to close.
    std::size_t pendingWindowActions() const { return m_pendingWindowActions.size(); }

Q_SIGNALS:
    // After each render().
    void rendered();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Connects to the change signal of every model input that currentModel() reads, until the
    // first one fires.
    void trackModelInputs();
    void inputChanged();
    void disarm();
    static Structure structureOf(const StatusMenuModel& model);

    // The menu's life: before it shows, when it opened, when it closed.
    void menuNeedsUpdate();
    void menuWillOpen();
    void menuDidClose();
    // Builds the menu from the current model, and brings an open menu up to date.
    void rebuildMenu();
    void refreshMenu();
    // The height the menu may take: the room beside the icon, or its screen's available height.
    int menuRoom() const;
    // Whether `object` is a widget of the open menu.
    bool isInOpenMenu(QObject* object) const;
    QAction* helperActionItem(StatusMenuModel::HelperAction action);
    QAction* timeLimitItem(bool isEnabled);
    // Brings the rows' colours in line with the menu's highlighted item; queued, so that the
    // menu has settled its highlight first.
    void scheduleRowHighlightSync();
    void syncRowHighlights();
    // Sets announceNextOutcome and starts a request with the active profile as the previous one.
    void startRequest(bool notify, Operation operation);
    void runOnceMenuIsClosed(std::function<void()> action);
    void runPendingWindowActions();
    void activateApplication();

    ConditioningController& m_conditioning;
    ProfilesController& m_profiles;
    AppSetup& m_setup;
    std::function<void()> m_showWelcome;
    std::function<void()> m_showProfiles;
    std::function<void()> m_showSettings;
    AppPreferences& m_preferences;
    ConditioningNotifier& m_notifier;

    std::unique_ptr<TrayHost> m_tray;
    Announcer& m_announcer;
    const Clock& m_clock;
    StatusMenuModel::InterfaceNameLookup m_interfaceName;
    Alerts& m_alerts;
    Beeper& m_beeper;
    std::function<void()> m_quit;
    std::function<void()> m_showAbout;
    std::function<bool()> m_applicationIsActive;
    std::function<void()> m_activateApplication;

    // Declared before the menu, which uses it until it is gone.
    ScrollableMenuStyle m_menuStyle;
    QMenu m_menu;
    MenuHeaderView* m_header = nullptr;
    QPointer<QWidgetAction> m_headerItem;
    bool m_isMenuOpen = false;
    std::unique_ptr<QTimer> m_countdownTimer;
    QPointer<ProfileMenuList> m_list;
    std::optional<StatusMenuPlacement> m_placement;
    // openMenu() has brought the menu up to date just before showing it.
    bool m_menuIsPrepared = false;
    // A button was pressed inside the open menu: only then does a release choose anything. The
    // release of the press that opened the menu must not choose what lies under the pointer.
    bool m_pressSeenInMenu = false;
    bool m_announceNextOutcome = false;
    std::optional<Structure> m_builtStructure;
    // The number of the newest user-started request; only its outcome is reported.
    std::uint64_t m_requestGeneration = 0;
    std::vector<std::function<void()>> m_pendingWindowActions;
    bool m_windowActionsAreScheduled = false;
    bool m_highlightSyncIsScheduled = false;

    QString m_accessibilityTitle;
    QString m_accessibilityValue;
    QString m_toolTip;
    // The icon as last handed to the tray, redrawn only when its variant changes.
    StatusMenuModel::Icon m_shownIcon = StatusMenuModel::Icon::problem;
    int m_iconUpdates = 0;

    std::vector<QMetaObject::Connection> m_inputConnections;

    // The menu for trays that draw it themselves.
    StatusDBusMenu m_exportedMenu;
    std::function<void()> m_onTrayAvailabilityChanged;
};

// The application's status item, made from the shell's context: quitting goes through the
// application's quit path.
std::unique_ptr<StatusItem> makeStatusItemController(const StatusItemContext& context);

} // namespace nimbrel
