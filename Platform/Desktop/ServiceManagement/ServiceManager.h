#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <expected>
#include <functional>
#include <memory>

namespace nimbrel {

// What the system's service manager says about one registration: the helper daemon's or the
// application's login item. The raw values are the ones the application's registration code
// maps to its own states.
enum class ServiceStatus {
    notRegistered = 0,
    enabled = 1,
    requiresApproval = 2,
    notFound = 3,
};

// Why the service manager refused a request, in a sentence for the user.
struct ServiceError {
    QString localizedDescription;
    friend bool operator==(const ServiceError&, const ServiceError&) = default;
};

using ServiceResult = std::expected<void, ServiceError>;

// Whether a request may ask the user for an administrator's approval. Only requests that the
// user started may: the application never raises an approval prompt on its own.
enum class ApprovalPrompt { allowed, notAllowed };

// The system's registrations of the privileged helper daemon and of the application's login
// item. Nothing here makes the main thread wait for another process: daemonStatus() gives the
// status as last known, and a service manager that must ask another process for it answers
// later, calling the status observer when the answer changes what daemonStatus() gives. A
// registration resumes its caller when it has ended and the status has been read again;
// while it waits for the user's approval, daemonStatus() gives requiresApproval. Lives on the
// main thread.
class ServiceManager {
public:
    virtual ~ServiceManager() = default;

    // The daemon's status as last known; never waits.
    virtual ServiceStatus daemonStatus() = 0;
    // Asks for the daemon's status again and resumes once the answer has been taken in (or the
    // question failed, which leaves the last known status).
    virtual QCoro::Task<> updateDaemonStatus() { co_return; }
    // Asks for the daemon's status again without waiting for the answer.
    void refreshDaemonStatus() { (void)updateDaemonStatus(); }
    // Called on the main thread each time an answer changes what daemonStatus() gives. None
    // removes the observer.
    void setOnDaemonStatusChanged(std::function<void()> observer) {
        m_onDaemonStatusChanged = std::move(observer);
    }

    // Whether the installation contains the helper daemon's service definition.
    virtual bool installationContainsDaemon() const = 0;
    virtual QCoro::Task<ServiceResult> registerDaemon(ApprovalPrompt prompt) = 0;
    virtual QCoro::Task<ServiceResult> unregisterDaemon(ApprovalPrompt prompt) = 0;
    // Stops the running helper daemon and starts it again, leaving its registration as it is;
    // resumes once the service manager has done it. Without `ApprovalPrompt::allowed` a
    // restart that would need an approval is not attempted and fails with the reason.
    virtual QCoro::Task<ServiceResult> restartDaemon(ApprovalPrompt prompt) = 0;

    virtual ServiceStatus loginItemStatus() = 0;
    virtual ServiceResult registerLoginItem() = 0;
    virtual ServiceResult unregisterLoginItem() = 0;

protected:
    void notifyDaemonStatusChanged() const {
        // A copy: the observer may replace itself.
        const std::function<void()> observer = m_onDaemonStatusChanged;
        if (observer)
            observer();
    }

private:
    std::function<void()> m_onDaemonStatusChanged;
};

} // namespace nimbrel
