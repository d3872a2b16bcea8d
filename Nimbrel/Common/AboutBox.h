#pragma once

namespace nimbrel {

// Shows the application's one about box (the name and the version), made on first use and kept
// until the application quits; opened without a nested event loop.
void showAboutBox();

} // namespace nimbrel
