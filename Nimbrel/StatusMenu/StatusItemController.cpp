#include "Nimbrel/StatusMenu/StatusItemController.h"

#include "Nimbrel/Common/AboutBox.h"
#include "Nimbrel/Common/Alerts.h"
#include "Nimbrel/Common/Announcer.h"
#include "Nimbrel/Common/Beeper.h"
#include "Nimbrel/Common/InterfaceDisplayName.h"
#include "Nimbrel/Common/MotionPreference.h"
#include "Nimbrel/Common/StatusIcon.h"
#include "Nimbrel/Shell/AppSetup.h"
#include "Nimbrel/Shell/ConditioningNotifier.h"
#include "Nimbrel/StatusMenu/AnimationClock.h"
#include "Nimbrel/StatusMenu/MenuHeaderView.h"
#include "Nimbrel/StatusMenu/ProfileMenuList.h"
#include "Nimbrel/StatusMenu/ProfileMenuRowView.h"
#include "NimbrelCore/AppModels/AppPreferences.h"
#include "NimbrelCore/AppModels/ConditioningController.h"
#include "NimbrelCore/AppModels/ShortcutAction.h"
#include "NimbrelCore/AppModels/ShortcutNotification.h"
#include "NimbrelCore/Profiles/Log.h"
#include "NimbrelCore/Profiles/ProfilesController.h"
#include "NimbrelCore/Profiles/TimeLimit.h"
#include "NimbrelCore/Support/Localized.h"

#include <QActionGroup>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace nimbrel {

namespace {

// The countdown in the open menu's header moves once a second.
constexpr int countdownInterval = 1000;

// However little room the screen leaves, the menu shows at least this many profile rows.
constexpr int minimumVisibleRows = 1;

QScreen* screenAt(QPoint point) {
    QScreen* screen = QGuiApplication::screenAt(point);
    return screen ? screen : QGuiApplication::primaryScreen();
}

// The application's windows are brought forward by asking the window manager to activate the
// newest visible one (what the presenting window asked for already, unless focus stealing
// prevention held it back).
void activateApplicationWindows() {
    QWindow* newest = nullptr;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        const Qt::WindowType type = window->type();
        if (window->isVisible() && (type == Qt::Window || type == Qt::Dialog))
            newest = window;
    }
    if (!newest) {
        Log::app().error(QStringLiteral("Could not activate Nimbrel: no window is shown"));
        return;
    }
    newest->raise();
    newest->requestActivate();
}

} // namespace

StatusItemController::StatusItemController(
    ConditioningController& conditioning, ProfilesController& profiles, AppSetup& setup,
    AppPreferences& preferences, ConditioningNotifier& notifier, std::function<void()> showWelcome,
    std::function<void()> showProfiles, std::function<void()> showSettings,
    StatusItemEnvironment environment, QObject* parent)
    : QObject(parent), m_conditioning(conditioning), m_profiles(profiles), m_setup(setup),
      m_showWelcome(std::move(showWelcome)), m_showProfiles(std::move(showProfiles)),
      m_showSettings(std::move(showSettings)), m_preferences(preferences), m_notifier(notifier),
      m_tray(environment.tray ? std::move(environment.tray) : TrayHost::makeSystem()),
      m_announcer(environment.announcer ? *environment.announcer : Announcer::system()),
      m_clock(environment.clock ? *environment.clock : SystemClock::shared()),
      m_interfaceName(environment.interfaceName
                          ? std::move(environment.interfaceName)
                          : [](const QString& name) { return interfaceDisplayName(name); }),
      m_alerts(environment.alerts ? *environment.alerts : Alerts::system()),
      m_beeper(environment.beeper ? *environment.beeper : Beeper::system()),
      m_quit(environment.quit ? std::move(environment.quit) : [] { QCoreApplication::quit(); }),
      m_showAbout(environment.showAbout ? std::move(environment.showAbout) : showAboutBox),
      m_applicationIsActive(
          environment.applicationIsActive
              ? std::move(environment.applicationIsActive)
              : [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }),
      m_activateApplication(environment.activateApplication
                                ? std::move(environment.activateApplication)
                                : activateApplicationWindows) {
    m_menu.setStyle(&m_menuStyle);
    connect(&m_menu, &QMenu::aboutToShow, this, [this] {
        if (!m_menuIsPrepared)
            menuNeedsUpdate();
        menuWillOpen();
    });
    connect(&m_menu, &QMenu::aboutToHide, this, &StatusItemController::menuDidClose);
    // The menu's highlighted item moves with the pointer and the arrow keys.
    connect(&m_menu, &QMenu::hovered, this, &StatusItemController::scheduleRowHighlightSync);
    m_menu.installEventFilter(this);

    const QPointer<StatusItemController> self(this);
    m_tray->setOnActivated([self](QPoint anchor) {
        if (self)
            self->openMenu(anchor);
    });
    m_tray->setOnMenuItemChosen([self](int id) {
        if (self)
            self->chooseExportedItem(id);
    });
    m_tray->setOnMenuAboutToShow([self] {
        // As before our own menu opens: the helper's registration can change behind our back.
        if (self)
            self->m_setup.refresh();
    });
    m_tray->setOnAvailabilityChanged([self] {
        if (!self)
            return;
        // A panel that draws the menu has come: it gets the menu at once.
        self->updateExportedMenu();
        if (self->m_onTrayAvailabilityChanged)
            self->m_onTrayAvailabilityChanged();
    });
    // The exported menu shows the stored time limit, which changes nothing else.
    connect(&m_preferences, &AppPreferences::timeLimitChanged, this,
            &StatusItemController::updateExportedMenu);
    m_accessibilityTitle = localized("Nimbrel");

    // The clicks on the menu's rows reach the filter through the application.
    qApp->installEventFilter(this);

    trackModelInputs();
    updateButton();
    updateExportedMenu();
    // The icon first: the menu's header, with its widgets and fonts, is only needed when the
    // menu opens.
    m_tray->show();

    m_header = new MenuHeaderView(
        environment.motion ? *environment.motion : MotionPreference::system(),
        environment.animationClock ? *environment.animationClock : AnimationClock::system());
    m_header->setOnToggle([self](bool isOn) {
        if (self)
            self->switchToggled(isOn);
    });
}

StatusItemController::~StatusItemController() {
    disarm();
    if (m_headerItem)
        delete m_headerItem; // takes the header with it
    else
        delete m_header;
}

StatusMenuModel StatusItemController::currentModel(StatusMenuModel::Rows rows) const {
    // Every input listed here is also observed by trackModelInputs(). The stored time limit is
    // not an input: it changes nothing that the icon or the menu's rows show.
    return StatusMenuModel(m_conditioning.engineState(), m_conditioning.activity(),
                           m_conditioning.lastError(), m_setup.helperState(), m_profiles.profiles(),
                           m_profiles.library().disabledProfileIDs(),
                           m_preferences.lastUsedProfileID(), m_conditioning.expiresAt(),
                           m_clock.now(), m_interfaceName, QLocale(), rows);
}

void StatusItemController::trackModelInputs() {
    disarm();
    const auto observe = [this](const auto* object, auto signal) {
        m_inputConnections.push_back(
            connect(object, signal, this, &StatusItemController::inputChanged));
    };
    observe(&m_conditioning, &ConditioningController::engineStateChanged);
    observe(&m_conditioning, &ConditioningController::activityChanged);
    observe(&m_conditioning, &ConditioningController::lastErrorChanged);
    observe(&m_conditioning, &ConditioningController::expiresAtChanged);
    observe(&m_setup, &AppSetup::helperStateChanged);
    observe(&m_profiles, &ProfilesController::libraryChanged);
    observe(&m_preferences, &AppPreferences::lastUsedProfileIDChanged);
}

void StatusItemController::disarm() {
    for (const QMetaObject::Connection& connection : m_inputConnections)
        disconnect(connection);
    m_inputConnections.clear();
}

void StatusItemController::inputChanged() {
    // Only the first change after arming counts: the render reads everything afresh, and the
    // observation is armed again only after it, so a burst of changes gives one render.
    disarm();
    QMetaObject::invokeMethod(
        this,
        [this] {
            render();
            trackModelInputs();
            updateButton();
        },
        Qt::QueuedConnection);
}

void StatusItemController::updateButton() {
    const StatusMenuModel model = currentModel(StatusMenuModel::Rows::leftOut);
    // The panel's colour is not the application's palette: the icon carries its own contrast.
    if (m_shownIcon != model.icon || m_iconUpdates == 0) {
        m_tray->setIconName(statusIconName(model.icon));
        m_tray->setIcon(statusIcon(model.icon));
        m_shownIcon = model.icon;
        ++m_iconUpdates;
    }
    m_accessibilityValue = model.accessibilityValue;
    m_toolTip = localized("Nimbrel: %1").arg(model.accessibilityValue);
    m_tray->setToolTip(m_toolTip);
    m_tray->setDescription(m_accessibilityTitle, m_accessibilityValue);
}

void StatusItemController::updateExportedMenu() {
    if (!m_tray->drawsMenu())
        return;
    m_tray->setMenu(m_exportedMenu.layout(currentModel(), m_preferences.timeLimit()));
}

void StatusItemController::render() {
    updateButton();
    updateExportedMenu();
    if (m_isMenuOpen) {
        refreshMenu();
        updateCountdown();
    }
    // The outcome of a user-started change is spoken once, by the render that sees it settled.
    if (m_announceNextOutcome && m_conditioning.activity().isIdle()) {
        m_announceNextOutcome = false;
        announce(currentModel(StatusMenuModel::Rows::leftOut).accessibilityValue);
    }
    Q_EMIT rendered();
}

void StatusItemController::announce(const QString& text) {
    // Linux has no announcement on the application itself: the menu's header speaks for it.
    m_announcer.announce(text, m_header, AnnouncementPriority::high);
}

bool StatusItemController::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (isInOpenMenu(watched))
            m_pressSeenInMenu = true;
        break;
    case QEvent::MouseButtonRelease:
        // The menu opens on the press of a click on the icon, possibly under the pointer: the
        // release of that press chooses nothing, whatever lies under it.
        if (!m_pressSeenInMenu && isInOpenMenu(watched)) {
            event->accept();
            return true;
        }
        break;
    default:
        break;
    }
    if (watched == &m_menu) {
        switch (event->type()) {
        case QEvent::Leave:
        case QEvent::MouseMove:
        case QEvent::KeyPress:
            scheduleRowHighlightSync();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

bool StatusItemController::isInOpenMenu(QObject* object) const {
    if (!m_menu.isVisible() || !object || !object->isWidgetType())
        return false;
    return static_cast<QWidget*>(object)->window() == &m_menu;
}

void StatusItemController::openMenu(QPoint anchor) {
    if (m_menu.isVisible()) {
        m_menu.hide();
        return;
    }
    const QRect icon = m_tray->iconGeometry();
    const QPoint around = icon.isValid() && !icon.isEmpty() ? icon.center() : anchor;
    m_placement = StatusMenuPlacement::beside(icon, anchor, screenAt(around)->availableGeometry());
    // Built for the room beside the icon before it shows, so that its size is known.
    menuNeedsUpdate();
    const QPoint position = m_placement->position(m_menu.sizeHint());
    m_menuIsPrepared = true;
    m_tray->popUp(m_menu, position);
    m_menuIsPrepared = false;
    if (!m_menu.isVisible())
        m_placement.reset();
}

int StatusItemController::menuRoom() const {
    if (m_placement)
        return m_placement->room;
    const QScreen* screen = m_menu.screen() ? m_menu.screen() : QGuiApplication::primaryScreen();
    return screen->availableGeometry().height();
}

const std::vector<QPointer<ProfileMenuRowView>>& StatusItemController::rowViews() const {
    static const std::vector<QPointer<ProfileMenuRowView>> none;
    return m_list ? m_list->rowViews() : none;
}

QWidgetAction& StatusItemController::headerItem() {
    if (!m_headerItem) {
        m_headerItem = new QWidgetAction(this);
        m_headerItem->setDefaultWidget(m_header);
    }
    return *m_headerItem;
}

void StatusItemController::menuNeedsUpdate() {
    // The helper's registration can change behind our back (approval in the system settings).
    m_setup.refresh();
    rebuildMenu();
}

void StatusItemController::menuWillOpen() {
    m_isMenuOpen = true;
    m_pressSeenInMenu = false;
    updateCountdown();
}

void StatusItemController::menuDidClose() {
    m_isMenuOpen = false;
    m_placement.reset();
    updateCountdown();
    // The popup has let go of the pointer and the keyboard: windows may come up now.
    if (!m_pendingWindowActions.empty() && !m_windowActionsAreScheduled) {
        m_windowActionsAreScheduled = true;
        QMetaObject::invokeMethod(this, &StatusItemController::runPendingWindowActions,
                                  Qt::QueuedConnection);
    }
}

StatusItemController::Structure StatusItemController::structureOf(const StatusMenuModel& model) {
    Structure structure{model.helperAction, {}};
    for (const StatusMenuModel::ProfileItem& item : model.profileItems)
        structure.profileIDs.push_back(item.id);
    return structure;
}

void StatusItemController::rebuildMenu() {
    const StatusMenuModel model = currentModel();
    m_builtStructure = structureOf(model);

    // The old items leave the menu now but are deleted later: a rebuild can run while the
    // pointer is over a row, from inside that row's own event. The header's item belongs to the
    // controller and is kept.
    for (QAction* action : m_menu.actions()) {
        m_menu.removeAction(action);
        if (action != m_headerItem && action->parent() == &m_menu)
            action->deleteLater();
    }
    for (QMenu* submenu : m_menu.findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
        submenu->deleteLater();

    m_header->update(model);
    m_menu.addAction(&headerItem());
    if (model.helperAction)
        m_menu.addAction(helperActionItem(*model.helperAction));
    m_menu.addSeparator();
    m_menu.addSection(localized("Profiles"));
    QAction* afterRows = m_menu.addSeparator();
    m_menu.addAction(timeLimitItem(model.rowsAreEnabled));
    QAction* manage = m_menu.addAction(localized("Manage Profiles\u2026"));
    connect(manage, &QAction::triggered, this, &StatusItemController::openProfiles);
    m_menu.addSeparator();
    QAction* settings = m_menu.addAction(localized("Settings\u2026"));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(settings, &QAction::triggered, this, &StatusItemController::openSettings);
    m_menu.addSeparator();
    QAction* about = m_menu.addAction(localized("About Nimbrel"));
    connect(about, &QAction::triggered, this, &StatusItemController::showAbout);
    QAction* quitItem = m_menu.addAction(localized("Quit Nimbrel"));
    quitItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quitItem, &QAction::triggered, this, &StatusItemController::quit);

    // The profile rows: one scrolling list that takes the room the other items leave, so that
    // the menu stays one column beside the icon, its header on top and its fixed items below
    // the rows. Only the rows on screen are made.
    const int rowsRoom = menuRoom() - m_menu.sizeHint().height();
    const int visibleRows = std::max(rowsRoom / ProfileMenuRowView::rowHeight, minimumVisibleRows);
    auto* list = new ProfileMenuList(model.profileItems, model.rowsAreEnabled, visibleRows);
    auto* listItem = new ProfileMenuListAction(list, &m_menu);
    listItem->setEnabled(model.rowsAreEnabled);
    const QPointer<StatusItemController> self(this);
    list->setOnChoose([self](const QUuid& id) {
        if (self)
            self->choose(id);
    });
    // Return on the highlighted row; a click is taken by the row itself.
    const QPointer<ProfileMenuList> shown(list);
    connect(listItem, &QAction::triggered, this, [this, shown] {
        if (const StatusMenuModel::ProfileItem* item = shown ? shown->currentItem() : nullptr)
            chooseProfile(QVariant::fromValue(item->id));
    });
    connect(list, &ProfileMenuList::highlightMayHaveChanged, this,
            &StatusItemController::scheduleRowHighlightSync);
    m_menu.insertAction(afterRows, listItem);
    m_list = list;

    // Rebuilt while open: the menu keeps its place beside the icon at its new size.
    if (m_menu.isVisible() && m_placement) {
        const QSize size = m_menu.sizeHint();
        m_menu.setGeometry(QRect(m_placement->position(size), size));
    }
}

QAction* StatusItemController::helperActionItem(StatusMenuModel::HelperAction helperAction) {
    auto* item = new QAction(&m_menu);
    switch (helperAction) {
    case StatusMenuModel::HelperAction::retry:
        item->setText(localized("Try Again"));
        connect(item, &QAction::triggered, this, &StatusItemController::retry);
        break;
    case StatusMenuModel::HelperAction::setUp:
        item->setText(localized("Set Up Nimbrel\u2026"));
        connect(item, &QAction::triggered, this, &StatusItemController::openWelcome);
        break;
    }
    return item;
}

QAction* StatusItemController::timeLimitItem(bool isEnabled) {
    auto* submenu = new QMenu(localized("Turn Off Automatically"), &m_menu);
    const TimeLimit stored = m_preferences.timeLimit();
    // One of the limits is the stored one: drawn as a choice among them.
    auto* choices = new QActionGroup(submenu);
    choices->setExclusive(true);
    for (const TimeLimit limit : allTimeLimits) {
        QAction* item = submenu->addAction(title(limit));
        choices->addAction(item);
        const std::int64_t tag = rawValue(limit);
        item->setData(QVariant::fromValue(tag));
        item->setCheckable(true);
        item->setChecked(limit == stored);
        connect(item, &QAction::triggered, this, [this, tag] { chooseTimeLimit(tag); });
        if (limit == TimeLimit::never)
            submenu->addSeparator();
    }
    QAction* item = submenu->menuAction();
    item->setEnabled(isEnabled);
    return item;
}

void StatusItemController::refreshMenu() {
    const StatusMenuModel model = currentModel();
    if (!m_builtStructure || *m_builtStructure != structureOf(model)) {
        rebuildMenu();
        return;
    }
    // Same shape: the header and the rows take the new values in place. The items' own enabled
    // flags and the time-limit item keep what the last rebuild gave them.
    m_header->update(model);
    if (m_list)
        m_list->update(model.profileItems, model.rowsAreEnabled);
}

void StatusItemController::updateCountdown() {
    const bool shouldRun = m_isMenuOpen && m_conditioning.expiresAt().has_value();
    if (!shouldRun) {
        m_countdownTimer.reset();
        return;
    }
    if (m_countdownTimer)
        return;
    m_countdownTimer = std::make_unique<QTimer>();
    m_countdownTimer->setInterval(countdownInterval);
    // A tenth of a second either way is fine for a countdown of whole seconds.
    m_countdownTimer->setTimerType(Qt::CoarseTimer);
    // Ticks touch only the header.
    connect(m_countdownTimer.get(), &QTimer::timeout, this,
            [this] { m_header->update(currentModel(StatusMenuModel::Rows::leftOut)); });
    m_countdownTimer->start();
}

void StatusItemController::scheduleRowHighlightSync() {
    if (m_highlightSyncIsScheduled)
        return;
    m_highlightSyncIsScheduled = true;
    const QPointer<StatusItemController> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self)
                return;
            self->m_highlightSyncIsScheduled = false;
            self->syncRowHighlights();
        },
        Qt::QueuedConnection);
}

void StatusItemController::syncRowHighlights() {
    for (const QPointer<ProfileMenuRowView>& row : rowViews()) {
        if (!row)
            continue;
        const bool highlight = row->isHighlighted();
        if (highlight == row->lastHighlight())
            continue;
        row->setLastHighlight(highlight);
        row->applyColors();
        row->update();
    }
}

// ---- actions

void StatusItemController::startRequest(bool notify, Operation operation) {
    m_announceNextOutcome = true;
    perform(m_conditioning.activeProfileID(), notify, std::move(operation));
}

QCoro::Task<> StatusItemController::perform(std::optional<QUuid> previousProfileID, bool notify,
                                            Operation operation) {
    const std::uint64_t generation = ++m_requestGeneration;
    const QPointer<StatusItemController> self(this);
    ConditioningController& conditioning = m_conditioning;
    co_await operation(conditioning);
    if (!self)
        co_return;
    // An older request was overtaken: what it left in the controller belongs to another request.
    // While the controller is still changing, the newest outcome is not known yet either; the
    // icon, the menu and the announcement will show it.
    if (generation != self->m_requestGeneration || !conditioning.activity().isIdle())
        co_return;
    if (const std::optional<ConditioningFailure>& failure = conditioning.lastError()) {
        self->m_announceNextOutcome = false;
        self->showFailureAlert(*failure);
        co_return;
    }
    if (!notify)
        co_return;
    const ProfilesController& profiles = self->m_profiles;
    const std::optional<ShortcutNotification> notice = ShortcutNotification::make(
        conditioning.engineState(), conditioning.expiresAt(), previousProfileID,
        [&profiles](const QUuid& id) -> std::optional<QString> {
            if (const std::optional<Profile> profile = profiles.profile(id))
                return profile->name;
            return std::nullopt;
        });
    if (notice)
        self->m_notifier.notify(*notice);
}

void StatusItemController::activate(const Profile& profile, bool notify) {
    const std::optional<std::int64_t> limit = seconds(m_preferences.timeLimit());
    if (limit)
        m_notifier.requestAuthorization();
    startRequest(notify, [profile, limit](ConditioningController& conditioning) {
        return conditioning.activate(profile, limit);
    });
}

void StatusItemController::choose(const QUuid& profileID) {
    const std::optional<Profile> profile = m_profiles.profile(profileID);
    if (!profile)
        return;
    if (m_conditioning.activeProfileID() == profileID) {
        startRequest(
            false, [](ConditioningController& conditioning) { return conditioning.deactivate(); });
        return;
    }
    activate(*profile, false);
}

void StatusItemController::chooseProfile(const QVariant& representedObject) {
    if (representedObject.metaType() != QMetaType::fromType<QUuid>())
        return;
    choose(representedObject.value<QUuid>());
}

void StatusItemController::chooseTimeLimit(std::int64_t tag) {
    const std::optional<TimeLimit> limit = timeLimitFromRawValue(tag);
    if (!limit)
        return;
    m_preferences.setTimeLimit(*limit);
    const std::optional<std::int64_t> limitSeconds = seconds(*limit);
    if (limitSeconds)
        m_notifier.requestAuthorization();
    const std::optional<QUuid> active = m_conditioning.activeProfileID();
    if (!active)
        return; // applies to the next activation
    const std::optional<Profile> profile = m_profiles.profile(*active);
    if (!profile)
        return;
    startRequest(false, [limitSeconds, profile = *profile](ConditioningController& conditioning) {
        return conditioning.changeTimeLimit(limitSeconds, profile);
    });
}

void StatusItemController::switchToggled(bool isOn) {
    if (!isOn) {
        startRequest(
            false, [](ConditioningController& conditioning) { return conditioning.deactivate(); });
        return;
    }
    const std::optional<Profile> profile =
        StatusMenuModel::profileForSwitch(m_preferences.lastUsedProfileID(), m_profiles.profiles(),
                                          m_profiles.library().disabledProfileIDs());
    if (profile)
        activate(*profile, false);
}

void StatusItemController::hotKeyPressed() {
    const ShortcutAction action = ShortcutAction::forModel(currentModel());
    if (const auto* turnOn = action.as<ShortcutAction::TurnOn>()) {
        const std::optional<Profile> profile = m_profiles.profile(turnOn->profileID);
        if (!profile) {
            m_beeper.beep();
            return;
        }
        activate(*profile, true);
    } else if (action.as<ShortcutAction::TurnOff>()) {
        startRequest(
            true, [](ConditioningController& conditioning) { return conditioning.deactivate(); });
    } else {
        m_beeper.beep();
    }
}

void StatusItemController::chooseExportedItem(int id) {
    using Action = StatusDBusMenu::Choice::Action;
    const std::optional<StatusDBusMenu::Choice> choice = m_exportedMenu.choice(id);
    if (!choice)
        return;
    switch (choice->action) {
    case Action::turnOn:
        switchToggled(true);
        break;
    case Action::turnOff:
        switchToggled(false);
        break;
    case Action::setUp:
        openWelcome();
        break;
    case Action::retry:
        retry();
        break;
    case Action::chooseProfile:
        choose(choice->profileID);
        break;
    case Action::chooseTimeLimit:
        chooseTimeLimit(choice->timeLimit);
        break;
    case Action::manageProfiles:
        openProfiles();
        break;
    case Action::settings:
        openSettings();
        break;
    case Action::about:
        showAbout();
        break;
    case Action::quit:
        quit();
        break;
    }
}

void StatusItemController::showFailureAlert(const ConditioningFailure& failure) {
    Alert alert{failure.title(), failure.recoverySuggestion(), {}};
    const bool unreachable = failure.as<ConditioningFailure::HelperUnavailable>() != nullptr;
    // A helper that does not answer is set up again from the welcome window's set-up, as the
    // menu's "Set Up Nimbrel…" does.
    if (unreachable)
        alert.buttons = {{localized("Set Up Nimbrel\u2026")}, {localized("OK")}};
    // No window to be modal to: the menu has closed. The alert is brought to the front.
    const QPointer<StatusItemController> self(this);
    m_alerts.presentSheet(nullptr, alert, [self, unreachable](int button) {
        if (self && unreachable && button == 0)
            self->openWelcome();
    });
    activateApplication();
}

void StatusItemController::openWindow(const std::function<void()>& show) {
    runOnceMenuIsClosed([this, show] {
        show();
        if (!m_applicationIsActive())
            activateApplication();
    });
}

void StatusItemController::runOnceMenuIsClosed(std::function<void()> action) {
    m_pendingWindowActions.push_back(std::move(action));
    // Never while the popup holds the pointer and keyboard: the menu's closing would take the
    // new window's focus away. An open menu runs them when it closes.
    if (m_menu.isVisible() || m_windowActionsAreScheduled)
        return;
    m_windowActionsAreScheduled = true;
    QMetaObject::invokeMethod(this, &StatusItemController::runPendingWindowActions,
                              Qt::QueuedConnection);
}

void StatusItemController::runPendingWindowActions() {
    m_windowActionsAreScheduled = false;
    if (m_menu.isVisible())
        return; // the menu opened again meanwhile: its closing runs them
    const auto actions = std::exchange(m_pendingWindowActions, {});
    for (const std::function<void()>& action : actions)
        action();
}

void StatusItemController::activateApplication() {
    m_activateApplication();
}

void StatusItemController::openWelcome() {
    openWindow(m_showWelcome);
}

void StatusItemController::openProfiles() {
    openWindow(m_showProfiles);
}

void StatusItemController::openSettings() {
    openWindow(m_showSettings);
}

void StatusItemController::retry() {
    m_conditioning.refresh();
}

void StatusItemController::showAbout() {
    // The about box brings itself forward.
    runOnceMenuIsClosed([this] { m_showAbout(); });
}

void StatusItemController::quit() {
    m_quit();
}

std::unique_ptr<StatusItem> makeStatusItemController(const StatusItemContext& context) {
    StatusItemEnvironment environment;
    environment.quit = context.quit;
    return std::make_unique<StatusItemController>(
        context.conditioning, context.profiles, context.setup, context.preferences,
        context.notifier, context.showWelcome, context.showProfiles, context.showSettings,
        std::move(environment));
}

} // namespace nimbrel
