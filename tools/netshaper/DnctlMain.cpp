// dnctl on Linux: the shaper's pipe commands the conditioning engine issues (Commands.h); each
// pipe is an HTB class with a netem or FIFO queue under it (TcPlan.h).

#include "tools/netshaper/Commands.h"

int main(int argc, char** argv) {
    return nimbrel::netshaper::dnctlMain(argc, argv);
}
