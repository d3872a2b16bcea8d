#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <expected>
#include <optional>

namespace nimbrel {

// A newer version of the application that the system's package manager offers.
struct AvailableUpdate {
    // The package manager's own identifier of the new package ("name;version;arch;origin").
    QString packageID;
    QString version;

    friend bool operator==(const AvailableUpdate&, const AvailableUpdate&) = default;
};

struct UpdaterError {
    enum class Kind {
        failed,
        // The user cancelled the task; there is nothing to tell them.
        cancelled,
    };
    QString localizedDescription;
    Kind kind = Kind::failed;
    friend bool operator==(const UpdaterError&, const UpdaterError&) = default;
};

// What a look for updates found.
struct UpdateCheckResult {
    enum class Kind {
        // The running copy was not installed by the package manager, which cannot update it.
        notInstalledAsPackage,
        upToDate,
        updateAvailable,
    };
    Kind kind = Kind::upToDate;
    // The installed version; empty when not installed as a package.
    QString installedVersion;
    // Set for updateAvailable.
    std::optional<AvailableUpdate> update;
    // Set when the package lists could not be refreshed and the check went on with the old ones
    // (an automatic check): what a check the user started would have failed with.
    std::optional<UpdaterError> staleLists = std::nullopt;

    friend bool operator==(const UpdateCheckResult&, const UpdateCheckResult&) = default;
};

// Who started a task. The package manager may ask the user for a password only for a task the
// user started and is waiting for; an automatic check runs in the background and never asks.
enum class UpdateInitiator { user, automatic };

// The system's package manager, as far as updating this one application goes. It finds,
// downloads, verifies and installs; the application never fetches anything itself.
class UpdaterPackages {
public:
    virtual ~UpdaterPackages() = default;

    // Whether a package manager service is there to ask.
    virtual bool isAvailable() const = 0;
    // Brings the package lists up to date, then looks for a newer version of the application's
    // package. Lists that cannot be refreshed fail a check the user started (old lists would
    // only tell them what was new before); an automatic check goes on with the old lists and
    // says so in staleLists.
    virtual QCoro::Task<std::expected<UpdateCheckResult, UpdaterError>>
    checkForUpdate(UpdateInitiator initiator) = 0;
    // Installs exactly that update, for the user who asked for it, accepting only packages the
    // system trusts (signed by a repository key it knows). The package manager may ask the user
    // for a password.
    virtual QCoro::Task<std::expected<void, UpdaterError>>
    installUpdate(AvailableUpdate update) = 0;
    // Cancels the check or installation going on, which then ends at once with a cancelled
    // error, whether or not the package manager has stopped yet. A task started right after is
    // not touched by it, even while the cancelled one's late answers still come. Nothing going
    // on: nothing.
    virtual void cancel() = 0;
};

} // namespace nimbrel
