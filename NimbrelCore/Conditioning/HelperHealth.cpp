/*
 * Judges a running helper by comparing the identity it reports with the expected one, from the
 * strongest evidence available down to the weakest.
 */
#include "NimbrelCore/Conditioning/HelperHealth.h"

namespace nimbrel::HelperHealth {

Verdict evaluate(const std::optional<HelperBuildIdentity>& expected,
                 const std::optional<HelperBuildIdentity>& reported) {
    if (!expected)
        return Verdict::unknown();
    if (!reported)
        return Verdict::unresponsive();
    if (expected->executablePath && reported->executablePath &&
        *expected->executablePath != *reported->executablePath)
        return Verdict::otherInstallation(*reported->executablePath);
    if (expected->codeHash && reported->codeHash) {
        if (*expected->codeHash == *reported->codeHash)
            return Verdict::healthy();
        return Verdict::outdated(*reported);
    }
    // Reached when either hash is missing: 1.0 (1) on both sides is healthy, 1.0 (1) against 1.0
    // (2) is outdated.
    if (expected->version == reported->version && expected->build == reported->build)
        return Verdict::healthy();
    return Verdict::outdated(*reported);
}

} // namespace nimbrel::HelperHealth
