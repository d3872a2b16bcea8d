#pragma once

#include <QCoreApplication>
#include <QString>

namespace nimbrel {

// Looks a user-visible text up in the program's translations; the English text is the key.
// Texts with values use Qt's "%1", "%2" markers, filled in one QString::arg(a, b) call so that
// a value containing "%2" is never substituted again.
inline QString localized(const char* englishText) {
    return QCoreApplication::translate("Nimbrel", englishText);
}

} // namespace nimbrel
