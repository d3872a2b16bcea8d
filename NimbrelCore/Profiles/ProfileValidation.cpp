/*
 * Checks a profile part by part and collects the problems found as issues, each tying a translated
 * message to a form field. issues() owns the result list and passes it to the three checkers,
 * which only append to it, so a failure in one does not stop the next. The checkers keep no state
 * of their own. The hash functions follow the equality of ProfileField and ValidationIssue, which
 * lets both serve as keys in Qt's hash containers.
 */
#include "NimbrelCore/Profiles/ProfileValidation.h"

#include "NimbrelCore/Support/Localized.h"
#include "NimbrelCore/Support/Text.h"

#include <cmath>

namespace nimbrel {

std::optional<LinkDirection> ProfileField::direction() const {
    return std::visit(
        [](const auto& field) -> std::optional<LinkDirection> {
            // Chosen at compile time for each alternative: one with a member called direction
            // yields it, the others yield none. A new alternative with such a member is covered
            // without a change here.
            if constexpr (requires { field.direction; })
                return field.direction;
            else
                return std::nullopt;
        },
        m_case);
}

size_t qHash(const ProfileField& field, size_t seed) {
    QtPrivate::QHashCombine combine;
    // The index keeps fields of different kinds apart: bandwidth and delay of the same direction
    // would otherwise hash alike. Equal fields have equal index and direction, so they hash
    // equally.
    seed = combine(seed, field.value().index());
    if (const auto direction = field.direction())
        seed = combine(seed, rawValue(*direction));
    return seed;
}

size_t qHash(const ValidationIssue& issue, size_t seed) {
    return qHashMulti(seed, issue.field, issue.message);
}

namespace ProfileValidation {

namespace {

void checkName(const Profile& profile, std::vector<ValidationIssue>& issues) {
    const QString name = text::trimmedWhitespaceAndNewlines(profile.name);
    // A name of white space alone is empty after trimming and gets only this issue. Length is
    // measured on the trimmed text too: 64 letters with a space on each side pass, 65 letters do
    // not.
    if (name.isEmpty()) {
        issues.push_back({ProfileField::name(), localized("Enter a name for the profile.")});
    } else if (text::graphemeCount(name) > maximumNameLength) {
        issues.push_back({ProfileField::name(), localized("Use a name with %1 characters or fewer.")
                                                    .arg(QString::number(maximumNameLength))});
    }
}

void checkDirection(const DirectionConditions& conditions, LinkDirection direction,
                    std::vector<ValidationIssue>& issues) {
    // Looked up only for a message: most profiles have none.
    const auto name = [direction] { return localizedName(direction); };
    if (conditions.bandwidth) {
        // Not rounded: 7.9996 Kbps is below the minimum although it rounds to 8,000 bit/s.
        const double product =
            conditions.bandwidth->value * bitsPerSecondMultiplier(conditions.bandwidth->unit);
        // The limits are compared as doubles, before any conversion to an integer, so a NaN or
        // huge value is rejected here without an overflowing cast.
        const bool inRange = std::isfinite(product) &&
                             product >= double(Bandwidth::minimumBitsPerSecond) &&
                             product <= double(Bandwidth::maximumBitsPerSecond);
        if (!inRange) {
            issues.push_back(
                {ProfileField::bandwidth(direction),
                 localized("%1 bandwidth must be between 8\u00A0Kbps and 2,000\u00A0Mbps.")
                     .arg(name())});
        }
    }
    if (!DirectionConditions::delayRange.contains(conditions.delayMilliseconds)) {
        issues.push_back({ProfileField::delay(direction),
                          localized("%1 delay must be between 0 and 10,000\u00A0ms.").arg(name())});
    }
    const double loss = conditions.packetLossPercent;
    // The range test is false for NaN; infinities lie outside it.
    if (!(std::isfinite(loss) && DirectionConditions::packetLossRange.contains(loss))) {
        issues.push_back({ProfileField::packetLoss(direction),
                          localized("%1 packet loss must be between 0 and 100%.").arg(name())});
    }
}

void checkDestinations(const Profile& profile, std::vector<ValidationIssue>& issues) {
    const auto& networks = profile.destinations.networks;
    // An empty list has to leave here: the scope check below would find no address of either
    // family and report every profile limited to IPv4 or IPv6.
    if (networks.empty())
        return;
    // No return after this issue, so a list that is too long is still checked for loopback and
    // family and can add up to three issues to the same field.
    if (networks.size() > DestinationFilter::maximumNetworkCount) {
        issues.push_back({ProfileField::destinations(),
                          localized("Use %1 destinations or fewer.")
                              .arg(QString::number(DestinationFilter::maximumNetworkCount))});
    }
    for (const auto& network : networks) {
        if (network.isLoopback()) {
            issues.push_back(
                {ProfileField::destinations(),
                 localized("Traffic to \u201C%1\u201D stays on this computer and can\u2019t be "
                           "conditioned.")
                     .arg(network.description())});
            // Only the first loopback network is named, however many the list holds.
            break;
        }
    }
    auto hasFamily = [&](IPNetwork::Family family) {
        for (const auto& network : networks) {
            if (network.family() == family)
                return true;
        }
        return false;
    };
    // One network of the required family is enough: with ipv4Only, a list of one IPv4 and three
    // IPv6 networks passes, while three IPv6 networks alone are reported. With both families in
    // scope, whatever the list holds has a use.
    switch (profile.trafficScope) {
    case TrafficScope::ipv4Only:
        if (!hasFamily(IPNetwork::Family::ipv4)) {
            issues.push_back(
                {ProfileField::destinations(),
                 localized("Add an IPv4 destination, or change the traffic scope to include "
                           "IPv6.")});
        }
        break;
    case TrafficScope::ipv6Only:
        if (!hasFamily(IPNetwork::Family::ipv6)) {
            issues.push_back(
                {ProfileField::destinations(),
                 localized("Add an IPv6 destination, or change the traffic scope to include "
                           "IPv4.")});
        }
        break;
    case TrafficScope::ipv4AndIPv6:
        break;
    }
}

} // namespace

std::vector<ValidationIssue> issues(const Profile& profile) {
    std::vector<ValidationIssue> result;
    checkName(profile, result);
    // Issues come out in the order of these calls and of allLinkDirections, so changing either
    // changes the order callers see.
    for (const LinkDirection direction : allLinkDirections)
        checkDirection(profile[direction], direction, result);
    checkDestinations(profile, result);
    return result;
}

QString normalizedName(QStringView name) {
    // For comparing names only: checkName measures the trimmed name without folding it.
    return text::foldKey(text::trimmedWhitespaceAndNewlines(name));
}

} // namespace ProfileValidation

} // namespace nimbrel
