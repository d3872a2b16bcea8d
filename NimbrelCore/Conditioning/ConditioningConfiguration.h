#pragma once

#include "NimbrelCore/Conditioning/ConfigurationError.h"
#include "NimbrelCore/Profiles/DestinationFilter.h"
#include "NimbrelCore/Profiles/Profile.h"
#include "NimbrelCore/Support/ClosedRange.h"
#include "NimbrelCore/Support/Json.h"

#include <QHashFunctions>
#include <QUuid>

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

namespace nimbrel {

// What the application asks the helper to apply: a flat, self-contained request whose numbers
// are already in the units dummynet takes. The helper trusts none of it until validate().
struct ConditioningConfiguration {
    static constexpr std::int64_t currentVersion = 4;
    static constexpr ClosedRange<std::int64_t> timeLimitRange{1, 86'400};

    // The conditions of one direction of traffic.
    struct Direction {
        std::optional<std::uint64_t> bitsPerSecond; // none: unlimited
        std::int64_t delayMilliseconds = 0;
        double packetLossPercent = 0;

        Direction() = default;
        Direction(std::optional<std::uint64_t> bitsPerSecond, std::int64_t delayMilliseconds,
                  double packetLossPercent)
            : bitsPerSecond(bitsPerSecond), delayMilliseconds(delayMilliseconds),
              packetLossPercent(packetLossPercent) {}
        // A bandwidth that gives no bit rate (not positive, not finite, or beyond 64 bits)
        // becomes 0 bit/s, never unlimited, so that validate() refuses it.
        explicit Direction(const DirectionConditions& conditions);

        static Direction readJson(JsonReader& reader);
        QJsonValue toJson() const;

        friend bool operator==(const Direction&, const Direction&) = default;
    };

    // The destination filter reduced to address bytes and port bounds.
    struct Destinations {
        // A plain carrier of whatever was sent; only filter() checks it.
        struct Network {
            std::vector<std::uint8_t> address; // network byte order: 4 or 16 bytes
            std::int64_t prefixLength = 0;

            static Network readJson(JsonReader& reader);
            QJsonValue toJson() const;

            friend bool operator==(const Network&, const Network&) = default;
        };

        std::vector<Network> networks; // empty: every destination address
        std::optional<std::int64_t> portLowerBound;
        std::optional<std::int64_t> portUpperBound;
        TransportProtocol transport = TransportProtocol::all;

        Destinations() = default;
        Destinations(std::vector<Network> networks, std::optional<std::int64_t> portLowerBound,
                     std::optional<std::int64_t> portUpperBound, TransportProtocol transport)
            : networks(std::move(networks)), portLowerBound(portLowerBound),
              portUpperBound(portUpperBound), transport(transport) {}
        explicit Destinations(const DestinationFilter& filter);

        // DestinationFilter::everything() converted: no networks, no ports, every protocol.
        static const Destinations& everything();

        // The checked filter; none when there are too many networks, a network is malformed
        // or loopback, or the port bounds do not make a port range.
        std::optional<DestinationFilter> filter() const;

        static Destinations readJson(JsonReader& reader);
        QJsonValue toJson() const;

        friend bool operator==(const Destinations&, const Destinations&) = default;
    };

    std::int64_t version = currentVersion;
    QUuid profileID;
    Direction downlink;
    Direction uplink;
    bool shapesLocalTraffic = false;
    TrafficScope trafficScope = TrafficScope::ipv4AndIPv6;
    std::optional<std::int64_t> timeLimitSeconds; // none: no limit
    Destinations destinations;

    ConditioningConfiguration() = default;
    ConditioningConfiguration(const QUuid& profileID, Direction downlink, Direction uplink,
                              bool shapesLocalTraffic, TrafficScope trafficScope,
                              Destinations destinations,
                              std::optional<std::int64_t> timeLimitSeconds);
    // The request that turns `profile` on; the time limit is taken as it is.
    ConditioningConfiguration(const Profile& profile, std::optional<std::int64_t> timeLimitSeconds);

    // The first check that fails, in a fixed order: version, time limit, destinations, then
    // bandwidth, delay and loss of the downlink, then of the uplink.
    std::expected<void, ConfigurationError> validate() const;

    static ConditioningConfiguration readJson(JsonReader& reader);
    QJsonValue toJson() const;

    friend bool operator==(const ConditioningConfiguration&,
                           const ConditioningConfiguration&) = default;
};

size_t qHash(const ConditioningConfiguration::Direction& direction, size_t seed = 0);
size_t qHash(const ConditioningConfiguration::Destinations::Network& network, size_t seed = 0);
size_t qHash(const ConditioningConfiguration::Destinations& destinations, size_t seed = 0);
size_t qHash(const ConditioningConfiguration& configuration, size_t seed = 0);

} // namespace nimbrel
