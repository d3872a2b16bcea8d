/*
 * Converts between Date and QDateTime by way of Unix time.
 */
#include "NimbrelCore/Support/Date.h"

#include <QTimeZone>

#include <cmath>

namespace nimbrel {

Date Date::fromDateTime(const QDateTime& dateTime) {
    return fromUnixSeconds(static_cast<double>(dateTime.toMSecsSinceEpoch()) / 1000.0);
}

QDateTime Date::toDateTime() const {
    // Rounds to the nearest millisecond, so 0.0006 seconds becomes 1 ms; finer fractions are lost.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(unixSeconds() * 1000.0)),
                                          Qt::UTC);
}

} // namespace nimbrel
