#include "Nimbrel/StatusMenu/StatusItemController.h"

#include "Nimbrel/Common/Announcer.h"
#include "Nimbrel/Common/InterfaceDisplayName.h"
#include "Nimbrel/Common/MotionPreference.h"
#include "Nimbrel/Common/StatusIcon.h"
#include "Nimbrel/Shell/AppSetup.h"
#include "Nimbrel/Shell/ConditioningNotifier.h"
#include "Nimbrel/StatusMenu/AnimationClock.h"
#include "Nimbrel/StatusMenu/MenuHeaderView.h"
#include "Nimbrel/StatusMenu/ProfileMenuRowView.h"
#include "NimbrelCore/AppModels/AppPreferences.h"
#include "NimbrelCore/AppModels/ConditioningController.h"
#include "NimbrelCore/Profiles/ProfilesController.h"
#include "NimbrelCore/Support/Localized.h"

#include <QApplication>
#include <QEvent>

namespace nimbrel {

namespace {

// The countdown in the open menu's header moves once a second.
constexpr int countdownInterval = 1000;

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
                          : [](const QString& name) { return interfaceDisplayName(name); }) {
    m_header = new MenuHeaderView(
        environment.motion ? *environment.motion : MotionPreference::system(),
        environment.animationClock ? *environment.animationClock : AnimationClock::system());

    connect(&m_menu, &QMenu::aboutToShow, this, [this] {
        menuNeedsUpdate();
        menuWillOpen();
    });
    connect(&m_menu, &QMenu::aboutToHide, this, &StatusItemController::menuDidClose);

    const QPointer<StatusItemController> self(this);
    m_header->setOnToggle([self](bool isOn) {
        if (self)
            self->switchToggled(isOn);
    });

    m_tray->setOnActivated([self](QPoint anchor) {
        if (self)
            self->openMenu(anchor);
    });
    m_accessibilityTitle = localized("Nimbrel");

    // The icon follows the desktop's text colour when the palette changes.
    qApp->installEventFilter(this);

    trackModelInputs();
    updateButton();
    m_tray->show();
}

StatusItemController::~StatusItemController() {
    disarm();
    if (m_headerItem)
        delete m_headerItem; // takes the header with it
    else
        delete m_header;
}

StatusMenuModel StatusItemController::currentModel() const {
    // Every input listed here is also observed by trackModelInputs(). The stored time limit is
    // not an input: it changes nothing that the icon or the menu's rows show.
    return StatusMenuModel(m_conditioning.engineState(), m_conditioning.activity(),
                           m_conditioning.lastError(), m_setup.helperState(), m_profiles.profiles(),
                           m_profiles.library().disabledProfileIDs(),
                           m_preferences.lastUsedProfileID(), m_conditioning.expiresAt(),
                           m_clock.now(), m_interfaceName);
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
    const StatusMenuModel model = currentModel();
    // A tray does not tint template images: the icon takes the desktop's text colour.
    const QColor color = QApplication::palette().color(QPalette::WindowText);
    if (m_shownIcon != model.icon || m_shownColor != color || m_iconUpdates == 0) {
        m_tray->setIcon(statusIcon(model.icon, color));
        m_shownIcon = model.icon;
        m_shownColor = color;
        ++m_iconUpdates;
    }
    m_accessibilityValue = model.accessibilityValue;
    m_toolTip = localized("Nimbrel: %1").arg(model.accessibilityValue);
    m_tray->setToolTip(m_toolTip);
}

void StatusItemController::render() {
    updateButton();
    if (m_isMenuOpen) {
        refreshMenu();
        updateCountdown();
    }
    // The outcome of a user-started change is spoken once, by the render that sees it settled.
    if (m_announceNextOutcome && m_conditioning.activity().isIdle()) {
        m_announceNextOutcome = false;
        announce(currentModel().accessibilityValue);
    }
    Q_EMIT rendered();
}

void StatusItemController::announce(const QString& text) {
    // Linux has no announcement on the application itself: the menu's header speaks for it.
    m_announcer.announce(text, m_header, AnnouncementPriority::high);
}

bool StatusItemController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        updateButton();
    return QObject::eventFilter(watched, event);
}

void StatusItemController::openMenu(QPoint anchor) {
    if (m_menu.isVisible()) {
        m_menu.hide();
        return;
    }
    m_tray->popUp(m_menu, anchor);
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
    updateCountdown();
}

void StatusItemController::menuDidClose() {
    m_isMenuOpen = false;
    updateCountdown();
}

void StatusItemController::rebuildMenu() {
    const StatusMenuModel model = currentModel();
    Structure structure{model.helperAction, {}};
    for (const StatusMenuModel::ProfileItem& item : model.profileItems)
        structure.profileIDs.push_back(item.id);
    m_builtStructure = structure;

    // The header's item belongs to the controller and survives the clearing.
    m_menu.removeAction(&headerItem());
    m_menu.clear();
    m_header->update(model);
    m_menu.addAction(&headerItem());
    m_menu.addSeparator();
    m_menu.addSection(localized("Profiles"));
    m_rowViews.clear();
    for (const StatusMenuModel::ProfileItem& item : model.profileItems) {
        auto* row = new ProfileMenuRowView(item, model.rowsAreEnabled);
        auto* action = new ProfileMenuRowAction(row, &m_menu);
        action->setEnabled(model.rowsAreEnabled);
        m_rowViews.emplace_back(row);
        m_menu.addAction(action);
    }
}

void StatusItemController::refreshMenu() {
    const StatusMenuModel model = currentModel();
    Structure structure{model.helperAction, {}};
    for (const StatusMenuModel::ProfileItem& item : model.profileItems)
        structure.profileIDs.push_back(item.id);
    if (!m_builtStructure || *m_builtStructure != structure) {
        rebuildMenu();
        return;
    }
    // Same shape: the header and the rows take the new values in place.
    m_header->update(model);
    for (std::size_t i = 0; i < m_rowViews.size() && i < model.profileItems.size(); ++i) {
        if (m_rowViews[i])
            m_rowViews[i]->update(model.profileItems[i], model.rowsAreEnabled);
    }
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
    connect(m_countdownTimer.get(), &QTimer::timeout, this,
            [this] { m_header->update(currentModel()); });
    m_countdownTimer->start();
}

void StatusItemController::switchToggled(bool) {
    // Turning conditioning on or off from the switch belongs to the menu's actions, which are
    // not part of this controller yet; the next model update puts the switch back.
}

void StatusItemController::hotKeyPressed() {
    // The toggle shortcut acts through the menu's actions, which are not part of this
    // controller yet.
}

} // namespace nimbrel
