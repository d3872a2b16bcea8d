#pragma once

// The choice of the service manager that registers the helper daemon on this system.

#include "Platform/Desktop/ServiceManagement/ServiceManager.h"

#include <memory>

namespace nimbrel {

// The service manager of this system: systemd when it runs (over the system bus), otherwise
// one that finds a helper started by hand. Login items are XDG autostart entries either way.
std::unique_ptr<ServiceManager> makeSystemServiceManager();

} // namespace nimbrel
