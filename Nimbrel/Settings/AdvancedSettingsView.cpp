/*
 * Builds the settings pane that shows the helper's state and copies a diagnostics report to the
 * clipboard. render(), run by the observation loop, brings the widgets in line with the app's
 * models and with m_copyState; setCopyState() emits the signal that render() observes. A click on
 * the copy button takes a snapshot of the models at once, then a coroutine gathers the logs and
 * helper details, writes the clipboard and returns the state to idle after a pause. A generation
 * number keeps an older copy from ending a newer one's message.
 */
#include "Nimbrel/Settings/AdvancedSettingsView.h"

#include "Nimbrel/Common/Announcer.h"
#include "Nimbrel/Common/Colors.h"
#include "Nimbrel/Common/MotionPreference.h"
#include "Nimbrel/Common/ObservationLoop.h"
#include "Nimbrel/Common/ProgressSpinner.h"
#include "Nimbrel/Common/SystemSettingsOpener.h"
#include "Nimbrel/Settings/NetworkAddressMask.h"
#include "Nimbrel/Settings/SettingsStyle.h"
#include "Nimbrel/Shell/AppSetup.h"
#include "Nimbrel/Shell/HelperMaintenance.h"
#include "NimbrelCore/AppModels/ConditioningController.h"
#include "NimbrelCore/AppModels/Diagnostics.h"
#include "NimbrelCore/AppModels/ResumeOnce.h"
#include "NimbrelCore/Conditioning/EmbeddedInfo.h"
#include "NimbrelCore/Profiles/Log.h"
#include "NimbrelCore/Profiles/ProfilesController.h"
#include "Platform/BootTimeTimer.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QUuid>
#include <QVBoxLayout>

#include <thread>

namespace nimbrel {

namespace {

// The locale's own time of day with seconds: its short time format, with seconds added after
// the minutes when that format has none.
QString timeOfDayFormat(const QLocale& locale) {
    QString format = locale.timeFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1Char('s'))) {
        // For example, h:mm AP becomes h:mm:ss AP, since the insertion goes right after the two
        // minute letters. A format without mm is replaced as a whole by a 24-hour one.
        const qsizetype minutes = format.indexOf(QLatin1String("mm"));
        if (minutes >= 0)
            format.insert(minutes + 2, QLatin1String(":ss"));
        else
            format = QStringLiteral("HH:mm:ss");
    }
    return format;
}

// Runs `read` on a thread of its own and continues on the calling thread with its lines.
QCoro::Task<QStringList> readOffTheMainThread(std::function<QStringList()> read) {
    auto outcome = std::make_shared<ResumeOnce<QStringList>>();
    // The thread is detached and nothing joins it, so it and the coroutine share ownership of the
    // outcome; whichever finishes last frees it.
    std::thread([outcome, read = std::move(read)] { outcome->resume(read()); }).detach();
    co_return co_await outcome->wait();
}

} // namespace

// What the report says about the app's models, copied so that later changes cannot mix into it
// while the logs are read. engineState is empty while the engine's state is unknown.
struct AdvancedSettingsView::Snapshot {
    QString appVersion;
    HelperInstallState helperState = HelperInstallState::notRegistered;
    std::optional<EngineState> engineState;
    std::optional<Date> expiresAt;
    std::optional<ConditioningFailure> lastError;
    QHash<QUuid, QString> profileNames;
};

AdvancedSettingsView::AdvancedSettingsView(AppSetup& setup, ConditioningController& conditioning,
                                           ProfilesController& profiles,
                                           HelperMaintenance& maintenance,
                                           std::function<void()> showWelcome,
                                           AdvancedSettingsServices services, QWidget* parent)
    : QWidget(parent), m_setup(setup), m_conditioning(conditioning), m_profiles(profiles),
      m_maintenance(maintenance), m_showWelcome(std::move(showWelcome)),
      m_services(std::move(services)) {
    // Services the caller left empty get their defaults here. This has to come before build(),
    // which dereferences the motion preference for the spinner.
    if (!m_services.announcer)
        m_services.announcer = &Announcer::system();
    if (!m_services.systemSettings)
        m_services.systemSettings = &SystemSettingsOpener::system();
    if (!m_services.motion)
        m_services.motion = &MotionPreference::system();
    if (!m_services.clock)
        m_services.clock = std::make_shared<BootTimeClock>();
    if (!m_services.readAppLog) {
        // This runs on the reading thread and may outlast the view, so it captures nothing from
        // it.
        m_services.readAppLog = [] {
            return collectAppLog(LogStore::shared(), QDateTime::currentDateTimeUtc());
        };
    }
    if (!m_services.appVersion) {
        m_services.appVersion = [] {
            return versionText(EmbeddedInfo::read(QStringLiteral("/proc/self/exe")));
        };
    }
    if (!m_services.osVersion)
        m_services.osVersion = [] { return Diagnostics::operatingSystemVersion(); };
    build();
    // render() writes to the widgets build() creates, so the loop starts after it.
    m_observation = std::make_unique<ObservationLoop>([this] { render(); });
    m_observation->track();
}

AdvancedSettingsView::~AdvancedSettingsView() = default;

void AdvancedSettingsView::build() {
    // The labels, buttons and layouts below are made without a parent; they get one, and with it
    // an owner, when their layout joins this grid.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(0);
    // The window sizes the pane; a pane that does not show must not hold the window open.
    grid->setSizeConstraint(QLayout::SetNoConstraint);

    auto rowLabel = [](const QString& text) {
        auto* label = new QLabel(text);
        label->setAlignment(Qt::AlignRight | Qt::AlignTop);
        return label;
    };

    // Helper: its state, then the ways to set it up.
    auto* helperColumn = new QVBoxLayout;
    helperColumn->setSpacing(6);
    m_helperStatus = new QLabel;
    m_helperStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    helperColumn->addWidget(m_helperStatus);
    auto* helperButtons = new QHBoxLayout;
    m_setUp = new QPushButton(tr("Set Up\u2026"));
    m_loginItems = new QPushButton(tr("Open Startup Applications\u2026"));
    helperButtons->addWidget(m_setUp);
    helperButtons->addWidget(m_loginItems);
    helperButtons->addStretch(1);
    helperColumn->addLayout(helperButtons);
    const QString helperTitle = tr("Helper:");
    auto* helperLabel = rowLabel(helperTitle);
    helperLabel->setBuddy(m_setUp);
    m_helperStatus->setAccessibleName(helperTitle);
    grid->addWidget(helperLabel, 0, 0);
    grid->addLayout(helperColumn, 0, 1);

    // Extra space above the diagnostics row.
    grid->setRowMinimumHeight(1, settingsStyle::groupSpacing + 8);

    // Diagnostics: the button with its state, then what it copies.
    auto* diagnosticsColumn = new QVBoxLayout;
    diagnosticsColumn->setSpacing(6);
    // A widget and not a bare layout, because only a widget can carry an accessible name.
    auto* copyRow = new QWidget;
    copyRow->setAccessibleName(tr("Diagnostics"));
    auto* copyLayout = new QHBoxLayout(copyRow);
    copyLayout->setContentsMargins(0, 0, 0, 0);
    copyLayout->setSpacing(8);
    m_copy = new QPushButton(tr("Copy Diagnostics"));
    m_spinner = new ProgressSpinner(*m_services.motion);
    m_copyStateLabel = new QLabel;
    colors::setTextColor(m_copyStateLabel, colors::secondaryLabel(palette()));
    copyLayout->addWidget(m_copy);
    copyLayout->addWidget(m_spinner);
    copyLayout->addWidget(m_copyStateLabel);
    copyLayout->addStretch(1);
    diagnosticsColumn->addWidget(copyRow);
    auto* caption = settingsStyle::note(
        tr("Copies version and status information and recent log messages for support. "
           "Network addresses aren\u2019t included."));
    diagnosticsColumn->addWidget(caption);
    grid->addWidget(rowLabel(tr("Diagnostics:")), 2, 0);
    grid->addLayout(diagnosticsColumn, 2, 1);
    grid->setColumnStretch(1, 1);

    connect(m_setUp, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a view made without a callback ignores the
        // click.
        if (m_showWelcome)
            m_showWelcome();
    });
    connect(m_loginItems, &QPushButton::clicked, this,
            [this] { m_services.systemSettings->openLoginItems(); });
    connect(m_copy, &QPushButton::clicked, this, [this] { copyDiagnostics(); });
}

// engineStateIsKnown matters in the enabled state alone: the helper may be allowed to run while
// the engine's state is still unknown. The return after the switch covers a value outside the
// named states.
QString AdvancedSettingsView::helperStatusText(HelperInstallState state, bool engineStateIsKnown) {
    switch (state) {
    case HelperInstallState::notRegistered:
        return tr("Not installed");
    case HelperInstallState::requiresApproval:
        return tr("Waiting for approval");
    case HelperInstallState::enabled:
        return engineStateIsKnown ? tr("Running") : tr("Allowed, not responding");
    case HelperInstallState::notFound:
        return tr("Missing");
    }
    return tr("Missing");
}

void AdvancedSettingsView::render() {
    observe(m_setup, &AppSetup::helperStateChanged);
    const HelperInstallState state = m_setup.helperState();
    bool engineStateIsKnown = false;
    // The engine state affects the text only while the helper is enabled, so it is neither
    // observed nor read otherwise; a later change to enabled brings render() back through the
    // first signal.
    if (state == HelperInstallState::enabled) {
        observe(m_conditioning, &ConditioningController::engineStateChanged);
        engineStateIsKnown = m_conditioning.engineState().has_value();
    }
    m_helperStatus->setText(helperStatusText(state, engineStateIsKnown));
    m_setUp->setVisible(state != HelperInstallState::enabled);

    observe(*this, &AdvancedSettingsView::copyStateChanged);
    m_copy->setEnabled(m_copyState != CopyState::collecting);
    m_spinner->setVisible(m_copyState == CopyState::collecting);
    switch (m_copyState) {
    case CopyState::idle:
        m_copyStateLabel->clear();
        m_copyStateLabel->hide();
        break;
    case CopyState::collecting:
        m_copyStateLabel->setText(tr("Collecting\u2026"));
        m_copyStateLabel->show();
        break;
    case CopyState::copied:
        m_copyStateLabel->setText(tr("Copied"));
        m_copyStateLabel->show();
        break;
    }
}

void AdvancedSettingsView::setCopyState(CopyState state) {
    if (state == m_copyState)
        return;
    m_copyState = state;
    Q_EMIT copyStateChanged();
}

void AdvancedSettingsView::copyDiagnostics() {
    // The button is disabled while collecting, but the guard also holds for a call that comes
    // another way. In the copied state a new copy may start.
    if (m_copyState == CopyState::collecting)
        return;
    setCopyState(CopyState::collecting);

    // The state at the moment of the click, before anything is awaited.
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->appVersion = m_services.appVersion();
    snapshot->helperState = m_setup.helperState();
    snapshot->engineState = m_conditioning.engineState();
    snapshot->expiresAt = m_conditioning.expiresAt();
    snapshot->lastError = m_conditioning.lastError();
    // Keyed by id so that the report can still name a profile that is renamed or removed while the
    // copy runs.
    for (const Profile& profile : m_profiles.profiles())
        snapshot->profileNames.insert(profile.id, profile.name);

    (void)finishCopy(std::move(snapshot), ++m_copyGeneration);
}

QCoro::Task<> AdvancedSettingsView::finishCopy(std::shared_ptr<const Snapshot> snapshot,
                                               std::uint64_t generation) {
    // The coroutine's frame outlives the view if the view is destroyed during a wait. This pointer
    // then turns null, and each check after a co_await returns before a member is touched. The
    // snapshot is held by shared pointer in the frame and does not depend on the view.
    QPointer<AdvancedSettingsView> self(this);
    const QStringList appLog = co_await readOffTheMainThread(m_services.readAppLog);
    if (!self)
        co_return;
    const auto [helperIdentity, helperLog] = co_await m_maintenance.collectDiagnostics();
    if (!self)
        co_return;
    const std::optional<HelperBuildIdentity> bundledIdentity =
        co_await m_maintenance.bundledIdentity();
    if (!self)
        co_return;
    const QString osVersion = m_services.osVersion();

    const auto names = snapshot->profileNames;
    // The helper's log is masked here; the default app log reader has masked its messages already
    // in collectAppLog().
    const QString report = Diagnostics::report(
        snapshot->appVersion, osVersion, snapshot->helperState, helperIdentity, bundledIdentity,
        snapshot->engineState, snapshot->expiresAt, snapshot->lastError,
        [names](const QUuid& id) -> std::optional<QString> {
            const auto found = names.constFind(id);
            if (found == names.constEnd())
                return std::nullopt;
            return *found;
        },
        appLog, maskNetworkAddresses(helperLog));

    // Only the report: whatever the clipboard held before (other formats too) goes.
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // setMimeData() hands this object to the clipboard, which then owns it, so it is not deleted
    // here.
    auto* data = new QMimeData;
    data->setText(report);
    clipboard->setMimeData(data);

    setCopyState(CopyState::copied);
    m_services.announcer->announce(tr("Diagnostics copied"), this);

    // If the user copies again during this pause, the counter goes from 1 to 2; the first run
    // wakes with 1, finds it out of date and leaves the state to the second.
    co_await m_services.clock->sleep(m_services.copiedSeconds);
    if (!self)
        co_return;
    // A newer copy owns the state now.
    if (generation == m_copyGeneration && m_copyState == CopyState::copied)
        setCopyState(CopyState::idle);
}

QStringList AdvancedSettingsView::collectAppLog(const LogStore& store, const QDateTime& now,
                                                const QLocale& locale) {
    const std::vector<LogEntry> entries = store.entries(Log::subsystem, now.addSecs(-logSeconds));
    // Keeps the end of the list: with a limit of 100, 130 entries would start at index 30. The
    // comparison comes first because an unsigned subtraction with fewer entries would wrap to a
    // huge index.
    const std::size_t first =
        entries.size() > std::size_t(maximumLogLines) ? entries.size() - maximumLogLines : 0;
    const QString format = timeOfDayFormat(locale);
    QStringList lines;
    lines.reserve(qsizetype(entries.size() - first));
    for (std::size_t index = first; index < entries.size(); ++index) {
        const LogEntry& entry = entries[index];
        // One arg() call with three strings fills the places in a single pass, so a %1 or %2
        // inside a log message stays as text. Chained calls would scan text already inserted.
        lines.append(QStringLiteral("%1 [%2] %3")
                         .arg(locale.toString(entry.time.toLocalTime().time(), format),
                              entry.category, maskNetworkAddresses(entry.message)));
    }
    return lines;
}

QString AdvancedSettingsView::versionText(const QJsonObject& info) {
    // A missing key and a value that is not a string both come out as a question mark: 1.2 with
    // the second key missing gives 1.2 (?).
    auto text = [&info](const QString& key) {
        const QJsonValue value = info.value(key);
        return value.isString() ? value.toString() : QStringLiteral("?");
    };
    return QStringLiteral("%1 (%2)").arg(text(QStringLiteral("CFBundleShortVersionString")),
                                         text(QStringLiteral("CFBundleVersion")));
}

} // namespace nimbrel
