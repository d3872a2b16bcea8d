#include "NimbrelCore/Engine/CommandResult.h"

#include "NimbrelCore/Support/Localized.h"

namespace nimbrel {

QString localizedDescription(const CommandRunError& error) {
    if (const auto* failed = std::get_if<CommandLaunchFailed>(&error))
        return failed->description;
    if (const auto* crashed = std::get_if<CommandCrashed>(&error))
        return localized("The tool was ended by signal %1.").arg(QString::number(crashed->signal));
    // The refusal has no message of its own; this is the generic text for an error without one.
    return localized("The operation couldn’t be completed. "
                     "(NimbrelCore.SystemCommandRunner.NotAllowed error 1.)");
}

} // namespace nimbrel
