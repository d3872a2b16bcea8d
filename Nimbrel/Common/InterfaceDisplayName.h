#pragma once

#include <QString>

namespace nimbrel {

// The name users know a network interface by, from its system name ("eth0"). Linux keeps no
// display names beside the interface names, so the system name is the name users see in every
// network tool, and it is the answer.
QString interfaceDisplayName(const QString& interfaceName);

} // namespace nimbrel
