#pragma once

// Fakes at the shell's seams: the helper's requests, the service manager and the desktop's
// notifications. Each records what it was asked into a shared call log, so that tests can check
// the order of everything that happened.

#include "Nimbrel/Shell/HelperRequests.h"
#include "NimbrelCore/AppModels/ResumeOnce.h"
#include "Platform/Desktop/Notifications.h"
#include "Platform/Desktop/ServiceManagement/ServiceManager.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <vector>

namespace nimbrel::test {

// What happened, in order: "status", "identity", "register daemon", "welcome", ...
struct CallLog {
    std::vector<QString> calls;
    void add(const QString& call) { calls.push_back(call); }
    int count(const QString& call) const {
        return int(std::count(calls.begin(), calls.end(), call));
    }
};

// QCoro's co_return of a non-const lvalue moves from it: results kept in members are returned
// as copies.
template <typename T> T copied(const T& value) {
    return value;
}

// Requests that wait while the test holds them, then answer with the configured results.
class Gate {
public:
    void hold() { m_holding = true; }
    // Lets every held request go on, and the next ones pass at once.
    void release() {
        m_holding = false;
        auto waiting = std::exchange(m_waiting, {});
        for (const auto& once : waiting)
            once->resume(true);
    }
    QCoro::Task<> pass() {
        if (!m_holding)
            co_return;
        auto once = std::make_shared<ResumeOnce<bool>>();
        m_waiting.push_back(once);
        co_await once->wait();
    }
    std::size_t waitingCount() const { return m_waiting.size(); }

private:
    bool m_holding = false;
    std::vector<std::shared_ptr<ResumeOnce<bool>>> m_waiting;
};

class FakeHelper final : public HelperRequests {
public:
    explicit FakeHelper(std::shared_ptr<CallLog> log = std::make_shared<CallLog>())
        : log(std::move(log)) {}

    QCoro::Task<Result<EngineStatus>> apply(ConditioningConfiguration) override {
        log->add(QStringLiteral("apply"));
        co_await gate.pass();
        co_return copied(statusResult);
    }
    QCoro::Task<Result<EngineStatus>> disable() override {
        log->add(QStringLiteral("disable"));
        co_await disableGate.pass();
        co_return copied(statusResult);
    }
    QCoro::Task<Result<EngineStatus>> status() override {
        log->add(QStringLiteral("status"));
        co_await gate.pass();
        co_return copied(statusResult);
    }
    QCoro::Task<std::expected<HelperBuildIdentity, HelperClientError>> identity() override {
        log->add(QStringLiteral("identity"));
        co_await identityGate.pass();
        const auto result = identityResults.empty() ? identityResult : identityResults.front();
        if (!identityResults.empty())
            identityResults.erase(identityResults.begin());
        co_return result;
    }
    QCoro::Task<std::expected<QStringList, HelperClientError>> recentLog() override {
        log->add(QStringLiteral("recentLog"));
        co_return copied(recentLogResult);
    }

    std::shared_ptr<CallLog> log;
    Gate gate;
    Gate disableGate;
    Gate identityGate;
    Result<EngineStatus> statusResult = EngineStatus(EngineState::off());
    std::expected<HelperBuildIdentity, HelperClientError> identityResult =
        std::unexpected(HelperClientError::timedOut());
    // Answers for the next identity requests, in order, before identityResult.
    std::vector<std::expected<HelperBuildIdentity, HelperClientError>> identityResults;
    std::expected<QStringList, HelperClientError> recentLogResult = QStringList();
};

class FakeServiceManager final : public ServiceManager {
public:
    explicit FakeServiceManager(std::shared_ptr<CallLog> log = std::make_shared<CallLog>())
        : log(std::move(log)) {}

    ServiceStatus daemonStatus() override {
        ++daemonStatusReads;
        return answersLater ? known : daemon;
    }
    QCoro::Task<> updateDaemonStatus() override {
        ++statusQuestions;
        co_return;
    }
    // With answersLater: the status asked for arrives now.
    void answer() {
        const ServiceStatus before = known;
        known = daemon;
        if (known != before)
            notifyDaemonStatusChanged();
    }
    bool installationContainsDaemon() const override { return containsDaemon; }
    QCoro::Task<ServiceResult> registerDaemon(ApprovalPrompt prompt) override {
        log->add(QStringLiteral("register daemon"));
        prompts.push_back(prompt);
        if (daemonWhileRegistering) {
            daemon = *daemonWhileRegistering;
            notifyDaemonStatusChanged();
        }
        co_await registerGate.pass();
        daemon = daemonAfterRegister;
        notifyDaemonStatusChanged();
        co_return copied(registerResult);
    }
    QCoro::Task<ServiceResult> unregisterDaemon(ApprovalPrompt prompt) override {
        log->add(QStringLiteral("unregister daemon"));
        prompts.push_back(prompt);
        if (unregisterResult)
            daemon = ServiceStatus::notRegistered;
        co_return copied(unregisterResult);
    }
    QCoro::Task<ServiceResult> restartDaemon(ApprovalPrompt prompt) override {
        log->add(QStringLiteral("restart daemon"));
        prompts.push_back(prompt);
        co_await restartGate.pass();
        if (daemonAfterRestart)
            daemon = *daemonAfterRestart;
        co_return copied(restartResult);
    }
    ServiceStatus loginItemStatus() override { return loginItem; }
    ServiceResult registerLoginItem() override {
        log->add(QStringLiteral("register login item"));
        if (loginItemResult)
            loginItem = ServiceStatus::enabled;
        return loginItemResult;
    }
    ServiceResult unregisterLoginItem() override {
        log->add(QStringLiteral("unregister login item"));
        if (loginItemResult)
            loginItem = ServiceStatus::notRegistered;
        return loginItemResult;
    }

    std::shared_ptr<CallLog> log;
    ServiceStatus daemon = ServiceStatus::notRegistered;
    // Whether daemonStatus() gives `known`, the status as last answered, rather than `daemon`.
    bool answersLater = false;
    ServiceStatus known = ServiceStatus::notRegistered;
    int statusQuestions = 0;
    bool containsDaemon = true;
    // What the daemon reads as while a registration waits at registerGate, if anything else.
    std::optional<ServiceStatus> daemonWhileRegistering;
    Gate registerGate;
    ServiceStatus daemonAfterRegister = ServiceStatus::enabled;
    ServiceResult registerResult;
    ServiceResult unregisterResult;
    ServiceResult restartResult;
    std::optional<ServiceStatus> daemonAfterRestart;
    // Restarts wait here while it holds.
    Gate restartGate;
    ServiceStatus loginItem = ServiceStatus::notRegistered;
    ServiceResult loginItemResult;
    int daemonStatusReads = 0;
    std::vector<ApprovalPrompt> prompts;
};

class FakeNotifications final : public Notifications {
public:
    QCoro::Task<NotificationAuthorization> authorizationStatus() override {
        co_return copied(authorization);
    }
    QCoro::Task<std::expected<bool, NotificationError>> requestAuthorization() override {
        ++authorizationRequests;
        co_return copied(authorizationAnswer);
    }
    QCoro::Task<std::expected<void, NotificationError>> add(Notice notice) override {
        added.push_back(std::move(notice));
        co_return copied(addResult);
    }

    NotificationAuthorization authorization = NotificationAuthorization::authorized;
    std::expected<bool, NotificationError> authorizationAnswer = true;
    int authorizationRequests = 0;
    std::expected<void, NotificationError> addResult;
    std::vector<Notice> added;
};

} // namespace nimbrel::test
