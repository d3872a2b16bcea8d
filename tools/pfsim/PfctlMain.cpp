// Stand-in for the packet filter's control tool, for the command forms the conditioning engine
// issues (PfctlCommand.h lists them). Its state is shared with the dnctl stand-in and found from
// this executable's location, never from the environment: in "pfsim-state" beside the executable
// when that directory exists (tests), otherwise in "/run/nimbrel-pfsim" (StateStore.h).

#include "tools/pfsim/ToolMain.h"

int main(int argc, char** argv) {
    return nimbrel::pfsim::pfctlMain(argc, argv);
}
