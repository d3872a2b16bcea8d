#pragma once

#include "NimbrelCore/AppModels/ConditioningFailure.h"
#include "NimbrelCore/AppModels/HelperInstallState.h"
#include "NimbrelCore/Conditioning/ConditioningConfiguration.h"
#include "NimbrelCore/Conditioning/EngineState.h"
#include "NimbrelCore/Conditioning/HelperBuildIdentity.h"
#include "NimbrelCore/Support/Date.h"

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <optional>

namespace nimbrel {

// One direction of a configuration on one line, e.g. "12 Mbps · 35 ms · 1.5% loss", or
// "Unlimited · 0 ms · 0% loss"; numbers in `locale`.
QString summary(const ConditioningConfiguration::Direction& direction,
                const QLocale& locale = QLocale());

// The plain text the user copies into a support request.
namespace Diagnostics {

// The name of a profile by its id; none when no profile has it.
using ProfileNameLookup = std::function<std::optional<QString>(const QUuid&)>;

// The report, one line per fact, without a line feed after the last line. `osVersion` is
// printed after the operating system's name; `locale` formats the numbers of the direction
// summaries. Never fails: what is absent prints a fixed text or leaves its line out.
QString report(const QString& appVersion, const QString& osVersion, HelperInstallState helperState,
               const std::optional<HelperBuildIdentity>& helperIdentity,
               const std::optional<HelperBuildIdentity>& expectedHelperIdentity,
               const std::optional<EngineState>& engineState, const std::optional<Date>& expiresAt,
               const std::optional<ConditioningFailure>& lastError,
               const ProfileNameLookup& profileName, const QStringList& recentLog,
               const QStringList& helperLog, const QLocale& locale = QLocale());

// A bit rate as "1.5 Kbps" or "12 Mbps" (no-break space), numbers in `locale` with its
// grouping; from 1,000,000 bit/s on in Mbps.
QString bitRateText(std::uint64_t bitsPerSecond, const QLocale& locale = QLocale());

// The running system's version for the report: the kernel release, then the distribution's
// name in parentheses, e.g. "6.1.0-18-amd64 (Debian GNU/Linux 12 (bookworm))".
QString operatingSystemVersion();

} // namespace Diagnostics

} // namespace nimbrel
