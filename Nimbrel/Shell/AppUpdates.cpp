/*
 * Converts the update check intervals to seconds and to translated titles, and turns any number of
 * seconds back into the closest interval, so a stored value need not match one exactly.
 */
#include "Nimbrel/Shell/AppUpdates.h"

#include <QCoreApplication>

#include <cstdlib>

namespace nimbrel {

std::int64_t updateCheckIntervalSeconds(UpdateCheckInterval interval) {
    switch (interval) {
    case UpdateCheckInterval::daily:
        return 86400;
    case UpdateCheckInterval::weekly:
        return 604800;
    case UpdateCheckInterval::monthly:
        // A month counts as 30 days of 86400 seconds.
        return 2592000;
    }
    return 86400;
}

QString updateCheckIntervalTitle(UpdateCheckInterval interval) {
    switch (interval) {
    case UpdateCheckInterval::daily:
        return QCoreApplication::translate("Updater", "Daily");
    case UpdateCheckInterval::weekly:
        return QCoreApplication::translate("Updater", "Weekly");
    case UpdateCheckInterval::monthly:
        return QCoreApplication::translate("Updater", "Monthly");
    }
    return {};
}

UpdateCheckInterval nearestUpdateCheckInterval(std::int64_t seconds) {
    const auto distance = [seconds](UpdateCheckInterval interval) {
        return std::llabs(updateCheckIntervalSeconds(interval) - seconds);
    };
    auto nearest = UpdateCheckInterval::daily;
    // Strict comparisons let the shorter interval win a tie: 345600 is equally far from daily and
    // weekly and gives daily. 1000000 is 913600 from daily, 395200 from weekly and 1592000 from
    // monthly, so it gives weekly.
    if (distance(UpdateCheckInterval::daily) > distance(UpdateCheckInterval::weekly))
        nearest = UpdateCheckInterval::weekly;
    if (distance(UpdateCheckInterval::monthly) < distance(nearest))
        nearest = UpdateCheckInterval::monthly;
    return nearest;
}

} // namespace nimbrel
