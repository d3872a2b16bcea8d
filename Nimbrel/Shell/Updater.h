#pragma once

#include "Nimbrel/Common/Alerts.h"
#include "Nimbrel/Shell/AppUpdates.h"
#include "NimbrelCore/AppModels/UserDefaults.h"
#include "Platform/Desktop/Updater/UpdaterPackages.h"

#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QProgressDialog;

namespace nimbrel {

// Shows that the updater is busy (looking for or installing an update).
class UpdaterProgress {
public:
    virtual ~UpdaterProgress() = default;
    // `text`: what is going on. `cancel`, when set, is offered as a Cancel button and called
    // when the user presses it (the progress is then no longer shown). Shown again while it is
    // shown, it comes forward.
    virtual void show(const QString& text, std::function<void()> cancel) = 0;
    // Nothing is going on any more.
    virtual void hide() = 0;
};

// A small window with a busy bar, not modal.
class ProgressDialogUpdaterProgress final : public UpdaterProgress {
public:
    ~ProgressDialogUpdaterProgress() override;
    void show(const QString& text, std::function<void()> cancel) override;
    void hide() override;

private:
    QPointer<QProgressDialog> m_dialog;
    std::function<void()> m_cancel;
};

// The application's software updates, done by the system's package manager (PackageKit) for the
// application's own package. The two settings are kept in the user defaults whether or not a
// package manager is there; automatic downloads are switched off at every start, and nothing is
// ever downloaded by the application itself: an automatic check only tells the user that an
// update is there, and an update is installed only when the user says so. Once the package
// manager has installed an update, the application quits without asking and starts again.
// Without a package manager service, "Check for Updates…" says where updates come from. A check
// the user started can be cancelled from its progress window, and ends at once then. "Check for
// Updates…" while an automatic check runs joins it: its progress window appears and its outcome
// is told as for a check the user started.
class Updater final : public AppUpdates {
    Q_OBJECT

public:
    static inline const QString automaticChecksKey =
        QStringLiteral("AutomaticallyChecksForUpdates");
    static inline const QString checkIntervalKey = QStringLiteral("UpdateCheckInterval");
    static inline const QString automaticDownloadsKey =
        QStringLiteral("AutomaticallyDownloadsUpdates");
    static inline const QString lastCheckKey = QStringLiteral("LastUpdateCheckTime");
    // How often the time of the next automatic check is looked at.
    static constexpr std::chrono::minutes automaticCheckPoll{60};
    static constexpr std::chrono::seconds firstAutomaticCheckDelay{30};

    // `packages` none: no package manager service. `now`: the current time in seconds since
    // the Unix epoch.
    Updater(std::shared_ptr<UserDefaults> defaults, std::unique_ptr<UpdaterPackages> packages,
            Alerts& alerts, std::shared_ptr<UpdaterProgress> progress,
            std::function<qint64()> now = {}, QObject* parent = nullptr);
    ~Updater() override;

    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool checks) override;
    UpdateCheckInterval checkInterval() const override;
    void setCheckInterval(UpdateCheckInterval interval) override;
    bool isInstallingUpdate() const override { return m_isInstallingUpdate; }
    void checkForUpdates() override;

    // Whether automatic downloading is on in the store (always false after construction).
    bool automaticallyDownloadsUpdates() const;
    // The interval as stored, in seconds; the default when none is stored.
    std::int64_t checkIntervalSeconds() const;
    // Whether a check or an installation is going on.
    bool isBusy() const { return m_check.has_value() || m_installing; }
    // Looks for updates without saying anything unless one is there, when automatic checks
    // are on and the interval has passed since the last check.
    void checkAutomaticallyIfDue();

private:
    // The check going on.
    struct RunningCheck {
        // Tells this check from one started after it was cancelled.
        quint64 id = 0;
        // The user started or joined it: its progress and whatever it finds are shown.
        bool shown = false;
    };

    QCoro::Task<> check(UpdateInitiator initiator);
    void showCheckProgress();
    void cancelCheck(quint64 id);
    QCoro::Task<> install(AvailableUpdate update);
    void showInstallProgress();
    void offer(const UpdateCheckResult& result);
    bool readBool(const QString& key, bool fallback) const;

    std::shared_ptr<UserDefaults> m_defaults;
    std::unique_ptr<UpdaterPackages> m_packages;
    Alerts& m_alerts;
    std::shared_ptr<UpdaterProgress> m_progress;
    std::function<qint64()> m_now;
    QTimer m_automaticTimer;
    // The update is installed: this process quits.
    bool m_isInstallingUpdate = false;
    // The package manager is installing the update.
    bool m_installing = false;
    std::optional<RunningCheck> m_check;
    quint64 m_lastCheckID = 0;
};

} // namespace nimbrel
