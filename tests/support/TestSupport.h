#pragma once

#include "NimbrelCore/Support/Clock.h"

#include <QJsonValue>
#include <QString>

#include <gtest/gtest.h>

#include <ostream>

// Lets GoogleTest print Qt strings in failure messages.
QT_BEGIN_NAMESPACE
void PrintTo(const QString& text, std::ostream* out);
void PrintTo(const QByteArray& bytes, std::ostream* out);
// As compact JSON, keys in the order the value holds them.
void PrintTo(const QJsonValue& value, std::ostream* out);
QT_END_NAMESPACE

namespace nimbrel::test {

// The fresh temporary directory of the running test; HOME points at it too, so anything that
// finds its files through QStandardPaths stays inside it.
QString testDirectory();

class FixedClock final : public Clock {
public:
    explicit FixedClock(Date now = Date{}) : m_now(now) {}
    Date now() const override { return m_now; }
    void set(Date now) { m_now = now; }
    void advance(double seconds) { m_now = m_now.addingSeconds(seconds); }

private:
    Date m_now;
};

} // namespace nimbrel::test
