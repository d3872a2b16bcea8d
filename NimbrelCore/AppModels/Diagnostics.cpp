/*
 * Builds the plain-text diagnostics report and the short texts for rates and directions used in
 * it. The report takes everything as arguments and asks nothing itself, so it describes exactly
 * the values its caller passes. Lines are collected in a list and joined at the end, with optional
 * parts left out when they have nothing to say. Labels are fixed English, while numbers in the
 * direction summaries follow the given locale.
 */
#include "NimbrelCore/AppModels/Diagnostics.h"

#include "NimbrelCore/Profiles/DestinationFilter.h"
#include "NimbrelCore/Profiles/Profile.h"
#include "NimbrelCore/Support/Localized.h"
#include "NimbrelCore/Support/NumberFormat.h"
#include "NimbrelCore/Support/Text.h"

#include <QDateTime>
#include <QSysInfo>

#include <cmath>

namespace nimbrel {

namespace {

// Keeps a number and its unit on the same line when the text wraps.
const QString noBreakSpace = QString(QChar(0x00A0));

// There is no default branch, so compilers can warn when an enumerator is not handled; a value
// outside the listed ones gives an empty string.
QString caseName(HelperInstallState state) {
    switch (state) {
    case HelperInstallState::notRegistered:
        return QStringLiteral("notRegistered");
    case HelperInstallState::requiresApproval:
        return QStringLiteral("requiresApproval");
    case HelperInstallState::enabled:
        return QStringLiteral("enabled");
    case HelperInstallState::notFound:
        return QStringLiteral("notFound");
    }
    return {};
}

// UTC, to the second (fractions dropped, as a date formatter does): 2025-01-31T09:05:00Z.
QString isoDate(Date date) {
    // Rounds down also before 1970: -0.5 becomes -1 and so 23:59:59 of the day before, where a
    // plain cast would give 0.
    const auto seconds = static_cast<qint64>(std::floor(date.unixSeconds()));
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate);
}

// "3 address(es), port 8000–8100, tcp"; none when the destinations condition everything or
// do not make a valid filter.
std::optional<QString> destinationsLine(const ConditioningConfiguration::Destinations& value) {
    // A filter that limits only the transport to TCP still gets a line, "any address, any port,
    // tcp", because it does not match everything.
    const std::optional<DestinationFilter> filter = value.filter();
    if (!filter || filter->matchesEverything())
        return std::nullopt;
    const QString addresses = filter->networks.empty() ? QStringLiteral("any address")
                                                       : QString::number(filter->networks.size()) +
                                                             QStringLiteral(" address(es)");
    const QString ports = filter->ports ? QStringLiteral("port ") + filter->ports->description()
                                        : QStringLiteral("any port");
    return QStringList{addresses, ports, rawValue(filter->transport)}.join(u", ");
}

} // namespace

// With an English locale, 5,000,000 bit/s, 40 ms and 1.5 percent loss give "5 Mbps · 40 ms · 1.5%
// loss". A direction without a rate shows "Unlimited" in the first place.
QString summary(const ConditioningConfiguration::Direction& direction, const QLocale& locale) {
    const QString bandwidth = direction.bitsPerSecond
                                  ? Diagnostics::bitRateText(*direction.bitsPerSecond, locale)
                                  : localized("Unlimited");
    // QString::number ignores the locale, so 1500 ms is written without a group separator, unlike
    // the bandwidth and the loss.
    const QString delay = localized("%1\u00A0ms").arg(QString::number(direction.delayMilliseconds));
    // The second percent sign is not followed by a digit, so arg leaves it in the text.
    const QString loss = localized("%1% loss")
                             .arg(numbers::upToTwoFractionDigits(
                                 direction.packetLossPercent, locale, numbers::Grouping::locale));
    return QStringList{bandwidth, delay, loss}.join(QStringLiteral(" \u00B7 "));
}

namespace Diagnostics {

QString bitRateText(std::uint64_t bitsPerSecond, const QLocale& locale) {
    // The unit is chosen from the exact rate, before rounding: 1,500,000 becomes 1.5 Mbps and
    // 256,000 becomes 256 Kbps, while 999,999 stays in Kbps.
    const bool megabits = bitsPerSecond >= 1'000'000;
    const double quotient = double(bitsPerSecond) / (megabits ? 1'000'000.0 : 1'000.0);
    return numbers::upToTwoFractionDigits(quotient, locale, numbers::Grouping::locale) +
           noBreakSpace + (megabits ? QStringLiteral("Mbps") : QStringLiteral("Kbps"));
}

QString report(const QString& appVersion, const QString& osVersion, HelperInstallState helperState,
               const std::optional<HelperBuildIdentity>& helperIdentity,
               const std::optional<HelperBuildIdentity>& expectedHelperIdentity,
               const std::optional<EngineState>& engineState, const std::optional<Date>& expiresAt,
               const std::optional<ConditioningFailure>& lastError,
               const ProfileNameLookup& profileName, const QStringList& recentLog,
               const QStringList& helperLog, const QLocale& locale) {
    // Falls back to the id when no lookup was given or the lookup knows no name, so the report
    // still tells which profile is meant.
    const auto profileLabel = [&](const QUuid& id) {
        if (profileName) {
            if (std::optional<QString> name = profileName(id))
                return std::move(*name);
        }
        return text::uuidString(id);
    };

    QStringList lines;
    lines << QStringLiteral("Nimbrel ") + appVersion;
    lines << QStringLiteral("Linux ") + osVersion;
    lines << QStringLiteral("Helper: ") + caseName(helperState);
    // Both builds are listed, so a running helper that differs from the bundled one shows up in
    // the report.
    lines << QStringLiteral("Helper build (bundled): ") +
                 (expectedHelperIdentity ? expectedHelperIdentity->description()
                                         : QStringLiteral("unknown"));
    lines << QStringLiteral("Helper build (running): ") +
                 (helperIdentity ? helperIdentity->description() : QStringLiteral("no reply"));

    // Set by the two states that hold a configuration, waiting and active, and read below to
    // decide whether a time limit is worth printing.
    bool carriesConfiguration = false;
    // The missing state has to be handled first, since the branches after it dereference the
    // optional.
    if (!engineState) {
        lines << QStringLiteral("Engine: unknown (no reply from helper)");
    } else if (engineState->as<EngineState::Off>()) {
        lines << QStringLiteral("Engine: off");
    } else if (const auto* waiting = engineState->as<EngineState::WaitingForNetwork>()) {
        carriesConfiguration = true;
        lines << QStringLiteral("Engine: waiting for network, profile ") +
                     profileLabel(waiting->configuration.profileID);
    } else if (const auto* indeterminate = engineState->as<EngineState::Indeterminate>()) {
        lines << QStringLiteral("Engine: state unknown: ") + indeterminate->error.description();
    } else if (const auto* active = engineState->as<EngineState::Active>()) {
        carriesConfiguration = true;
        const ConditioningConfiguration& configuration = active->configuration;
        lines << QStringLiteral("Engine: active on ") + active->interface +
                     QStringLiteral(", profile ") + profileLabel(configuration.profileID);
        lines << QStringLiteral("  Download: ") + summary(configuration.downlink, locale);
        lines << QStringLiteral("  Upload: ") + summary(configuration.uplink, locale);
        lines << QStringLiteral("  Local network traffic: ") + (configuration.shapesLocalTraffic
                                                                    ? QStringLiteral("shaped")
                                                                    : QStringLiteral("not shaped"));
        lines << QStringLiteral("  Traffic scope: ") + rawValue(configuration.trafficScope);
        if (const auto destinations = destinationsLine(configuration.destinations))
            lines << QStringLiteral("  Destinations: ") + *destinations;
    }

    // The expiry is passed separately from the state, so it could accompany one that is off or
    // unknown, where a line saying when conditioning turns off would mislead.
    if (expiresAt && carriesConfiguration)
        lines << QStringLiteral("Time limit: turns off at ") + isoDate(*expiresAt);
    if (lastError)
        lines << QStringLiteral("Last error: ") + lastError->description();
    // The empty string becomes a blank line before the heading, and streaming a list appends its
    // entries one by one, so each log entry starts on its own line.
    if (!recentLog.isEmpty())
        lines << QString() << QStringLiteral("App log:") << recentLog;
    if (!helperLog.isEmpty())
        lines << QString() << QStringLiteral("Helper log:") << helperLog;
    return lines.join(u'\n');
}

// Gives the kernel version with the distribution's name in parentheses. It leaves out the word
// "Linux", which report puts before its osVersion argument.
QString operatingSystemVersion() {
    return QSysInfo::kernelVersion() + QStringLiteral(" (") + QSysInfo::prettyProductName() + u')';
}

} // namespace Diagnostics

} // namespace nimbrel
