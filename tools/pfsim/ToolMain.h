#pragma once

// The whole of the two programs: parse the command form, read the rule text when the command
// takes it, then lock, load, change and save the state (StateStore.h says where it lives), and
// print. A refused command form never touches the state.

namespace nimbrel::pfsim {

int pfctlMain(int argc, char** argv);
int dnctlMain(int argc, char** argv);

} // namespace nimbrel::pfsim
