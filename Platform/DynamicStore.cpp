/*
 * Finds the interface behind each IP family's default route by asking the kernel over netlink, and
 * reports when the answer changes. A long-lived socket serves only as a wake-up: its messages are
 * discarded, and each wake leads to a full route dump over a second, short-lived socket. The
 * results are cached per family, so lookups never reach the kernel and changes are found by
 * comparing the new answer with the cached one. Notifications need a running event loop on the
 * store's thread. The in-memory variant keeps its values in a map and emits the same signal
 * directly from its setters.
 */
#include "Platform/DynamicStore.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <limits>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nimbrel {

namespace {

// Opens a routing socket subscribed to the given multicast groups; with 0 it receives just the
// replies to its own requests. The caller owns the returned descriptor and must close it; -1 means
// that nothing was left open.
int openRouteSocket(unsigned groups, bool nonBlocking) {
    const int flags = SOCK_RAW | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0);
    const int fd = ::socket(AF_NETLINK, flags, NETLINK_ROUTE);
    if (fd < 0)
        return -1;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = groups;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct DefaultRoute {
    int interfaceIndex = 0;
    std::uint32_t metric = std::numeric_limits<std::uint32_t>::max();
};

// Reads one route message; true when it is a usable default route of the main table.
bool parseDefaultRoute(const nlmsghdr* header, DefaultRoute* route) {
    // A destination prefix of length 0 matches every address, which is what makes a route the
    // default one. Requiring unicast leaves out blackhole, unreachable and similar routes, which
    // lead to no interface.
    const auto* message = static_cast<const rtmsg*>(NLMSG_DATA(header));
    if (message->rtm_dst_len != 0 || message->rtm_type != RTN_UNICAST)
        return false;
    if (message->rtm_flags & RTNH_F_LINKDOWN)
        return false;
    // The header field has only 8 bits, so it is just the starting value: an RTA_TABLE attribute
    // carries the full 32-bit table id and replaces it.
    unsigned table = message->rtm_table;
    int length = static_cast<int>(RTM_PAYLOAD(header));
    for (const rtattr* attribute = RTM_RTA(message); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
        switch (attribute->rta_type) {
        case RTA_TABLE:
            table = *static_cast<const std::uint32_t*>(RTA_DATA(attribute));
            break;
        case RTA_OIF:
            route->interfaceIndex = *static_cast<const int*>(RTA_DATA(attribute));
            break;
        case RTA_PRIORITY:
            route->metric = *static_cast<const std::uint32_t*>(RTA_DATA(attribute));
            break;
        case RTA_MULTIPATH: {
            // A multipath route: its first next hop stands for it.
            const auto* hop = static_cast<const rtnexthop*>(RTA_DATA(attribute));
            // An interface already taken from RTA_OIF is kept. If the first hop's link is down the
            // index stays 0, and the route is rejected at the end unless a later attribute names
            // an interface.
            if (RTA_PAYLOAD(attribute) >= sizeof(rtnexthop) && route->interfaceIndex == 0 &&
                !(hop->rtnh_flags & RTNH_F_LINKDOWN))
                route->interfaceIndex = hop->rtnh_ifindex;
            break;
        }
        default:
            break;
        }
    }
    // A route without a priority attribute still holds the initial maximum here. It counts as
    // metric 0, the most preferred, so it beats a route with metric 100 instead of losing to
    // everything.
    if (route->metric == std::numeric_limits<std::uint32_t>::max())
        route->metric = 0;
    return table == RT_TABLE_MAIN && route->interfaceIndex > 0;
}

} // namespace

std::unique_ptr<RouteDynamicStore> RouteDynamicStore::create(QString* error) {
    // Link changes are subscribed to as well as route changes, because a link going down can
    // disqualify a default route that itself stays in the table.
    const int fd =
        openRouteSocket(RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE | RTMGRP_LINK, /*nonBlocking=*/true);
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    return std::unique_ptr<RouteDynamicStore>(new RouteDynamicStore(fd));
}

RouteDynamicStore::RouteDynamicStore(int notificationSocket) : m_socket(notificationSocket) {
    // These first reads set the baseline that later notifications are compared with, so the
    // initial state is not signalled. The socket is already bound, so a change during the reads
    // stays queued on it and fires the notifier once the event loop runs.
    m_ipv4 = readPrimaryInterface(AF_INET);
    m_ipv6 = readPrimaryInterface(AF_INET6);
    auto* notifier = new QSocketNotifier(m_socket, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &RouteDynamicStore::onNotification);
}

RouteDynamicStore::~RouteDynamicStore() {
    // The notifier (a child) goes first, then the descriptor it watched.
    qDeleteAll(findChildren<QSocketNotifier*>());
    if (m_socket >= 0)
        ::close(m_socket);
}

// Answers from the cache. An unknown key and a family without a default route both give no value.
std::optional<QVariantMap> RouteDynamicStore::copyValue(const QString& key) const {
    const std::optional<QString>* name = nullptr;
    if (key == ipv4Key())
        name = &m_ipv4;
    else if (key == ipv6Key())
        name = &m_ipv6;
    if (!name || !*name)
        return std::nullopt;
    return QVariantMap{{primaryInterfaceEntry(), **name}};
}

void RouteDynamicStore::setNotificationKeys(const QStringList& keys) {
    // Replaces the whole list. The cache follows both families whatever is watched, so watching a
    // key later does not report changes that happened before.
    m_watched = keys;
}

void RouteDynamicStore::onNotification() {
    // Drain every pending message; what they say is read afresh below.
    char buffer[8192];
    while (::recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
    const auto ipv4 = readPrimaryInterface(AF_INET);
    const auto ipv6 = readPrimaryInterface(AF_INET6);
    QStringList changed;
    if (ipv4 != m_ipv4 && m_watched.contains(ipv4Key()))
        changed << ipv4Key();
    if (ipv6 != m_ipv6 && m_watched.contains(ipv6Key()))
        changed << ipv6Key();
    // The cache is updated before the signal goes out, so a slot that calls copyValue from
    // keysChanged already gets the new interface.
    m_ipv4 = ipv4;
    m_ipv6 = ipv6;
    if (!changed.isEmpty())
        Q_EMIT keysChanged(changed);
}

std::optional<QString> RouteDynamicStore::readPrimaryInterface(int family) const {
    // A separate socket keeps the dump's replies apart from the queued notifications. It blocks,
    // so the loop below can simply wait for the next part of the reply.
    const int fd = openRouteSocket(0, /*nonBlocking=*/false);
    if (fd < 0)
        return std::nullopt;
    struct {
        nlmsghdr header;
        rtmsg message;
    } request{};
    // The length covers header and payload: 16 + 12 = 28 bytes, which is also how much is sent.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.message.rtm_family = static_cast<unsigned char>(family);
    if (::send(fd, &request, request.header.nlmsg_len, 0) < 0) {
        ::close(fd);
        return std::nullopt;
    }

    std::optional<DefaultRoute> best;
    alignas(nlmsghdr) char buffer[32768];
    bool done = false;
    // A dump may span several receives, each holding several messages, and ends with NLMSG_DONE.
    // The flag is needed because the inner break leaves only the message loop; without it the next
    // receive would block with nothing more to come.
    while (!done) {
        const ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
        if (received <= 0)
            break;
        auto length = static_cast<unsigned>(received);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            if (header->nlmsg_type != RTM_NEWROUTE)
                continue;
            // Must be fresh for each message, since parsing fills in only the attributes it finds
            // and would otherwise keep the previous route's values.
            DefaultRoute route;
            // The lowest metric wins: of 600 and 100, the route with 100 is kept. On a tie the
            // route listed first stays.
            if (parseDefaultRoute(header, &route) && (!best || route.metric < best->metric))
                best = route;
        }
    }
    ::close(fd);
    if (!best)
        return std::nullopt;
    char name[IF_NAMESIZE] = {};
    // Fails when the interface has vanished since the dump, which then counts as having no primary
    // interface.
    if (!::if_indextoname(static_cast<unsigned>(best->interfaceIndex), name))
        return std::nullopt;
    return QString::fromLocal8Bit(name);
}

std::optional<QVariantMap> FakeDynamicStore::copyValue(const QString& key) const {
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return it->toMap();
}

void FakeDynamicStore::setValue(const QString& key, std::optional<QVariantMap> value) {
    if (value)
        m_values.insert(key, *value);
    else
        m_values.remove(key);
    // Notifies even when the new value equals the old one, unlike the route store, which signals
    // only real differences.
    touch(key);
}

void FakeDynamicStore::setPrimaryInterface(const QString& key, std::optional<QString> name) {
    setValue(key, name ? std::optional<QVariantMap>(QVariantMap{{primaryInterfaceEntry(), *name}})
                       : std::nullopt);
}

void FakeDynamicStore::touch(const QString& key) {
    if (m_watched.contains(key))
        Q_EMIT keysChanged({key});
}

} // namespace nimbrel
