#pragma once

// Which process may be at the other end of a helper connection. These checks stand in for the
// code-signing requirements (HelperIdentity::clientRequirement and ::helperRequirement): the
// helper admits only the installed application, the application trusts only a root peer.
//
// They are weaker than code signing: a process of the same user can run or tamper with the
// application (ptrace, or a child that keeps the socket while its parent execs the
// application), and the process id is read at connection time, so a peer that exits and whose
// id is reused is not noticed. The helper's only powers are validated configurations.

#include <QString>

#include <optional>
#include <sys/types.h>

namespace nimbrel {

// The credentials the kernel recorded for the other end of a Unix socket (SO_PEERCRED): the
// connecting process on an accepted socket, the listening process on a connected one.
struct XpcPeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;

    friend bool operator==(const XpcPeerCredentials&, const XpcPeerCredentials&) = default;
};

std::optional<XpcPeerCredentials> xpcPeerCredentials(int socketDescriptor);

class XpcPeerCheck {
public:
    virtual ~XpcPeerCheck() = default;
    virtual bool accepts(const XpcPeerCredentials& peer) const = 0;
};

// The helper's check: the peer process runs the installed application executable (its
// /proc/<pid>/exe is that file).
class XpcApplicationPeerCheck final : public XpcPeerCheck {
public:
    // The application executable of this installation, fixed when the build is configured.
    static QString installedExecutable();

    explicit XpcApplicationPeerCheck(const QString& executablePath = installedExecutable());
    bool accepts(const XpcPeerCredentials& peer) const override;

private:
    QString m_executablePath;
};

// The application's check: the peer runs as root.
class XpcRootPeerCheck final : public XpcPeerCheck {
public:
    bool accepts(const XpcPeerCredentials& peer) const override { return peer.uid == 0; }
};

} // namespace nimbrel
