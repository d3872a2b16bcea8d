#pragma once

#include <QString>

namespace nimbrel {

// Text for a desktop service that reads it as markup (a notification body, a tray tooltip),
// escaped so that it shows exactly as written: the three characters that markup gives a meaning,
// and only those (such services know no HTML entities beyond XML's).
QString escapedForMarkup(const QString& text);

} // namespace nimbrel
