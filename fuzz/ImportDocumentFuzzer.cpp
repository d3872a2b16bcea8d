// The export and import document: any document that imports is exported to one that imports
// to the same profiles.

#include "NimbrelCore/Profiles/ProfileTransfer.h"
#include "fuzz/FuzzSupport.h"

using namespace nimbrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLog();
    const auto profiles = ProfileTransfer::decode(fuzz::bytesOf(data, size));
    if (!profiles)
        return 0;
    const auto exported = ProfileTransfer::encode(*profiles);
    fuzz::check(exported.has_value(), "imported profiles can be exported");
    const auto reimported = ProfileTransfer::decode(*exported);
    fuzz::check(reimported.has_value(), "an export can be imported");
    fuzz::check(*reimported == *profiles, "an export imports to the same profiles");
    fuzz::check(ProfileTransfer::encode(*reimported) == exported,
                "exporting again gives the same document");
    return 0;
}
