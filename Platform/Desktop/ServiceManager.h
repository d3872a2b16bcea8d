#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <expected>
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
// item. Status reads are quick and never wait for the user; a registration that needs the
// user's approval returns at once and reports requiresApproval until the user has answered.
// Lives on the main thread.
class ServiceManager {
public:
    virtual ~ServiceManager() = default;

    virtual ServiceStatus daemonStatus() = 0;
    // Whether the installation contains the helper daemon's service definition.
    virtual bool installationContainsDaemon() const = 0;
    virtual ServiceResult registerDaemon(ApprovalPrompt prompt) = 0;
    virtual QCoro::Task<ServiceResult> unregisterDaemon(ApprovalPrompt prompt) = 0;

    virtual ServiceStatus loginItemStatus() = 0;
    virtual ServiceResult registerLoginItem() = 0;
    virtual ServiceResult unregisterLoginItem() = 0;
};

// The service manager of this system: systemd when it runs (over the system bus), otherwise
// one that finds a helper started by hand. Login items are XDG autostart entries either way.
std::unique_ptr<ServiceManager> makeSystemServiceManager();

} // namespace nimbrel
