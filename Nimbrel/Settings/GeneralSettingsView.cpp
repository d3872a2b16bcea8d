#include "Nimbrel/Settings/GeneralSettingsView.h"

#include "Nimbrel/Common/Alerts.h"
#include "Nimbrel/Common/ObservationLoop.h"
#include "Nimbrel/HotKey/GlobalHotKey.h"
#include "Nimbrel/Settings/SettingsStyle.h"
#include "Nimbrel/Settings/ShortcutRecorderButton.h"
#include "Nimbrel/Shell/AppSetup.h"
#include "Nimbrel/Shell/AppUpdates.h"
#include "NimbrelCore/AppModels/AppPreferences.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace nimbrel {

namespace {

// The width at which the notes under "Launch at login" wrap.
constexpr int loginNoteWidth = 300;

// A column of items stacked with `spacing` between them, without margins of its own.
QVBoxLayout* column(int spacing) {
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// `widget` moved right by the checkbox title inset.
QLayout* inset(QWidget* widget) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(settingsStyle::checkboxTitleInset, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(widget);
    return layout;
}

} // namespace

GeneralSettingsView::GeneralSettingsView(AppPreferences& preferences, AppSetup& setup,
                                         AppUpdates& updates,
                                         std::function<void()> requestNotifications,
                                         GeneralSettingsServices services, QWidget* parent)
    : QWidget(parent), m_preferences(preferences), m_setup(setup), m_updates(updates),
      m_requestNotifications(std::move(requestNotifications)), m_services(services),
      m_hotKey(services.hotKey ? *services.hotKey : GlobalHotKey::shared()),
      m_alerts(services.alerts ? *services.alerts : Alerts::system()) {
    build();
    m_observation = std::make_unique<ObservationLoop>([this] { render(); });
    m_observation->track();
    connect(&m_hotKey, &GlobalHotKey::shortcutRefused, this,
            [this](const GlobalShortcut& shortcut) { refusedLater(shortcut); });
    connect(&m_hotKey, &GlobalHotKey::shortcutConfirmed, this,
            [this](const GlobalShortcut& shortcut) {
                if (m_unconfirmed && m_unconfirmed->shortcut == shortcut)
                    m_unconfirmed.reset();
            });
    // The user's own change in the desktop's settings is what is saved now.
    connect(&m_hotKey, &GlobalHotKey::desktopChangedShortcut, this,
            [this] { m_unconfirmed.reset(); });
}

GeneralSettingsView::~GeneralSettingsView() = default;

void GeneralSettingsView::build() {
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(settingsStyle::groupSpacing);
    int row = 0;
    auto addRow = [&](const QString& title, QLayout* content, QWidget* buddy) {
        auto* label = new QLabel(title);
        label->setAlignment(Qt::AlignRight | Qt::AlignTop);
        label->setBuddy(buddy);
        grid->addWidget(label, row, 0, Qt::AlignRight | Qt::AlignTop);
        grid->addLayout(content, row, 1, Qt::AlignLeft | Qt::AlignTop);
        ++row;
    };

    // Startup: the checkbox, and under it the approval note or the last failure.
    m_launchAtLogin = new QCheckBox(tr("Launch at login"));
    m_loginNote = settingsStyle::note();
    // A wrapping label is only as tall as the layout thinks when its width is known in advance.
    m_loginNote->setFixedWidth(loginNoteWidth);
    auto* startup = column(settingsStyle::itemSpacing);
    startup->addWidget(m_launchAtLogin);
    startup->addLayout(inset(m_loginNote));
    addRow(tr("Startup:"), startup, m_launchAtLogin);

    m_confirmQuit = new QCheckBox(tr("Ask before quitting while conditioning is on"));
    auto* quitting = column(0);
    quitting->addWidget(m_confirmQuit);
    addRow(tr("Quitting:"), quitting, m_confirmQuit);

    m_recorder = new ShortcutRecorderButton(&m_hotKey, m_services.announcer, m_services.beeper);
    m_recorder->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* shortcut = column(settingsStyle::itemSpacing);
    shortcut->addWidget(m_recorder, 0, Qt::AlignLeft);
    // Shown only while the saved shortcut cannot work: the session allows none, or the desktop
    // declined it or failed to set it.
    m_shortcutNote = settingsStyle::note();
    m_shortcutNote->setFixedWidth(loginNoteWidth);
    m_shortcutNote->setVisible(false);
    shortcut->addWidget(m_shortcutNote);
    auto* caption =
        settingsStyle::note(tr("Turns on the last used profile, or turns conditioning off."));
    // One line: it sets the column's width rather than wrapping inside it.
    caption->setWordWrap(false);
    shortcut->addWidget(caption);
    addRow(tr("Shortcut:"), shortcut, m_recorder);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    divider->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    grid->addWidget(divider, row++, 0, 1, 2);

    m_automaticChecks = new QCheckBox(tr("Automatically check for updates:"));
    m_interval = new QComboBox;
    m_interval->setAccessibleName(tr("Update check frequency"));
    m_interval->setToolTip(tr("Check frequency"));
    m_interval->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    for (UpdateCheckInterval interval : allUpdateCheckIntervals)
        m_interval->addItem(updateCheckIntervalTitle(interval), int(interval));
    m_checkNow = new QPushButton(tr("Check Now"));
    auto* checks = new QHBoxLayout;
    checks->setContentsMargins(0, 0, 0, 0);
    checks->setSpacing(8);
    checks->addWidget(m_automaticChecks);
    checks->addWidget(m_interval);
    checks->addStretch(1);
    auto* updates = column(settingsStyle::itemSpacing + 4);
    updates->addLayout(checks);
    auto* checkNowRow = new QHBoxLayout;
    checkNowRow->setContentsMargins(settingsStyle::checkboxTitleInset, 0, 0, 0);
    checkNowRow->addWidget(m_checkNow);
    checkNowRow->addStretch(1);
    updates->addLayout(checkNowRow);
    addRow(tr("Updates:"), updates, m_automaticChecks);

    // The grid keeps its own size; the pane around it may be wider.
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(32, 24, 32, 24);
    // The window sizes the pane; a pane that does not show must not hold the window open.
    outer->setSizeConstraint(QLayout::SetNoConstraint);
    outer->addStretch(1);
    outer->addLayout(grid);
    outer->addStretch(1);

    // Writes happen only on the user's own changes (clicked, activated), never when a render
    // sets a control, so a model's change cannot come back to it.
    connect(m_launchAtLogin, &QCheckBox::clicked, this,
            [this](bool checked) { changeLaunchAtLogin(checked); });
    connect(m_confirmQuit, &QCheckBox::clicked, this, [this](bool checked) {
        m_preferences.setConfirmsQuitWhileConditioning(checked);
        m_observation->scheduleRerun();
    });
    connect(m_automaticChecks, &QCheckBox::clicked, this, [this](bool checked) {
        m_updates.setAutomaticallyChecksForUpdates(checked);
        m_observation->scheduleRerun();
    });
    connect(m_interval, &QComboBox::activated, this, [this](int index) {
        m_updates.setCheckInterval(UpdateCheckInterval(m_interval->itemData(index).toInt()));
        m_observation->scheduleRerun();
    });
    connect(m_checkNow, &QPushButton::clicked, this, [this] { m_updates.checkForUpdates(); });
    m_recorder->setOnChange(
        [this](const std::optional<GlobalShortcut>& recorded) { applyShortcut(recorded); });
}

void GeneralSettingsView::render() {
    observe(m_setup, &AppSetup::launchAtLoginChanged);
    m_launchAtLogin->setChecked(m_setup.launchAtLogin());
    observe(m_setup, &AppSetup::launchAtLoginNeedsApprovalChanged);
    observe(*this, &GeneralSettingsView::viewStateChanged);
    if (m_setup.launchAtLoginNeedsApproval())
        m_loginNote->setText(
            tr("Allow Nimbrel in Startup Applications to finish turning this on."));
    else if (m_loginError)
        m_loginNote->setText(*m_loginError);
    m_loginNote->setVisible(m_setup.launchAtLoginNeedsApproval() || m_loginError.has_value());

    observe(m_preferences, &AppPreferences::confirmsQuitWhileConditioningChanged);
    m_confirmQuit->setChecked(m_preferences.confirmsQuitWhileConditioning());

    observe(m_preferences, &AppPreferences::toggleShortcutChanged);
    m_recorder->setShortcut(m_preferences.toggleShortcut());
    // The saved shortcut stays on the recorder, to be changed or cleared, but the note says
    // that it does nothing in this session, and why.
    observe(m_hotKey, &GlobalHotKey::availabilityChanged);
    const std::optional<QString> note =
        shortcutNote(m_hotKey.availability(), m_preferences.toggleShortcut(),
                     [this](std::int64_t keyCode) { return m_hotKey.layoutCharacter(keyCode); });
    if (note)
        m_shortcutNote->setText(*note);
    m_shortcutNote->setVisible(note.has_value());

    observe(m_updates, &AppUpdates::settingsChanged);
    const bool checks = m_updates.automaticallyChecksForUpdates();
    m_automaticChecks->setChecked(checks);
    const QSignalBlocker blocker(m_interval);
    m_interval->setCurrentIndex(m_interval->findData(int(m_updates.checkInterval())));
    m_interval->setEnabled(checks);
}

void GeneralSettingsView::changeLaunchAtLogin(bool enabled) {
    setLoginError(std::nullopt);
    const auto result = m_setup.setLaunchAtLogin(enabled);
    if (!result)
        setLoginError(result.error().localizedDescription);
    // The checkbox shows what the system reports, also when nothing changed.
    m_observation->scheduleRerun();
}

void GeneralSettingsView::setLoginError(std::optional<QString> error) {
    if (error == m_loginError)
        return;
    m_loginError = std::move(error);
    Q_EMIT viewStateChanged();
}

void GeneralSettingsView::applyShortcut(const std::optional<GlobalShortcut>& shortcut) {
    const std::optional<GlobalShortcut> previous = m_preferences.toggleShortcut();
    m_unconfirmed.reset();
    // The old registration ends; the new shortcut is registered unless the hot key is paused.
    m_hotKey.setShortcut(shortcut);
    if (!shortcut) {
        m_preferences.setToggleShortcut(std::nullopt);
        return;
    }
    if (!m_hotKey.isSuspended() && !m_hotKey.shortcut()) {
        // Refused: the saved shortcut goes back (and is dropped for this run when it is refused
        // as well); the preference keeps it either way.
        const ShortcutRefusal reason = m_hotKey.availability() == HotKeyAvailability::unavailable
                                           ? ShortcutRefusal::sessionAllowsNone
                                           : ShortcutRefusal::taken;
        m_hotKey.setShortcut(m_preferences.toggleShortcut());
        setRefusedShortcut(shortcut, reason);
        return;
    }
    m_preferences.setToggleShortcut(shortcut);
    // A desktop that answers later may still refuse it; one that answered at once has set it.
    m_unconfirmed = UnconfirmedShortcut{*shortcut, previous};
    if (m_requestNotifications)
        m_requestNotifications();
}

void GeneralSettingsView::refusedLater(const GlobalShortcut& shortcut) {
    // Only the answer to a shortcut saved here undoes the saving; the hot key has logged and
    // dropped any other refused one.
    if (!m_unconfirmed || m_unconfirmed->shortcut != shortcut)
        return;
    const std::optional<GlobalShortcut> previous = m_unconfirmed->previous;
    m_unconfirmed.reset();
    // As a refusal at once: the saved shortcut goes back, registered again (and dropped for this
    // run when that is refused as well).
    m_preferences.setToggleShortcut(previous);
    m_hotKey.setShortcut(previous);
    setRefusedShortcut(shortcut, ShortcutRefusal::taken);
}

void GeneralSettingsView::setRefusedShortcut(std::optional<GlobalShortcut> shortcut,
                                             ShortcutRefusal reason) {
    if (shortcut == m_refusedShortcut)
        return;
    m_refusedShortcut = std::move(shortcut);
    Q_EMIT viewStateChanged();
    if (!m_refusedShortcut)
        return;
    Alert alert;
    alert.messageText = tr("Shortcut unavailable");
    alert.informativeText = refusalMessage(
        m_refusedShortcut,
        [this](std::int64_t keyCode) { return m_hotKey.layoutCharacter(keyCode); }, reason);
    alert.buttons = {{tr("OK")}};
    QPointer<GeneralSettingsView> self(this);
    // However the alert goes away, the refusal is over.
    m_alerts.presentSheet(window(), alert, [self](int) {
        if (self)
            self->setRefusedShortcut(std::nullopt);
    });
}

QString GeneralSettingsView::refusalMessage(const std::optional<GlobalShortcut>& shortcut,
                                            const GlobalShortcut::CharacterLookup& character,
                                            ShortcutRefusal reason) {
    if (!shortcut)
        return {};
    switch (reason) {
    case ShortcutRefusal::sessionAllowsNone:
        return tr("This desktop session lets no application set a global shortcut, so %1 "
                  "can\u2019t "
                  "be used here.")
            .arg(shortcut->displayString(character));
    case ShortcutRefusal::taken:
        break;
    }
    return tr("%1 is already used by the desktop or another app. Try a different combination.")
        .arg(shortcut->displayString(character));
}

std::optional<QString>
GeneralSettingsView::shortcutNote(HotKeyAvailability availability,
                                  const std::optional<GlobalShortcut>& saved,
                                  const GlobalShortcut::CharacterLookup& character) {
    switch (availability) {
    case HotKeyAvailability::checking:
    case HotKeyAvailability::available:
        return std::nullopt;
    case HotKeyAvailability::unavailable:
        if (!saved)
            return tr("This desktop session lets no application set a global shortcut.");
        return tr("This desktop session lets no application set a global shortcut, so %1 does "
                  "nothing here. It is kept for sessions that allow one.")
            .arg(saved->displayString(character));
    case HotKeyAvailability::declined:
        // The desktop said no to one shortcut; without a saved one there is nothing to say.
        if (!saved)
            return std::nullopt;
        return tr("The desktop declined %1, so it does nothing now. Record it again to ask once "
                  "more.")
            .arg(saved->displayString(character));
    case HotKeyAvailability::failed:
        if (!saved)
            return std::nullopt;
        return tr("The desktop\u2019s shortcut service failed, so %1 does nothing now. Record it "
                  "again to try once more.")
            .arg(saved->displayString(character));
    case HotKeyAvailability::interrupted:
        // Nothing needs doing: the shortcut is set again as soon as the service is back.
        if (!saved)
            return std::nullopt;
        return tr("The desktop\u2019s shortcut service has stopped, so %1 does nothing now. It "
                  "is set again when the service is back.")
            .arg(saved->displayString(character));
    }
    return std::nullopt;
}

} // namespace nimbrel
