/*
 * Moves the test program into a network namespace of its own and reports what tests leave in the
 * kernel there. The move happens while static objects are initialized, before main() runs, and its
 * outcome is kept in one constant. Tests ask for that outcome before they touch the kernel.
 */
#include "tests/support/NetworkNamespace.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace nimbrel::test {

namespace {

// The identity of this process's network namespace; none when it cannot be read.
std::optional<std::pair<dev_t, ino_t>> networkNamespace() {
    // stat() follows the link to the namespace itself, so device and inode together tell two
    // namespaces apart.
    struct stat info {};
    if (::stat("/proc/self/ns/net", &info) != 0)
        return std::nullopt;
    return std::pair{info.st_dev, info.st_ino};
}

bool run(const char* command) {
    return std::system(command) == 0;
}

bool enter() {
    // Creating a network namespace needs privileges. Without root the program stays where it is
    // and `entered` is false.
    if (::geteuid() != 0)
        return false;
    const auto before = networkNamespace();
    if (::unshare(CLONE_NEWNET) != 0) {
        std::perror("unshare(CLONE_NEWNET)");
        return false;
    }
    // Never go on in the namespace the program was started in.
    const auto after = networkNamespace();
    // An identity that could not be read counts as a failed move too, since nothing then proves
    // that the namespace changed.
    if (!before || !after || before == after) {
        std::fputs("still in the network namespace the tests were started in\n", stderr);
        std::abort();
    }
    // A new namespace starts with only a loopback device, and that is down. The veth pair gives
    // tests an interface to shape. The first command that fails ends the chain and makes `entered`
    // false.
    return run("/usr/sbin/ip link set lo up") &&
           run("/usr/sbin/ip link add nbtest0 type veth peer name nbtest1") &&
           run("/usr/sbin/ip link set nbtest0 up") && run("/usr/sbin/ip link set nbtest1 up");
}

// unshare() moves only the calling thread, so it runs this early: threads started later inherit
// the new namespace.
const bool entered = enter();

QString output(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(QProcessEnvironment());
    process.start(program, arguments);
    if (!process.waitForFinished(30'000) || process.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("(%1 did not finish)").arg(program);
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

bool inOwnNetworkNamespace() {
    return entered;
}

QString testInterface() {
    // Must match the name given to the veth device in enter().
    return QStringLiteral("nbtest0");
}

QString kernelLeftovers() {
    QString left;
    const QString tables =
        output(QStringLiteral("/usr/sbin/nft"), {QStringLiteral("list"), QStringLiteral("tables")});
    if (tables.contains(QStringLiteral("nimbrel")))
        left += tables;
    for (const QString& line :
         output(QStringLiteral("/usr/sbin/tc"), {QStringLiteral("qdisc"), QStringLiteral("show")})
             .split(u'\n', Qt::SkipEmptyParts)) {
        // Handle 0: marks a qdisc the kernel attached by default. "qdisc noqueue 0: dev lo root"
        // is skipped, while "qdisc htb 1: dev nbtest0 root" is reported.
        static const QRegularExpression defaultRoot(QStringLiteral("^qdisc \\S+ 0: dev \\S+ root"));
        if (!line.contains(defaultRoot))
            left += line + u'\n';
    }
    // Any ifb device counts as a leftover, whatever its name.
    left += output(QStringLiteral("/usr/sbin/ip"),
                   {QStringLiteral("-o"), QStringLiteral("link"), QStringLiteral("show"),
                    QStringLiteral("type"), QStringLiteral("ifb")});
    return left;
}

} // namespace nimbrel::test
