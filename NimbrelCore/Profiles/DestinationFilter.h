#pragma once

#include "NimbrelCore/Profiles/IPNetwork.h"
#include "NimbrelCore/Profiles/PortRange.h"

#include <array>
#include <optional>
#include <vector>

namespace nimbrel {

enum class TransportProtocol { all, tcp, udp };

inline constexpr std::array allTransportProtocols{TransportProtocol::all, TransportProtocol::tcp,
                                                  TransportProtocol::udp};

QString rawValue(TransportProtocol transport);
std::optional<TransportProtocol> transportProtocolFromRawValue(QStringView text);
// "All protocols" (or "TCP and UDP" when a port is set), "TCP", "UDP".
QString title(TransportProtocol transport, bool hasPort);

// Which traffic a profile conditions: listed destinations (none: every destination), a port
// or port range, and the transport protocols.
struct DestinationFilter {
    static constexpr std::size_t maximumNetworkCount = 256;

    std::vector<IPNetwork> networks;
    std::optional<PortRange> ports;
    TransportProtocol transport = TransportProtocol::all;

    // Conditions all traffic: no networks, no ports, every protocol.
    static DestinationFilter everything() { return {}; }

    bool matchesEverything() const {
        return networks.empty() && !ports && transport == TransportProtocol::all;
    }
    // The one network, or "3 destinations"; none without networks.
    std::optional<QString> networkSummary() const;
    // "Port 443", "TCP", "UDP 8000–8100"; none for every port and protocol.
    std::optional<QString> portSummary() const;

    static DestinationFilter readJson(JsonReader& reader);
    void writeJson(JsonWriter& writer) const;
    QJsonValue toJson() const { return jsonValue(*this); }

    friend bool operator==(const DestinationFilter&, const DestinationFilter&) = default;
};

size_t qHash(const DestinationFilter& filter, size_t seed = 0);

} // namespace nimbrel
