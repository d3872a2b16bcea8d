/*
 * Reads, writes, hashes and describes the filter that picks a profile's traffic. Reading goes
 * through one JsonReader: networks, ports and transport are taken in turn, and a failure is
 * recorded on the reader while a partly filled filter is still returned. Such a filter has no
 * networks, which would otherwise mean every destination, so a caller must look at reader.ok()
 * before using it. The summaries return none for the parts that restrict nothing, and
 * Profile::summary then leaves them out.
 */
#include "NimbrelCore/Profiles/DestinationFilter.h"

#include "NimbrelCore/Support/Localized.h"

#include <QJsonArray>

namespace nimbrel {

QString rawValue(TransportProtocol transport) {
    switch (transport) {
    case TransportProtocol::all:
        return QStringLiteral("all");
    case TransportProtocol::tcp:
        return QStringLiteral("tcp");
    case TransportProtocol::udp:
        return QStringLiteral("udp");
    }
    // Reached only for a value outside the enumeration.
    return QStringLiteral("all");
}

std::optional<TransportProtocol> transportProtocolFromRawValue(QStringView text) {
    // Compares with what rawValue writes, so an enumerator missing from allTransportProtocols
    // could be written but not read back.
    for (const auto transport : allTransportProtocols) {
        if (rawValue(transport) == text)
            return transport;
    }
    return std::nullopt;
}

QString title(TransportProtocol transport, bool hasPort) {
    switch (transport) {
    case TransportProtocol::all:
        return hasPort ? localized("TCP and UDP") : localized("All protocols");
    case TransportProtocol::tcp:
        return localized("TCP");
    case TransportProtocol::udp:
        return localized("UDP");
    }
    return {};
}

std::optional<QString> DestinationFilter::networkSummary() const {
    if (networks.empty())
        return std::nullopt;
    if (networks.size() == 1)
        return networks.front().description();
    return localized("%1 destinations").arg(QString::number(networks.size()));
}

std::optional<QString> DestinationFilter::portSummary() const {
    // Without ports, UDP alone gives "UDP" and all protocols give none. With port 443, all
    // protocols give "Port 443" and TCP gives "TCP 443".
    if (!ports) {
        if (transport == TransportProtocol::all)
            return std::nullopt;
        return title(transport, false);
    }
    if (transport == TransportProtocol::all)
        return localized("Port %1").arg(ports->description());
    return title(transport, true) + u' ' + ports->description();
}

namespace {

// The networks of a well-formed list, read without a reader per element (a profiles file holds
// thousands); none when any element is not a network, which the reader then reports.
std::optional<std::vector<IPNetwork>> wellFormedNetworks(const QJsonValue& value) {
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    std::vector<IPNetwork> networks;
    networks.reserve(static_cast<std::size_t>(array.size()));
    for (const QJsonValue element : array) {
        // One bad element drops the whole list, so a partial list never passes for a complete one.
        if (!element.isString())
            return std::nullopt;
        auto network = IPNetwork::parse(element.toString());
        if (!network)
            return std::nullopt;
        networks.push_back(*network);
    }
    return networks;
}

} // namespace

DestinationFilter DestinationFilter::readJson(JsonReader& reader) {
    DestinationFilter filter;
    JsonReader networksReader = reader.member(u"networks");
    auto networks = wellFormedNetworks(networksReader.value());
    if (!networks) {
        // Reads them again element by element, so that the failure names its place.
        auto read = networksReader.asArray(
            [](JsonReader& element) { return IPNetwork::readJson(element); });
        networks.emplace();
        // After a failed element the list may be shorter than the stored one; the ok() check below
        // keeps it out of the filter.
        for (auto& network : read) {
            if (network)
                networks->push_back(std::move(*network));
        }
    }
    if (auto ports = reader.optionalMember(u"ports"))
        filter.ports = PortRange::readJson(*ports);
    const QString transportText = reader.string(u"transport");
    // Stops before the transport text is judged, so that an earlier failure is not followed by one
    // about the transport.
    if (!reader.ok())
        return filter;
    const auto transport = transportProtocolFromRawValue(transportText);
    if (!transport) {
        reader.member(u"transport")
            .failCorrupted(
                QStringLiteral("Cannot initialize TransportProtocol from invalid String value %1")
                    .arg(transportText));
        return filter;
    }
    filter.transport = *transport;
    filter.networks = std::move(*networks);
    return filter;
}

void DestinationFilter::writeJson(JsonWriter& writer) const {
    writer.beginObject();
    writer.key(u"networks").array(networks);
    // Left out when absent, as optionalMember expects on reading; the networks are written even
    // when the list is empty.
    if (ports)
        writer.key(u"ports").value(*ports);
    writer.key(u"transport").string(rawValue(transport));
    writer.endObject();
}

size_t qHash(const DestinationFilter& filter, size_t seed) {
    QtPrivate::QHashCombine combine;
    // Order counts, as it does in operator==: the same networks listed differently make a
    // different filter.
    for (const auto& network : filter.networks)
        seed = combine(seed, network);
    seed = combine(seed, filter.ports.has_value());
    if (filter.ports)
        seed = combine(seed, *filter.ports);
    return combine(seed, static_cast<int>(filter.transport));
}

} // namespace nimbrel
