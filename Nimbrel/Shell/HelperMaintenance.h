#pragma once

#include "Nimbrel/Shell/AppSetup.h"
#include "Nimbrel/Shell/HelperRequests.h"
#include "NimbrelCore/AppModels/ConditioningController.h"
#include "NimbrelCore/Conditioning/HelperBuildIdentity.h"
#include "NimbrelCore/Conditioning/HelperHealth.h"
#include "Platform/ContinuousTimer.h"

#include <QFuture>
#include <QObject>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace nimbrel {

// Makes sure the running helper is the one this installation ships. After the helper becomes
// enabled (and at launch when it already is) it asks the helper for its build identity and
// judges it against the installed copy's; an outdated or silent helper is repaired once per
// run: conditioning off, a restart of the helper's units (their registration stays as it is),
// reconnect, read the identity again. It is repaired only when the helper that then answers is
// the installed build; a step that fails, or a helper still not healthy, is logged as such and
// opens the welcome window, whose "Try Again" restarts the helper on the user's click. Also
// reads the helper's identity and log for the diagnostics. On the main thread.
class HelperMaintenance final : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<nimbrel::HelperBuildIdentity> runningIdentity READ runningIdentity
                   NOTIFY runningIdentityChanged)

public:
    // `client`, `setup` and `conditioning` must outlive this object. `showWelcome` opens the
    // welcome window when a repair does not leave a healthy helper. The repair's wait counts on
    // `continuousClock`. The installed helper's identity may still be being read (hashing the
    // helper takes a while, so start-up does it off the main thread): the check and the
    // diagnostics wait for it.
    HelperMaintenance(QFuture<std::optional<HelperBuildIdentity>> bundledIdentity,
                      HelperRequests& client, AppSetup& setup, ConditioningController& conditioning,
                      std::function<void()> showWelcome,
                      std::shared_ptr<const ContinuousClock> continuousClock,
                      QObject* parent = nullptr);
    HelperMaintenance(std::optional<HelperBuildIdentity> bundledIdentity, HelperRequests& client,
                      AppSetup& setup, ConditioningController& conditioning,
                      std::function<void()> showWelcome,
                      std::shared_ptr<const ContinuousClock> continuousClock,
                      QObject* parent = nullptr);

    const std::optional<HelperBuildIdentity>& runningIdentity() const { return m_runningIdentity; }
    // The installed helper's identity, once it has been read.
    QCoro::Task<std::optional<HelperBuildIdentity>> bundledIdentity();
    bool hasAttemptedRepair() const { return m_hasAttemptedRepair; }

    // Judges the running helper and repairs it when it is outdated or silent, at most once per
    // run. Does nothing unless the helper is enabled.
    QCoro::Task<> checkHealth();
    // The running helper's identity and its recent log lines, for the diagnostics; none and an
    // empty list without asking when the helper is not enabled.
    QCoro::Task<std::pair<std::optional<HelperBuildIdentity>, QStringList>> collectDiagnostics();

    // "healthy", "unresponsive", "outdated(1.0 (1) 0123456789ab)", "otherInstallation(/path)".
    static QString verdictText(const HelperHealth::Verdict& verdict);

Q_SIGNALS:
    void runningIdentityChanged();

private:
    QCoro::Task<> repair(HelperHealth::Verdict verdict);
    void setRunningIdentity(std::optional<HelperBuildIdentity> identity);

    std::optional<HelperBuildIdentity> m_runningIdentity;
    QFuture<std::optional<HelperBuildIdentity>> m_bundledIdentity;
    HelperRequests& m_client;
    AppSetup& m_setup;
    ConditioningController& m_conditioning;
    std::function<void()> m_showWelcome;
    std::shared_ptr<const ContinuousClock> m_continuousClock;
    bool m_hasAttemptedRepair = false;
};

} // namespace nimbrel
