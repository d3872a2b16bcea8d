// pfctl on Linux: the packet-filter commands the conditioning engine issues (Commands.h), held
// in an nftables table of ours and carried out by traffic control (NftTable.h, TcPlan.h).

#include "tools/netshaper/Commands.h"

int main(int argc, char** argv) {
    return nimbrel::netshaper::pfctlMain(argc, argv);
}
