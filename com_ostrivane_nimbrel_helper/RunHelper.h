#pragma once

#include "com_ostrivane_nimbrel_helper/HelperConfig.h"

namespace nimbrel {

// The helper process: removes whatever conditioning an earlier helper process left, then serves
// the application's requests over the helper socket and follows the primary interface, until
// its own executable is replaced. Then it removes conditioning and returns 0, so that the
// service manager starts the new build on the next connection. Returns 1 at once, having
// touched nothing, when the helper socket cannot be made (another helper serves there).
//
// Runs the event loop of the calling thread, which must be the application object's.
int runHelper(HelperConfig config);

} // namespace nimbrel
