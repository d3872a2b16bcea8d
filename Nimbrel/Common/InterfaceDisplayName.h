#pragma once

#include <QString>

namespace nimbrel {

// Where the kernel describes the network interfaces, one folder per interface.
inline constexpr const char* systemNetworkInterfacesFolder = "/sys/class/net";

// The name users know a network interface by, from its system name ("wlp2s0", "enp0s31f6"):
// "Wi-Fi" for a wireless interface, "Ethernet" for a wired network card, otherwise the system
// name itself (bridges, tunnels, virtual links and unknown names). Asks the kernel on every call:
// adapters come and go while we run.
QString interfaceDisplayName(const QString& interfaceName);

// The same, reading the interface folders under `interfacesFolder` instead of the system's.
QString interfaceDisplayName(const QString& interfaceName, const QString& interfacesFolder);

} // namespace nimbrel
