#pragma once

#include <QString>

namespace nimbrel::errorText {

// A string value as error values write it into log messages: in double quotes, with \" \\ \n
// \r and \t escaped.
QString quoted(QStringView text);

} // namespace nimbrel::errorText
