#include "NimbrelCore/Conditioning/DummynetResources.h"

namespace nimbrel::DummynetResources {

// Constant-initialised, so they are usable before main() like the other constants.
constinit const QStringView pfctl = u"" NIMBREL_PFCTL_PATH;
constinit const QStringView dnctl = u"" NIMBREL_DNCTL_PATH;

} // namespace nimbrel::DummynetResources
