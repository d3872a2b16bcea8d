/*
 * Builds the request from a profile, carries it through JSON and checks it on arrival. Reading
 * settles only whether the members are there with the right types: a number outside the accepted
 * range is decoded as sent, and validate() refuses it, so a decoded request has to pass validate()
 * before its numbers are used. Destinations keeps raw bytes and bounds until filter() turns them
 * back into a checked DestinationFilter. The keys in each readJson() and toJson() pair have to
 * agree, and an optional without a value is left out of the JSON. Failed reads stay in the
 * JsonReader, so a decoded value counts only while the reader is ok.
 */
#include "NimbrelCore/Conditioning/ConditioningConfiguration.h"

#include <limits>

namespace nimbrel {

namespace {

using Direction = ConditioningConfiguration::Direction;
using Destinations = ConditioningConfiguration::Destinations;
using Network = Destinations::Network;

// QJsonValue has no unsigned 64-bit form. Up to 2^63 - 1 the value goes in as a signed integer and
// stays exact.
QJsonValue unsignedJson(std::uint64_t value) {
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
        return qint64(value);
    // A double keeps 53 significant bits, so a value up here may be rounded: 2^63 + 1 is written
    // as 2^63.
    return static_cast<double>(value);
}

// -0 hashes as 0, since it compares equal to it.
double hashableDouble(double value) {
    return value == 0 ? 0.0 : value;
}

// The presence flag is mixed in before the value, so that an absent value and a present 0 feed the
// hash differently.
template <typename T> size_t hashOptional(size_t seed, const std::optional<T>& value) {
    seed = qHashMulti(seed, value.has_value());
    return value ? qHashMulti(seed, *value) : seed;
}

// Gives the first field out of range, or none when all three fit. `name` is the direction and
// starts the error's text: "uplink" with a bad delay gives "uplink delay".
std::optional<ConfigurationError> directionError(const Direction& direction, const QString& name) {
    constexpr ClosedRange<std::uint64_t> bandwidthRange{Bandwidth::minimumBitsPerSecond,
                                                        Bandwidth::maximumBitsPerSecond};
    // An absent bit rate means unlimited and has no range to meet; a present one is checked even
    // when it is 0.
    if (direction.bitsPerSecond && !bandwidthRange.contains(*direction.bitsPerSecond))
        return ConfigurationError::outOfRange(name + QStringLiteral(" bandwidth"));
    if (!DirectionConditions::delayRange.contains(direction.delayMilliseconds))
        return ConfigurationError::outOfRange(name + QStringLiteral(" delay"));
    // contains() is false for NaN; both infinities lie outside the range.
    if (!DirectionConditions::packetLossRange.contains(direction.packetLossPercent))
        return ConfigurationError::outOfRange(name + QStringLiteral(" packet loss"));
    return std::nullopt;
}

} // namespace

// ---- Direction

Direction::Direction(const DirectionConditions& conditions)
    : delayMilliseconds(conditions.delayMilliseconds),
      packetLossPercent(conditions.packetLossPercent) {
    // Present and zero rather than absent: a bandwidth that gives no bit rate (not positive,
    // not finite, or beyond 64 bits) must be refused by validate(), not read as unlimited.
    if (conditions.bandwidth)
        bitsPerSecond = conditions.bandwidth->bitsPerSecond().value_or(0);
}

// An absent bitsPerSecond is read as unlimited. The ranges are left to validate(), which knows the
// direction's name for the error.
Direction Direction::readJson(JsonReader& reader) {
    Direction direction;
    direction.bitsPerSecond = reader.optionalInteger<std::uint64_t>(u"bitsPerSecond");
    direction.delayMilliseconds = reader.integer<std::int64_t>(u"delayMilliseconds");
    direction.packetLossPercent = reader.number(u"packetLossPercent");
    return direction;
}

QJsonValue Direction::toJson() const {
    QJsonObject object{{QStringLiteral("delayMilliseconds"), qint64(delayMilliseconds)},
                       {QStringLiteral("packetLossPercent"), packetLossPercent}};
    // Unlimited is written by leaving the key out. A 0 in its place would read back as a bit rate
    // of 0, which is a different request.
    if (bitsPerSecond)
        object.insert(QStringLiteral("bitsPerSecond"), unsignedJson(*bitsPerSecond));
    return object;
}

// The loss goes through hashableDouble() because the defaulted equality treats -0 and 0 as equal,
// and equal directions must hash alike.
size_t qHash(const Direction& direction, size_t seed) {
    seed = hashOptional(seed, direction.bitsPerSecond);
    return qHashMulti(seed, direction.delayMilliseconds,
                      hashableDouble(direction.packetLossPercent));
}

// ---- Destinations

Network Network::readJson(JsonReader& reader) {
    Network network;
    // The number of bytes is not checked here; filter() has IPNetwork::fromBytes() judge the
    // address together with its prefix length.
    network.address = reader.member(u"address").asArray([](JsonReader& element) {
        return element.asInteger<std::uint8_t>();
    });
    network.prefixLength = reader.integer<std::int64_t>(u"prefixLength");
    return network;
}

QJsonValue Network::toJson() const {
    QJsonArray bytes;
    for (const std::uint8_t byte : address)
        bytes.append(int(byte));
    return QJsonObject{{QStringLiteral("address"), bytes},
                       {QStringLiteral("prefixLength"), qint64(prefixLength)}};
}

size_t qHash(const Network& network, size_t seed) {
    QtPrivate::QHashCombine combine;
    for (const std::uint8_t byte : network.address)
        seed = combine(seed, byte);
    return combine(seed, network.prefixLength);
}

// A checked filter has either a whole port range or none, so both bounds are set together here.
// Only JSON or the memberwise constructor can bring in a single bound.
Destinations::Destinations(const DestinationFilter& filter) : transport(filter.transport) {
    networks.reserve(filter.networks.size());
    for (const IPNetwork& network : filter.networks)
        networks.push_back(Network{network.bytes(), network.prefixLength()});
    if (filter.ports) {
        portLowerBound = filter.ports->lowerBound();
        portUpperBound = filter.ports->upperBound();
    }
}

// Built on the first call and kept until the program ends, so the reference may be held.
const Destinations& Destinations::everything() {
    static const Destinations value(DestinationFilter::everything());
    return value;
}

std::optional<DestinationFilter> Destinations::filter() const {
    // Checked before reserve() and the loop, so that an oversized list costs neither memory nor
    // parsing.
    if (networks.size() > DestinationFilter::maximumNetworkCount)
        return std::nullopt;
    DestinationFilter result;
    result.networks.reserve(networks.size());
    for (const Network& network : networks) {
        auto checked = IPNetwork::fromBytes(network.address, network.prefixLength);
        // One bad network refuses the whole filter instead of being skipped. Skipping the only
        // entry would leave an empty list, which means every destination address.
        if (!checked || checked->isLoopback())
            return std::nullopt;
        result.networks.push_back(std::move(*checked));
    }
    if (portLowerBound || portUpperBound) {
        // A lone bound is refused, not completed: a lower bound of 80 without an upper one gives
        // none, neither port 80 nor everything from 80 up.
        if (!portLowerBound || !portUpperBound)
            return std::nullopt;
        result.ports = PortRange::make(*portLowerBound, *portUpperBound);
        if (!result.ports)
            return std::nullopt;
    }
    result.transport = transport;
    return result;
}

Destinations Destinations::readJson(JsonReader& reader) {
    Destinations destinations;
    destinations.networks = reader.member(u"networks").asArray([](JsonReader& element) {
        return Network::readJson(element);
    });
    destinations.portLowerBound = reader.optionalInteger<std::int64_t>(u"portLowerBound");
    destinations.portUpperBound = reader.optionalInteger<std::int64_t>(u"portUpperBound");
    auto transportReader = reader.member(u"transport");
    const QString text = transportReader.asString();
    // After a failed read the text is no real transport. Going on would report it as an invalid
    // one on top of the first failure.
    if (!reader.ok())
        return destinations;
    if (const auto transport = transportProtocolFromRawValue(text)) {
        destinations.transport = *transport;
    } else {
        // The transport still holds its default, all protocols, so the failure has to be recorded
        // or the unknown word would pass as the widest choice.
        transportReader.failCorrupted(
            QStringLiteral("Cannot initialize TransportProtocol from invalid String value %1")
                .arg(text));
    }
    return destinations;
}

QJsonValue Destinations::toJson() const {
    QJsonObject object{{QStringLiteral("networks"), json::array(networks)},
                       {QStringLiteral("transport"), rawValue(transport)}};
    // Each bound is written on its own, so a half-set pair arrives as it was and is refused by
    // filter() on the other side.
    if (portLowerBound)
        object.insert(QStringLiteral("portLowerBound"), qint64(*portLowerBound));
    if (portUpperBound)
        object.insert(QStringLiteral("portUpperBound"), qint64(*portUpperBound));
    return object;
}

// Networks are mixed in list order, as equality compares them: the same two networks swapped make
// a different value.
size_t qHash(const Destinations& destinations, size_t seed) {
    QtPrivate::QHashCombine combine;
    for (const Network& network : destinations.networks)
        seed = combine(seed, network);
    seed = hashOptional(seed, destinations.portLowerBound);
    seed = hashOptional(seed, destinations.portUpperBound);
    return qHashMulti(seed, rawValue(destinations.transport));
}

// ---- ConditioningConfiguration

ConditioningConfiguration::ConditioningConfiguration(const QUuid& profileID, Direction downlink,
                                                     Direction uplink, bool shapesLocalTraffic,
                                                     TrafficScope trafficScope,
                                                     Destinations destinations,
                                                     std::optional<std::int64_t> timeLimitSeconds)
    : version(currentVersion), profileID(profileID), downlink(downlink), uplink(uplink),
      shapesLocalTraffic(shapesLocalTraffic), trafficScope(trafficScope),
      timeLimitSeconds(timeLimitSeconds), destinations(std::move(destinations)) {}

// The conversion reports no error itself. A profile bandwidth without a bit rate comes out as 0
// bit/s, and the caller learns of it from validate().
ConditioningConfiguration::ConditioningConfiguration(const Profile& profile,
                                                     std::optional<std::int64_t> timeLimitSeconds)
    : ConditioningConfiguration(profile.id, Direction(profile.downlink), Direction(profile.uplink),
                                profile.shapesLocalTraffic, profile.trafficScope,
                                Destinations(profile.destinations), timeLimitSeconds) {}

std::expected<void, ConfigurationError> ConditioningConfiguration::validate() const {
    // Checked first because the fields of another version need not mean what they mean here. A
    // request with version 3 is refused as such, whatever else it holds.
    if (version != currentVersion)
        return std::unexpected(ConfigurationError::unsupportedVersion(version));
    // Both ends are allowed: 1 and 86400 pass, 0 and 86401 do not. No limit at all passes too.
    if (timeLimitSeconds && !timeLimitRange.contains(*timeLimitSeconds))
        return std::unexpected(ConfigurationError::outOfRange(QStringLiteral("time limit")));
    // The filter is built only to see whether it can be and is then dropped; whoever needs it
    // calls filter() again.
    if (!destinations.filter())
        return std::unexpected(ConfigurationError::outOfRange(QStringLiteral("destinations")));
    if (auto error = directionError(downlink, QStringLiteral("downlink")))
        return std::unexpected(std::move(*error));
    if (auto error = directionError(uplink, QStringLiteral("uplink")))
        return std::unexpected(std::move(*error));
    return {};
}

// The version is read but not compared. A request of another version with the same members decodes
// and is refused by validate(); one whose members differ fails here as a decoding error.
ConditioningConfiguration ConditioningConfiguration::readJson(JsonReader& reader) {
    ConditioningConfiguration configuration;
    configuration.version = reader.integer<std::int64_t>(u"version");
    configuration.profileID = reader.uuid(u"profileID");
    configuration.downlink = reader.decode<Direction>(u"downlink");
    configuration.uplink = reader.decode<Direction>(u"uplink");
    configuration.shapesLocalTraffic = reader.boolean(u"shapesLocalTraffic");
    auto scopeReader = reader.member(u"trafficScope");
    const QString scopeText = scopeReader.asString();
    // An unknown scope is reported only when nothing failed before it. The reads below run either
    // way, and their results are worthless once the reader has failed.
    if (reader.ok()) {
        if (const auto scope = trafficScopeFromRawValue(scopeText)) {
            configuration.trafficScope = *scope;
        } else {
            scopeReader.failCorrupted(
                QStringLiteral("Cannot initialize TrafficScope from invalid String value %1")
                    .arg(scopeText));
        }
    }
    configuration.timeLimitSeconds = reader.optionalInteger<std::int64_t>(u"timeLimitSeconds");
    configuration.destinations = reader.decode<Destinations>(u"destinations");
    return configuration;
}

QJsonValue ConditioningConfiguration::toJson() const {
    QJsonObject object{{QStringLiteral("version"), qint64(version)},
                       {QStringLiteral("profileID"), json::uuid(profileID)},
                       {QStringLiteral("downlink"), downlink.toJson()},
                       {QStringLiteral("uplink"), uplink.toJson()},
                       {QStringLiteral("shapesLocalTraffic"), shapesLocalTraffic},
                       {QStringLiteral("trafficScope"), rawValue(trafficScope)},
                       {QStringLiteral("destinations"), destinations.toJson()}};
    if (timeLimitSeconds)
        object.insert(QStringLiteral("timeLimitSeconds"), qint64(*timeLimitSeconds));
    return object;
}

// A field missing from this hash would not break lookups, since equal requests would still hash
// alike, but requests that differ only in that field would collide.
size_t qHash(const ConditioningConfiguration& configuration, size_t seed) {
    seed = qHashMulti(seed, configuration.version, configuration.profileID, configuration.downlink,
                      configuration.uplink, configuration.shapesLocalTraffic,
                      rawValue(configuration.trafficScope));
    seed = hashOptional(seed, configuration.timeLimitSeconds);
    return qHashMulti(seed, configuration.destinations);
}

} // namespace nimbrel
