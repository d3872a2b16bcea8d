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
    // The new version is in place and this process quits.
    if (m_isInstallingUpdate)
        return;
    // The window of the work going on comes forward. A check running on its own (an automatic
    // one) is joined: the user now waits for it, and is told what it finds.
    if (m_installing) {
        showInstallProgress();
        return;
    }
    if (m_check) {
        m_check->shown = true;
        showCheckProgress();
        return;
    }
    check(UpdateInitiator::user);
}

void Updater::checkAutomaticallyIfDue() {
    if (isBusy() || m_isInstallingUpdate || !automaticallyChecksForUpdates() || !m_packages ||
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

void Updater::showCheckProgress() {
    const QPointer<Updater> self(this);
    // Unreachable servers can keep a check going for minutes: the user may give up on it.
    m_progress->show(localized("Checking for updates\u2026"), [self, id = m_check->id] {
        if (self)
            self->cancelCheck(id);
    });
}

void Updater::cancelCheck(quint64 id) {
    if (!m_check || m_check->id != id)
        return;
    // The check ends now, whenever the package manager stops: a new one may start at once. It
    // checked nothing, so the time of the last check stays.
    m_check.reset();
    m_progress->hide();
    Log::app().notice(QStringLiteral("Checking for updates was cancelled"));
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
    const quint64 id = ++m_lastCheckID;
    m_check = RunningCheck{id, byUser};
    if (byUser)
        showCheckProgress();
    const auto result = co_await m_packages->checkForUpdate(initiator);
    // Cancelled meanwhile: it ended then, and what comes now belongs to no check.
    if (!self || !m_check || m_check->id != id)
        co_return;
    const bool shown = m_check->shown;
    m_check.reset();
    if (shown)
        m_progress->hide();
    if (!result && result.error().kind == UpdaterError::Kind::cancelled) {
        Log::app().notice(QStringLiteral("Checking for updates was cancelled"));
        co_return;
    }
    m_defaults->setValue(lastCheckKey, qlonglong(m_now()));
    // An automatic check that the user joined went on with old lists where the user's own check
    // would have failed: the user is told so rather than that nothing is new, which the old
    // lists cannot tell. An update they show is there all the same, and is offered.
    std::optional<UpdaterError> failure;
    if (!result)
        failure = result.error();
    else if (shown && result->staleLists &&
             result->kind != UpdateCheckResult::Kind::updateAvailable)
        failure = *result->staleLists;
    if (failure) {
        Log::app().error(
            QStringLiteral("Checking for updates failed: %1").arg(failure->localizedDescription));
        if (shown)
            m_alerts.presentSheet(
                nullptr,
                Alert{localized("Checking for updates failed"), failure->localizedDescription, {}},
                {});
        co_return;
    }
    if (!shown && result->kind != UpdateCheckResult::Kind::updateAvailable)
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
            if (self && button == 0 && !self->isBusy() && !self->m_isInstallingUpdate)
                self->install(update);
        });
}

void Updater::showInstallProgress() {
    m_progress->show(localized("Installing the update\u2026"), {});
}

QCoro::Task<> Updater::install(AvailableUpdate update) {
    const QPointer<Updater> self(this);
    m_installing = true;
    showInstallProgress();
    const auto installed = co_await m_packages->installUpdate(update);
    if (!self)
        co_return;
    m_installing = false;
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
