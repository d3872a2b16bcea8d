#include "Nimbrel/Shell/Updater.h"

#include "NimbrelCore/Profiles/Log.h"

#include <QApplication>
#include <QDateTime>
#include <QProgressDialog>

#include <utility>

namespace nimbrel {

namespace {

QString localized(const char* text) {
    return QCoreApplication::translate("Updater", text);
}

// Until the user chooses otherwise: look once a day.
constexpr bool defaultAutomaticChecks = true;
constexpr std::int64_t defaultIntervalSeconds = 86400;

} // namespace

ProgressDialogUpdaterProgress::~ProgressDialogUpdaterProgress() {
    delete m_dialog;
}

void ProgressDialogUpdaterProgress::show(const QString& text, std::function<void()> cancel) {
    if (!m_dialog) {
        m_dialog = new QProgressDialog;
        m_dialog->setWindowTitle(QStringLiteral("Nimbrel"));
        // A busy bar: the package manager tells no progress worth showing.
        m_dialog->setRange(0, 0);
        m_dialog->setMinimumDuration(0);
        m_dialog->setAutoClose(false);
        m_dialog->setAutoReset(false);
        // Also emitted when the window is closed or Escape pressed: then only a task that can
        // be cancelled ends; the dialog hides either way.
        QObject::connect(m_dialog, &QProgressDialog::canceled, m_dialog, [this] {
            if (const std::function<void()> cancel = std::exchange(m_cancel, {}))
                cancel();
        });
    }
    m_cancel = std::move(cancel);
    if (m_cancel)
        m_dialog->setCancelButtonText(localized("Cancel"));
    else
        m_dialog->setCancelButton(nullptr);
    m_dialog->setLabelText(text);
    m_dialog->show();
    m_dialog->raise();
    m_dialog->activateWindow();
}

void ProgressDialogUpdaterProgress::hide() {
    m_cancel = {};
    if (m_dialog)
        m_dialog->hide();
}

Updater::Updater(std::shared_ptr<UserDefaults> defaults, std::unique_ptr<UpdaterPackages> packages,
                 Alerts& alerts, std::shared_ptr<UpdaterProgress> progress,
                 std::function<qint64()> now, QObject* parent)
    : AppUpdates(parent), m_defaults(std::move(defaults)), m_packages(std::move(packages)),
      m_alerts(alerts), m_progress(std::move(progress)), m_now(std::move(now)) {
    if (!m_now)
        m_now = [] { return QDateTime::currentSecsSinceEpoch(); };
    // Updates are never fetched behind the user's back, whatever an earlier run stored. Nothing
    // stored already means off: the settings file is then left unwritten, which keeps a disk
    // write out of every start.
    if (readBool(automaticDownloadsKey, false))
        m_defaults->setValue(automaticDownloadsKey, false);
    m_automaticTimer.setInterval(automaticCheckPoll);
    connect(&m_automaticTimer, &QTimer::timeout, this, &Updater::checkAutomaticallyIfDue);
    m_automaticTimer.start();
    // The first look soon after the start, when one is due; not during start-up itself.
    QTimer::singleShot(firstAutomaticCheckDelay, this, &Updater::checkAutomaticallyIfDue);
}

Updater::~Updater() = default;

bool Updater::readBool(const QString& key, bool fallback) const {
    const QVariant value = m_defaults->value(key);
    if (!value.isValid())
        return fallback;
    // A settings file keeps Booleans as text.
    if (value.typeId() == QMetaType::QString)
        return value.toString() == QLatin1String("true");
    return value.toBool();
}

bool Updater::automaticallyChecksForUpdates() const {
    return readBool(automaticChecksKey, defaultAutomaticChecks);
}

void Updater::setAutomaticallyChecksForUpdates(bool checks) {
    m_defaults->setValue(automaticChecksKey, checks);
    Q_EMIT settingsChanged();
}

bool Updater::automaticallyDownloadsUpdates() const {
    return readBool(automaticDownloadsKey, false);
}

std::int64_t Updater::checkIntervalSeconds() const {
    const QVariant value = m_defaults->value(checkIntervalKey);
    bool read = false;
    const qlonglong seconds = value.toLongLong(&read);
    return read ? seconds : defaultIntervalSeconds;
}

UpdateCheckInterval Updater::checkInterval() const {
    return nearestUpdateCheckInterval(checkIntervalSeconds());
}

void Updater::setCheckInterval(UpdateCheckInterval interval) {
    m_defaults->setValue(checkIntervalKey, qlonglong(updateCheckIntervalSeconds(interval)));
    Q_EMIT settingsChanged();
}

void Updater::checkForUpdates() {
    if (m_busy || m_isInstallingUpdate) {
        // The window of the work going on comes forward.
        return;
    }
    check(UpdateInitiator::user);
}

void Updater::checkAutomaticallyIfDue() {
    if (m_busy || m_isInstallingUpdate || !automaticallyChecksForUpdates() || !m_packages ||
        !m_packages->isAvailable())
        return;
    const QVariant last = m_defaults->value(lastCheckKey);
    bool read = false;
    const qlonglong lastCheck = last.toLongLong(&read);
    const qint64 now = m_now();
    // A last check in the future (the clock was set back) counts as none.
    if (read && lastCheck <= now && now - lastCheck < checkIntervalSeconds())
        return;
    check(UpdateInitiator::automatic);
}

void Updater::cancelCheck() {
    if (!m_busy || m_isInstallingUpdate)
        return;
    m_packages->cancel();
}

QCoro::Task<> Updater::check(UpdateInitiator initiator) {
    const QPointer<Updater> self(this);
    const bool byUser = initiator == UpdateInitiator::user;
    if (!m_packages || !m_packages->isAvailable()) {
        if (byUser) {
            m_alerts.presentSheet(
                nullptr,
                Alert{localized("Updates come from your package manager"),
                      localized("Nimbrel is updated together with the rest of your system, by "
                                "its package manager. Use it to look for a newer version."),
                      {},
                      Alert::Style::information},
                {});
        }
        co_return;
    }
    m_busy = true;
    // Unreachable servers can keep a check going for minutes: the user may give up on it.
    if (byUser)
        m_progress->show(localized("Checking for updates\u2026"), [self] {
            if (self)
                self->cancelCheck();
        });
    const auto result = co_await m_packages->checkForUpdate(initiator);
    if (!self)
        co_return;
    m_busy = false;
    if (byUser)
        m_progress->hide();
    // A cancelled check checked nothing: the time of the last check stays.
    if (!result && result.error().kind == UpdaterError::Kind::cancelled) {
        Log::app().notice(QStringLiteral("Checking for updates was cancelled"));
        co_return;
    }
    m_defaults->setValue(lastCheckKey, qlonglong(m_now()));
    if (!result) {
        Log::app().error(QStringLiteral("Checking for updates failed: %1")
                             .arg(result.error().localizedDescription));
        if (byUser)
            m_alerts.presentSheet(nullptr,
                                  Alert{localized("Checking for updates failed"),
                                        result.error().localizedDescription,
                                        {}},
                                  {});
        co_return;
    }
    if (!byUser && result->kind != UpdateCheckResult::Kind::updateAvailable)
        co_return;
    offer(*result);
}

void Updater::offer(const UpdateCheckResult& result) {
    switch (result.kind) {
    case UpdateCheckResult::Kind::notInstalledAsPackage:
        m_alerts.presentSheet(
            nullptr,
            Alert{localized("This copy of Nimbrel can\u2019t be updated here"),
                  localized("It was not installed by your package manager. Update it the way "
                            "it was installed."),
                  {}},
            {});
        return;
    case UpdateCheckResult::Kind::upToDate:
        m_alerts.presentSheet(nullptr,
                              Alert{localized("You\u2019re up to date!"),
                                    localized("Nimbrel %1 is the newest version available.")
                                        .arg(result.installedVersion),
                                    {},
                                    Alert::Style::information},
                              {});
        return;
    case UpdateCheckResult::Kind::updateAvailable:
        break;
    }
    const AvailableUpdate update = *result.update;
    const QPointer<Updater> self(this);
    m_alerts.presentSheet(
        nullptr,
        Alert{localized("A new version of Nimbrel is available"),
              localized("Nimbrel %1 is available; you have %2. Your package manager installs "
                        "it and may ask for your password; Nimbrel then starts again.")
                  .arg(update.version, result.installedVersion),
              {{localized("Install Update"), false}, {localized("Not Now"), false}},
              Alert::Style::information},
        [self, update](int button) {
            if (self && button == 0 && !self->m_busy && !self->m_isInstallingUpdate)
                self->install(update);
        });
}

QCoro::Task<> Updater::install(AvailableUpdate update) {
    const QPointer<Updater> self(this);
    m_busy = true;
    m_progress->show(localized("Installing the update\u2026"), {});
    const auto installed = co_await m_packages->installUpdate(update);
    if (!self)
        co_return;
    m_busy = false;
    m_progress->hide();
    if (!installed) {
        Log::app().error(QStringLiteral("Installing the update failed: %1")
                             .arg(installed.error().localizedDescription));
        m_alerts.presentSheet(nullptr,
                              Alert{localized("The update couldn\u2019t be installed"),
                                    installed.error().localizedDescription,
                                    {}},
                              {});
        co_return;
    }
    // The new version is in place: this process quits and the new one starts.
    Log::app().notice(QStringLiteral("Installing an update; quitting without asking"));
    m_isInstallingUpdate = true;
    Q_EMIT installingUpdateChanged();
}

} // namespace nimbrel
