// Stand-in for the traffic shaper's control tool, for the pipe commands the conditioning engine
// issues (DnctlCommand.h lists them). Its state is shared with the pfctl stand-in and found from
// this executable's location, never from the environment: in "pfsim-state" beside the executable
// when that directory exists (tests), otherwise in "/run/nimbrel-pfsim" (StateStore.h).

#include "tools/pfsim/ToolMain.h"

int main(int argc, char** argv) {
    return nimbrel::pfsim::dnctlMain(argc, argv);
}
