#pragma once

#include "NimbrelCore/Profiles/DestinationFilter.h"
#include "NimbrelCore/Support/ClosedRange.h"
#include "NimbrelCore/Support/Json.h"

#include <QLocale>
#include <QString>
#include <QUuid>

#include <array>
#include <cstdint>
#include <optional>

namespace nimbrel {

enum class BandwidthUnit { kbps, mbps };
inline constexpr std::array allBandwidthUnits{BandwidthUnit::kbps, BandwidthUnit::mbps};
QString rawValue(BandwidthUnit unit);
std::optional<BandwidthUnit> bandwidthUnitFromRawValue(QStringView text);
double bitsPerSecondMultiplier(BandwidthUnit unit); // 1,000 or 1,000,000
QString symbol(BandwidthUnit unit);                 // "Kbps", "Mbps" (not translated)
QString spokenName(BandwidthUnit unit);             // "kilobits per second", ...

enum class TrafficScope { ipv4AndIPv6, ipv4Only, ipv6Only };
inline constexpr std::array allTrafficScopes{TrafficScope::ipv4AndIPv6, TrafficScope::ipv4Only,
                                             TrafficScope::ipv6Only};
QString rawValue(TrafficScope scope); // "all", "ipv4", "ipv6"
std::optional<TrafficScope> trafficScopeFromRawValue(QStringView text);
QString title(TrafficScope scope);
std::optional<QString> summaryPart(TrafficScope scope); // none for both families

enum class LinkDirection { downlink, uplink };
inline constexpr std::array allLinkDirections{LinkDirection::downlink, LinkDirection::uplink};
QString rawValue(LinkDirection direction);
std::optional<LinkDirection> linkDirectionFromRawValue(QStringView text);
QString localizedName(LinkDirection direction); // "Download", "Upload"

struct Bandwidth {
    static constexpr std::uint64_t minimumBitsPerSecond = 8'000;
    static constexpr std::uint64_t maximumBitsPerSecond = 2'000'000'000;

    double value = 0;
    BandwidthUnit unit = BandwidthUnit::kbps;

    // value x multiplier rounded half away from zero; none unless the product is positive,
    // finite and below 2^64.
    std::optional<std::uint64_t> bitsPerSecond() const;

    static Bandwidth readJson(JsonReader& reader);
    void writeJson(JsonWriter& writer) const;
    QJsonValue toJson() const { return jsonValue(*this); }

    // Floating-point equality: a NaN value never equals anything.
    friend bool operator==(const Bandwidth&, const Bandwidth&) = default;
};

size_t qHash(const Bandwidth& bandwidth, size_t seed = 0);

struct DirectionConditions {
    static constexpr ClosedRange<std::int64_t> delayRange{0, 10'000};
    static constexpr ClosedRange<double> packetLossRange{0.0, 100.0};
    static constexpr double packetLossResolution = 0.01;

    std::optional<Bandwidth> bandwidth; // none: unlimited
    std::int64_t delayMilliseconds = 0;
    double packetLossPercent = 0;

    static DirectionConditions unconditioned() { return {}; }

    static DirectionConditions readJson(JsonReader& reader);
    void writeJson(JsonWriter& writer) const;
    QJsonValue toJson() const { return jsonValue(*this); }

    friend bool operator==(const DirectionConditions&, const DirectionConditions&) = default;
};

size_t qHash(const DirectionConditions& conditions, size_t seed = 0);

// One named set of network conditions that the user can turn on.
struct Profile {
    QUuid id;
    QString name;
    QString notes;
    DirectionConditions downlink;
    DirectionConditions uplink;
    bool shapesLocalTraffic = false;
    TrafficScope trafficScope = TrafficScope::ipv4AndIPv6;
    DestinationFilter destinations;

    DirectionConditions& operator[](LinkDirection direction) {
        return direction == LinkDirection::downlink ? downlink : uplink;
    }
    const DirectionConditions& operator[](LinkDirection direction) const {
        return direction == LinkDirection::downlink ? downlink : uplink;
    }

    bool isBuiltIn() const;
    // Only a profile without a destination list uses its local-network setting.
    bool usesLocalNetworkOption() const { return destinations.networks.empty(); }
    // Both delays added; saturates instead of overflowing.
    std::int64_t addedRoundTripMilliseconds() const;
    // The one-line description under the profile's name, e.g. "12 / 5 Mbps · 35 ms".
    QString summary(const QLocale& locale = QLocale()) const;

    static Profile readJson(JsonReader& reader);
    void writeJson(JsonWriter& writer) const;
    QJsonValue toJson() const { return jsonValue(*this); }

    friend bool operator==(const Profile&, const Profile&) = default;
};

size_t qHash(const Profile& profile, size_t seed = 0);

// A bandwidth as the user reads it: "1.6 Mbps" (no-break space, no grouping).
QString formattedBandwidth(const Bandwidth& bandwidth, const QLocale& locale = QLocale());

} // namespace nimbrel
