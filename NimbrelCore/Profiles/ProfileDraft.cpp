/*
 * Turns a profile into editable texts and back into a profile. The constructor writes bandwidth
 * and loss in the draft's locale and the delay as plain digits, and makeProfile reads them with
 * matching parsers, so the two sides must stay in step. One helper reads a direction, another the
 * destinations and ports; each gives a value or the issues that explain why there is none, and a
 * profile is built only when no helper reported an issue. Parsing leaves the ranges of bandwidth,
 * delay and loss to ProfileValidation, while step clamps its own results.
 */
#include "NimbrelCore/Profiles/ProfileDraft.h"

#include "NimbrelCore/Support/Localized.h"
#include "NimbrelCore/Support/NumberFormat.h"
#include "NimbrelCore/Support/Text.h"

#include <QSet>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <expected>
#include <limits>
#include <string>

namespace nimbrel {

namespace {

// A number as the editor shows it: no grouping, up to two fraction digits, ties to even.
QString formatNumber(double value, const QLocale& locale) {
    return numbers::upToTwoFractionDigits(value, locale, numbers::Grouping::none);
}

// A decimal number in the draft's locale; none for an empty or unreadable text.
std::optional<double> parseNumber(QStringView text, const QLocale& locale) {
    const QString trimmed = text::trimmedSpacesAndTabs(text);
    if (trimmed.isEmpty())
        return std::nullopt;
    return numbers::parseDecimal(trimmed, locale);
}

enum class WholeNumberText { empty, unreadable };

// An optional sign and ASCII digits that fit 64 bits; no locale is involved, so "1,000" and
// "1.5" are not whole numbers. An empty text is told apart so callers can read it as 0.
std::expected<std::int64_t, WholeNumberText> parseWholeNumber(QStringView text) {
    const QString trimmed = text::trimmedSpacesAndTabs(text);
    if (trimmed.isEmpty())
        return std::unexpected(WholeNumberText::empty);
    qsizetype digitsStart = 0;
    if (trimmed.front() == u'+' || trimmed.front() == u'-')
        digitsStart = 1;
    // A lone sign has no digits to read, so it is unreadable rather than empty and does not count
    // as 0.
    if (digitsStart == trimmed.size())
        return std::unexpected(WholeNumberText::unreadable);
    // This check also rejects inner spaces and digits of other scripts, so the Latin-1 conversion
    // below loses nothing.
    for (qsizetype i = digitsStart; i < trimmed.size(); ++i) {
        const char16_t c = trimmed[i].unicode();
        if (c < u'0' || c > u'9')
            return std::unexpected(WholeNumberText::unreadable);
    }
    // from_chars takes a "-" but not a "+".
    const std::string ascii =
        trimmed.sliced(trimmed.front() == u'+' ? 1 : 0).toLatin1().toStdString();
    std::int64_t value = 0;
    const char* end = ascii.data() + ascii.size();
    const auto [rest, error] = std::from_chars(ascii.data(), end, value);
    // Digits alone can still be too large: 9223372036854775808 is one above the 64-bit maximum and
    // ends up here as unreadable.
    if (error != std::errc() || rest != end)
        return std::unexpected(WholeNumberText::unreadable);
    return value;
}

QString lowerCaseName(LinkDirection direction) {
    return localizedName(direction).toLower();
}

// The conditions are present exactly when there are no issues; makeProfile relies on this when it
// dereferences them.
struct DirectionReading {
    std::optional<DirectionConditions> conditions;
    std::vector<ValidationIssue> issues;
};

// Reads all three texts before giving up, so a direction with a bad bandwidth and a bad delay
// reports both at once.
DirectionReading parseDirection(const ProfileDraft::Direction& texts, LinkDirection direction,
                                const QLocale& locale) {
    DirectionReading reading;
    const QString name = lowerCaseName(direction);

    std::optional<Bandwidth> bandwidth;
    // An empty text leaves the bandwidth unset, which means unlimited. A typed 0 is different: it
    // becomes a bandwidth of 0 and is left to validation.
    if (!text::trimmedSpacesAndTabs(texts.bandwidthText).isEmpty()) {
        if (const auto value = parseNumber(texts.bandwidthText, locale)) {
            bandwidth = Bandwidth{*value, texts.unit};
        } else {
            reading.issues.push_back({ProfileField::bandwidth(direction),
                                      localized("Enter a number for %1 bandwidth.").arg(name)});
        }
    }

    const auto delay = parseWholeNumber(texts.delayText);
    if (!delay && delay.error() == WholeNumberText::unreadable) {
        reading.issues.push_back(
            {ProfileField::delay(direction),
             localized("Enter a whole number of milliseconds for %1 delay.").arg(name)});
    }

    double loss = 0;
    if (!text::trimmedSpacesAndTabs(texts.packetLossText).isEmpty()) {
        if (const auto value = parseNumber(texts.packetLossText, locale)) {
            loss = *value;
        } else {
            reading.issues.push_back(
                {ProfileField::packetLoss(direction),
                 localized("Enter a percentage for %1 packet loss.").arg(name)});
        }
    }

    if (!reading.issues.empty())
        return reading;
    // Kept to hundredths, halves away from zero: a typed 0.125 is stored as 0.13.
    const double roundedLoss = std::round(loss / DirectionConditions::packetLossResolution) *
                               DirectionConditions::packetLossResolution;
    // The only delay error that can reach this line is an empty text, because an unreadable one
    // has already returned with its issue; hence the 0.
    reading.conditions = DirectionConditions{bandwidth, delay.value_or(0), roundedLoss};
    return reading;
}

// As with a direction, the filter is present exactly when there are no issues.
struct DestinationReading {
    std::optional<DestinationFilter> filter;
    std::vector<ValidationIssue> issues;
};

DestinationReading parseDestinations(const ProfileDraft& draft) {
    DestinationReading reading;
    std::vector<IPNetwork> networks;
    QSet<IPNetwork> taken;
    for (const QString& row : draft.destinationTexts) {
        const QString entry = text::trimmedWhitespaceAndNewlines(row);
        if (entry.isEmpty())
            continue;
        const auto network = IPNetwork::parse(entry);
        if (!network) {
            reading.issues.push_back(
                {ProfileField::destinations(),
                 localized("\u201C%1\u201D isn\u2019t an IP address or subnet.")
                     .arg(text::graphemePrefix(entry, 64))});
            // Only the first unreadable row is reported: with bad second and third rows, the third
            // is never parsed. The port text below is still read, so its issue can join this one.
            break;
        }
        // The set only answers whether a network was seen; the vector keeps the order of the rows,
        // with a repeated network staying at its first place.
        if (!taken.contains(*network)) {
            taken.insert(*network);
            networks.push_back(*network);
        }
    }

    std::optional<PortRange> ports;
    if (!text::trimmedSpacesAndTabs(draft.portText).isEmpty()) {
        ports = ProfileDraft::parsePorts(draft.portText);
        if (!ports) {
            reading.issues.push_back(
                {ProfileField::port(),
                 localized("Enter a port from 1 to 65535, or a range such as 8000\u20138100.")});
        }
    }

    if (reading.issues.empty())
        reading.filter = DestinationFilter{std::move(networks), ports, draft.transport};
    return reading;
}

} // namespace

ProfileDraft::ProfileDraft(const Profile& profile, const QLocale& locale)
    : name(profile.name), notes(profile.notes), shapesLocalTraffic(profile.shapesLocalTraffic),
      trafficScope(profile.trafficScope), transport(profile.destinations.transport),
      m_id(profile.id), m_locale(locale) {
    for (const LinkDirection direction : allLinkDirections) {
        const DirectionConditions& conditions = profile[direction];
        Direction& texts = (*this)[direction];
        if (conditions.bandwidth) {
            texts.bandwidthText = formatNumber(conditions.bandwidth->value, locale);
            texts.unit = conditions.bandwidth->unit;
        }
        // No locale here, because parseWholeNumber accepts no group separators: 1000 has to be
        // written as "1000" to be read back.
        texts.delayText = QString::number(conditions.delayMilliseconds);
        texts.packetLossText = formatNumber(conditions.packetLossPercent, locale);
    }
    for (const auto& network : profile.destinations.networks)
        destinationTexts.append(network.description());
    if (profile.destinations.ports)
        portText = profile.destinations.ports->description();
}

ProfileDraft::Result ProfileDraft::makeProfile() const {
    std::vector<ValidationIssue> issues;
    auto keep = [&issues](std::vector<ValidationIssue> more) {
        issues.insert(issues.end(), more.begin(), more.end());
    };
    auto down = parseDirection(downlink, LinkDirection::downlink, m_locale);
    keep(std::move(down.issues));
    auto up = parseDirection(uplink, LinkDirection::uplink, m_locale);
    keep(std::move(up.issues));
    auto filter = parseDestinations(*this);
    keep(std::move(filter.issues));

    // No issues means that all three readings hold a value, which the dereferences below depend
    // on.
    if (issues.empty()) {
        // The values follow the declaration order of Profile's fields. Swapping the two directions
        // would still compile.
        Profile profile{m_id,           name,
                        notes,          *down.conditions,
                        *up.conditions, shapesLocalTraffic,
                        trafficScope,   *filter.filter};
        // Computed before the profile is moved into the result. A result can therefore carry both
        // a profile and issues, for example when a number is readable but out of range.
        auto validation = ProfileValidation::issues(profile);
        return Result{std::move(profile), std::move(validation)};
    }

    // A bad name is reported even while a number cannot be read.
    Profile placeholder;
    placeholder.id = m_id;
    placeholder.name = name;
    for (auto& issue : ProfileValidation::issues(placeholder)) {
        // The placeholder's other fields are defaults rather than the user's entries, so issues
        // about them are dropped.
        if (issue.field.is<ProfileField::Name>())
            issues.push_back(std::move(issue));
    }
    return Result{std::nullopt, std::move(issues)};
}

// A field without a direction returns early, and a bandwidth field matches neither branch, so both
// leave the texts alone.
void ProfileDraft::step(const ProfileField& field, std::int64_t steps) {
    const auto direction = field.direction();
    if (!direction)
        return;
    Direction& texts = (*this)[*direction];

    if (field.is<ProfileField::Delay>()) {
        // Empty or unreadable text counts as 0, so one step up from it gives "5". Steps add to the
        // current number without snapping: "12" becomes "17", and "9998" becomes "10000" after
        // clamping.
        const std::int64_t current = parseWholeNumber(texts.delayText).value_or(0);
        const auto range = DirectionConditions::delayRange;
        std::int64_t change = 0;
        std::int64_t next = 0;
        // A sum beyond the integer range clamps like any other out-of-range sum.
        if (__builtin_mul_overflow(steps, delayStep, &change) ||
            __builtin_add_overflow(current, change, &next)) {
            // The sign of steps is enough to pick the limit: delayStep is positive, and the sum
            // can overflow only when the current delay and the change have the same sign.
            next = steps > 0 ? range.upperBound : range.lowerBound;
        }
        texts.delayText = QString::number(std::clamp(next, range.lowerBound, range.upperBound));
    } else if (field.is<ProfileField::PacketLoss>()) {
        const double current = parseNumber(texts.packetLossText, m_locale).value_or(0);
        double next = current + double(steps) * packetLossStep;
        const auto range = DirectionConditions::packetLossRange;
        if (next <= range.lowerBound)
            next = range.lowerBound;
        else if (next > range.upperBound)
            next = range.upperBound;
        // Written in the draft's locale so that the next step or makeProfile can read it: one step
        // takes 0.25 to 0.75, and 99.8 to 100 after clamping.
        texts.packetLossText = formatNumber(next, m_locale);
    }
}

// Splits the text at each dash or colon, then reads one or two pieces as digits. "1-2-3" gives
// three pieces and is refused; "-80" gives an empty first piece and is refused below.
std::optional<PortRange> ProfileDraft::parsePorts(QStringView text) {
    const QString trimmed = text::trimmedSpacesAndTabs(text);
    QStringList pieces{QString()};
    for (const QChar c : trimmed) {
        const char16_t u = c.unicode();
        if (u == u'-' || u == u'\u2013' || u == u'\u2014' || u == u':')
            pieces.append(QString());
        else
            pieces.back().append(c);
    }
    if (pieces.size() > 2)
        return std::nullopt;

    std::vector<std::int64_t> bounds;
    for (const QString& piece : pieces) {
        // Trimming each piece again is what allows spaces around the separator.
        const QString digits = text::trimmedSpacesAndTabs(piece);
        // Five characters are enough for 65535 and keep the sum below small, at most 99999.
        // Leading zeros count too, so "000443" is refused.
        if (digits.isEmpty() || digits.size() > 5)
            return std::nullopt;
        std::int64_t value = 0;
        for (const QChar c : digits) {
            if (c.unicode() < u'0' || c.unicode() > u'9')
                return std::nullopt;
            value = value * 10 + (c.unicode() - u'0');
        }
        bounds.push_back(value);
    }
    // Nothing above compares the bounds with the port limits or with each other; 0, 70000 or a
    // reversed pair is passed on to PortRange::make as read. A single port is passed without a
    // second bound.
    return PortRange::make(bounds.front(),
                           bounds.size() == 2 ? std::optional(bounds[1]) : std::nullopt);
}

} // namespace nimbrel
