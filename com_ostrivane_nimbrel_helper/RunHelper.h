#pragma once

#include "com_ostrivane_nimbrel_helper/HelperConfig.h"

namespace nimbrel {

// The helper process: removes whatever conditioning an earlier helper process left, then serves
// the application's requests over the helper socket and follows the primary interface, until
// its own executable is replaced (so that the service manager starts the new build on the next
// connection) or it is asked to stop with SIGTERM, SIGINT or SIGHUP. Then it removes
// conditioning, removes the socket file it made, and returns 0; a second stop signal during
// the removal ends the process at once. Returns 1 at once, having touched nothing, when the
// helper socket cannot be made (another helper serves there).
//
// Runs the event loop of the calling thread, which must be the application object's.
int runHelper(HelperConfig config);

} // namespace nimbrel
