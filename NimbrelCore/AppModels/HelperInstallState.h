#pragma once

#include <array>

namespace nimbrel {

// Where the helper daemon's registration stands, as the application's registration code finds
// it.
enum class HelperInstallState {
    notRegistered,    // the application has not registered the daemon
    requiresApproval, // registered, waiting for the user's approval in the system settings
    enabled,          // registered and allowed
    notFound,         // the daemon is missing from the application's installation
};

inline constexpr std::array allHelperInstallStates{
    HelperInstallState::notRegistered,
    HelperInstallState::requiresApproval,
    HelperInstallState::enabled,
    HelperInstallState::notFound,
};

} // namespace nimbrel
