#pragma once

#include "Platform/DynamicStore.h"
#include "Platform/XpcPeerCheck.h"

#include <QString>

#include <functional>
#include <memory>

namespace nimbrel {

// Everything the helper process is built from. The installed helper gets the paths fixed when
// the build was configured and the system's own collaborators; tests give temporary paths and
// fakes. The helper takes none of these from its command line or environment.
struct HelperConfig {
    // Where the helper listens, unless the service manager passed a listening socket.
    QString socketPath;
    // Where the pf enable reference is kept across helper processes.
    QString tokenPath;
    // The packet-filter and shaper tools: the only programs the helper runs.
    QString pfctl;
    QString dnctl;
    // The installed application: the only program whose processes are served.
    QString applicationExecutable;

    // Decides which connecting processes are served; none: those that run
    // `applicationExecutable`.
    std::shared_ptr<const XpcPeerCheck> peerCheck = nullptr;
    // Opens a session of the store that names the primary interface; none: the kernel's
    // routing table. The factory returns none when no session can be made.
    std::function<std::shared_ptr<DynamicStore>()> makeDynamicStore = nullptr;
    // The file whose replacement ends the helper; empty: this process's own executable.
    QString executablePath = QString();
    // Length in seconds of one unit of a configuration's time limit. Tests shorten it.
    double timeLimitUnit = 1;
};

} // namespace nimbrel
