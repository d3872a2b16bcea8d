/*
 * Converts profiles and their parts to and from JSON, hashes them and describes them in one line
 * of text. Enumerations have two kinds of text: fixed raw values for storage, and display texts
 * for people. Reading passes a JsonReader down through the parts, and each part returns a value
 * even after a failure, so the result counts only if reader.ok() holds at the end. Hashing follows
 * the same nesting, with a profile's hash built from those of its directions and destinations.
 */
#include "NimbrelCore/Profiles/Profile.h"

#include "NimbrelCore/Profiles/BuiltInProfiles.h"
#include "NimbrelCore/Support/Localized.h"
#include "NimbrelCore/Support/NumberFormat.h"

#include <QStringList>

#include <cmath>
#include <limits>

namespace nimbrel {

namespace {

// Joins a number to its unit so that a line never breaks between them.
const QString noBreakSpace = QString(QChar(0x00A0));
const QString separator = QStringLiteral(" \u00B7 ");

// Searches by comparing with rawValue, so reading and writing share one table. The match is exact,
// including case, and an enumerator left out of `cases` could be written but not read back.
template <typename E, std::size_t N>
std::optional<E> fromRaw(const std::array<E, N>& cases, QStringView text) {
    for (const E value : cases) {
        if (rawValue(value) == text)
            return value;
    }
    return std::nullopt;
}

// The text of a string member that must be one raw value of an enumeration, read as it is.
template <typename E, std::size_t N>
std::optional<E> readRaw(JsonReader& reader, QStringView key, const QString& text,
                         const std::array<E, N>& cases, const char* typeName) {
    // Once reading has failed, the text is not judged, so no second failure about it is added.
    if (!reader.ok())
        return std::nullopt;
    const auto value = fromRaw(cases, text);
    if (!value) {
        reader.member(key).failCorrupted(
            QStringLiteral("Cannot initialize %1 from invalid String value %2")
                .arg(QString::fromLatin1(typeName), text));
    }
    return value;
}

} // namespace

// ---- enumerations

QString rawValue(BandwidthUnit unit) {
    return unit == BandwidthUnit::kbps ? QStringLiteral("kbps") : QStringLiteral("mbps");
}

std::optional<BandwidthUnit> bandwidthUnitFromRawValue(QStringView text) {
    return fromRaw(allBandwidthUnits, text);
}

double bitsPerSecondMultiplier(BandwidthUnit unit) {
    return unit == BandwidthUnit::kbps ? 1'000.0 : 1'000'000.0;
}

QString symbol(BandwidthUnit unit) {
    return unit == BandwidthUnit::kbps ? QStringLiteral("Kbps") : QStringLiteral("Mbps");
}

QString spokenName(BandwidthUnit unit) {
    return unit == BandwidthUnit::kbps ? localized("kilobits per second")
                                       : localized("megabits per second");
}

// Stored in profiles: changing one of these texts would make existing values unreadable. The text
// for both families is "all", unlike the enumerator's name.
QString rawValue(TrafficScope scope) {
    switch (scope) {
    case TrafficScope::ipv4AndIPv6:
        return QStringLiteral("all");
    case TrafficScope::ipv4Only:
        return QStringLiteral("ipv4");
    case TrafficScope::ipv6Only:
        return QStringLiteral("ipv6");
    }
    return QStringLiteral("all");
}

std::optional<TrafficScope> trafficScopeFromRawValue(QStringView text) {
    return fromRaw(allTrafficScopes, text);
}

QString title(TrafficScope scope) {
    switch (scope) {
    case TrafficScope::ipv4AndIPv6:
        return localized("IPv4 and IPv6");
    case TrafficScope::ipv4Only:
        return localized("IPv4 only");
    case TrafficScope::ipv6Only:
        return localized("IPv6 only");
    }
    return {};
}

std::optional<QString> summaryPart(TrafficScope scope) {
    // Both families together restrict nothing, so the summary does not mention them.
    if (scope == TrafficScope::ipv4AndIPv6)
        return std::nullopt;
    return title(scope);
}

QString rawValue(LinkDirection direction) {
    return direction == LinkDirection::downlink ? QStringLiteral("downlink")
                                                : QStringLiteral("uplink");
}

std::optional<LinkDirection> linkDirectionFromRawValue(QStringView text) {
    return fromRaw(allLinkDirections, text);
}

QString localizedName(LinkDirection direction) {
    return direction == LinkDirection::downlink ? localized("Download") : localized("Upload");
}

// ---- Bandwidth

std::optional<std::uint64_t> Bandwidth::bitsPerSecond() const {
    const double product = value * bitsPerSecondMultiplier(unit);
    // Also catches NaN and a product that overflowed to infinity. A normal value passes: 1.5 Mbps
    // gives 1,500,000.
    if (!std::isfinite(product) || product <= 0)
        return std::nullopt;
    const double rounded = std::round(product); // halves away from zero
    // 2^64 and beyond cannot be represented; validation refuses such values long before.
    if (rounded >= 18446744073709551616.0)
        return std::nullopt;
    // The check above has to come first, because converting a double that does not fit the integer
    // type is undefined behaviour.
    return static_cast<std::uint64_t>(rounded);
}

Bandwidth Bandwidth::readJson(JsonReader& reader) {
    Bandwidth bandwidth;
    bandwidth.value = reader.number(u"value");
    const QString unitText = reader.string(u"unit");
    // With an unknown unit the failure is on the reader and the default unit stays in place.
    if (const auto unit = readRaw(reader, u"unit", unitText, allBandwidthUnits, "BandwidthUnit"))
        bandwidth.unit = *unit;
    return bandwidth;
}

void Bandwidth::writeJson(JsonWriter& writer) const {
    writer.beginObject();
    writer.key(u"unit").string(rawValue(unit));
    writer.key(u"value").number(value);
    writer.endObject();
}

size_t qHash(const Bandwidth& bandwidth, size_t seed) {
    // The two zeros compare equal as doubles, and equal values must have equal hashes.
    const double value = bandwidth.value == 0 ? 0.0 : bandwidth.value; // -0 hashes as 0
    return qHashMulti(seed, value, rawValue(bandwidth.unit));
}

QString formattedBandwidth(const Bandwidth& bandwidth, const QLocale& locale) {
    // Without grouping, so 1000 Kbps has no thousands separator in any locale.
    return numbers::upToTwoFractionDigits(bandwidth.value, locale, numbers::Grouping::none) +
           noBreakSpace + symbol(bandwidth.unit);
}

// ---- DirectionConditions

DirectionConditions DirectionConditions::readJson(JsonReader& reader) {
    DirectionConditions conditions;
    // An absent bandwidth means no limit, which the summary shows as "Unlimited" when only the
    // other direction has one.
    conditions.bandwidth = reader.decodeOptional<Bandwidth>(u"bandwidth");
    conditions.delayMilliseconds = reader.integer<std::int64_t>(u"delayMilliseconds");
    conditions.packetLossPercent = reader.number(u"packetLossPercent");
    return conditions;
}

void DirectionConditions::writeJson(JsonWriter& writer) const {
    writer.beginObject();
    if (bandwidth)
        writer.key(u"bandwidth").value(*bandwidth);
    writer.key(u"delayMilliseconds").integer(delayMilliseconds);
    writer.key(u"packetLossPercent").number(packetLossPercent);
    writer.endObject();
}

size_t qHash(const DirectionConditions& conditions, size_t seed) {
    QtPrivate::QHashCombine combine;
    // Hashing the presence first separates a missing bandwidth from a present one.
    seed = combine(seed, conditions.bandwidth.has_value());
    if (conditions.bandwidth)
        seed = combine(seed, *conditions.bandwidth);
    seed = combine(seed, conditions.delayMilliseconds);
    // Turns -0 into 0, as for the bandwidth value.
    const double loss = conditions.packetLossPercent == 0 ? 0.0 : conditions.packetLossPercent;
    return combine(seed, loss);
}

// ---- Profile

bool Profile::isBuiltIn() const {
    // Decided by the id alone: a profile with changed values still counts as built-in while it
    // keeps such an id.
    return BuiltInProfiles::ids().contains(id);
}

std::int64_t Profile::addedRoundTripMilliseconds() const {
    std::int64_t sum = 0;
    // One delay for each way, so 40 down and 60 up give 100. A sum can overflow only when both
    // delays have the same sign, so the sign of the first tells which limit to return.
    if (__builtin_add_overflow(downlink.delayMilliseconds, uplink.delayMilliseconds, &sum))
        return downlink.delayMilliseconds > 0 ? std::numeric_limits<std::int64_t>::max()
                                              : std::numeric_limits<std::int64_t>::min();
    return sum;
}

// Joins up to three condition pieces, then adds the filters that restrict something. With 10 Mbps
// down, 2 Mbps up, 40 ms both ways, no loss and TCP port 443, the English text is "10 / 2 Mbps ·
// 40 ms · TCP 443". Pairs are written with the download first.
QString Profile::summary(const QLocale& locale) const {
    QStringList pieces;

    // Bandwidth.
    const auto& down = downlink.bandwidth;
    const auto& up = uplink.bandwidth;
    auto number = [&](const Bandwidth& b) {
        return numbers::upToTwoFractionDigits(b.value, locale, numbers::Grouping::none);
    };
    // The unit is written once only if both sides use the same one. Nothing is converted: 1000
    // Kbps and 1 Mbps are shown as two separate figures although they are the same rate.
    if (down && up && down->unit == up->unit) {
        if (down->value == up->value)
            pieces << number(*down) + noBreakSpace + symbol(down->unit);
        else
            pieces << number(*down) + QStringLiteral(" / ") + number(*up) + noBreakSpace +
                          symbol(down->unit);
    } else if (down || up) {
        // Reached when the units differ or only one side has a limit, as in "10 Mbps / Unlimited".
        // With no limit on either side there is no bandwidth piece at all.
        auto text = [&](const std::optional<Bandwidth>& b) {
            return b ? formattedBandwidth(*b, locale) : localized("Unlimited");
        };
        pieces << text(down) + QStringLiteral(" / ") + text(up);
    }

    // Delay.
    if (downlink.delayMilliseconds > 0 || uplink.delayMilliseconds > 0) {
        // One positive delay is enough to show both, so a delay on the download alone reads "40 /
        // 0 ms". QString::number ignores the locale, so 10000 is written without grouping.
        if (downlink.delayMilliseconds == uplink.delayMilliseconds)
            pieces << localized("%1\u00A0ms").arg(QString::number(downlink.delayMilliseconds));
        else
            pieces << localized("%1 / %2\u00A0ms")
                          .arg(QString::number(downlink.delayMilliseconds),
                               QString::number(uplink.delayMilliseconds));
    }

    // Loss, compared as the texts the user reads.
    if (downlink.packetLossPercent > 0 || uplink.packetLossPercent > 0) {
        // Comparing the numbers instead could print the same figure twice: 0.501 and 0.502 differ
        // but look alike with two fraction digits.
        const QString downText = numbers::upToTwoFractionDigits(downlink.packetLossPercent, locale,
                                                                numbers::Grouping::locale);
        const QString upText = numbers::upToTwoFractionDigits(uplink.packetLossPercent, locale,
                                                              numbers::Grouping::locale);
        if (downText == upText)
            pieces << localized("%1% loss").arg(downText);
        else
            pieces << localized("%1 / %2% loss").arg(downText, upText);
    }

    // "No conditions" speaks only of bandwidth, delay and loss. Filters still follow it, so an
    // otherwise empty profile limited to UDP reads "No conditions · UDP".
    QString result = pieces.isEmpty() ? localized("No conditions") : pieces.join(separator);
    for (const auto& part :
         {destinations.networkSummary(), destinations.portSummary(), summaryPart(trafficScope)}) {
        if (part)
            result += separator + *part;
    }
    return result;
}

Profile Profile::readJson(JsonReader& reader) {
    Profile profile;
    profile.id = reader.uuid(u"id");
    profile.name = reader.string(u"name");
    profile.notes = reader.string(u"notes");
    profile.downlink = reader.decode<DirectionConditions>(u"downlink");
    profile.uplink = reader.decode<DirectionConditions>(u"uplink");
    profile.shapesLocalTraffic = reader.boolean(u"shapesLocalTraffic");
    // The scope and the destinations may be missing, and the profile then keeps its defaults for
    // them; a scope that is present but unknown is a failure.
    if (const auto scopeText = reader.optionalString(u"trafficScope")) {
        if (const auto scope =
                readRaw(reader, u"trafficScope", *scopeText, allTrafficScopes, "TrafficScope"))
            profile.trafficScope = *scope;
    }
    if (auto destinations = reader.optionalMember(u"destinations"))
        profile.destinations = DestinationFilter::readJson(*destinations);
    return profile;
}

void Profile::writeJson(JsonWriter& writer) const {
    // Members in key order.
    writer.beginObject();
    // Safe to leave out because a default DestinationFilter also matches everything, so reading
    // the profile back gives the same filter.
    if (!destinations.matchesEverything())
        writer.key(u"destinations").value(destinations);
    writer.key(u"downlink").value(downlink);
    writer.key(u"id").uuid(id);
    writer.key(u"name").string(name);
    writer.key(u"notes").string(notes);
    writer.key(u"shapesLocalTraffic").boolean(shapesLocalTraffic);
    writer.key(u"trafficScope").string(rawValue(trafficScope));
    writer.key(u"uplink").value(uplink);
    writer.endObject();
}

size_t qHash(const Profile& profile, size_t seed) {
    // Must use only what equality compares, or equal profiles could get different hashes. Leaving
    // a field out would merely cause more collisions.
    return qHashMulti(seed, profile.id, profile.name, profile.notes, profile.downlink,
                      profile.uplink, profile.shapesLocalTraffic, rawValue(profile.trafficScope),
                      profile.destinations);
}

} // namespace nimbrel
