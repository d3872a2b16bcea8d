#pragma once

#include "NimbrelCore/Profiles/ProfileValidation.h"
#include "NimbrelCore/Support/Clock.h"
#include "tests/support/TestSupport.h"

#include <ostream>

namespace nimbrel {

// Readable failure messages for issues.
inline void PrintTo(const ProfileField& field, std::ostream* out) {
    static const char* const names[] = {"name",       "bandwidth",    "delay",
                                        "packetLoss", "destinations", "port"};
    *out << names[field.value().index()];
    if (const auto direction = field.direction())
        *out << "(" << rawValue(*direction).toStdString() << ")";
}

inline void PrintTo(const ValidationIssue& issue, std::ostream* out) {
    PrintTo(issue.field, out);
    *out << ": " << issue.message.toStdString();
}

namespace test {

// Hands out 00000000-0000-0000-0000-000000000001, ...02 and so on.
class SequentialUuidSource final : public UuidSource {
public:
    QUuid makeUuid() override { return uuid(++m_count); }
    static QUuid uuid(int number) {
        return QUuid::fromString(
            QStringLiteral("00000000-0000-0000-0000-%1").arg(number, 12, 10, QLatin1Char('0')));
    }

private:
    int m_count = 0;
};

} // namespace test

} // namespace nimbrel
