// The privileged helper. It runs as root, started by the service manager when the application
// first connects to its socket (or directly when no service manager runs it), and takes nothing
// from its command line or environment: every path and check below was fixed when the build was
// configured. The exceptions come from the service manager and say nothing about what the helper
// does: the socket it passes on (socket activation), which only says which socket to serve, and
// where to say that the helper is ready and still alive (its notification socket and watchdog).

#include "NimbrelCore/Conditioning/DummynetResources.h"
#include "NimbrelCore/Conditioning/HelperIdentity.h"
#include "Platform/XpcPeerCheck.h"
#include "com_ostrivane_nimbrel_helper/RunHelper.h"

#include <QCoreApplication>

int main() {
    // The application object gets the program's name only, never the real command line.
    char name[] = "com.ostrivane.nimbrel.helper";
    char* arguments[] = {name, nullptr};
    int count = 1;
    QCoreApplication application(count, arguments);

    return nimbrel::runHelper(nimbrel::HelperConfig{
        .socketPath = nimbrel::HelperIdentity::helperSocketPath,
        .tokenPath = QStringLiteral("/run/com.ostrivane.nimbrel.helper/pf.token"),
        .pfctl = nimbrel::DummynetResources::pfctl.toString(),
        .dnctl = nimbrel::DummynetResources::dnctl.toString(),
        .applicationExecutable = nimbrel::XpcApplicationPeerCheck::installedExecutable(),
    });
}
