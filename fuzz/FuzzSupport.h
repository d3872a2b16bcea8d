#pragma once

// What every fuzz target shares: a property check that stops the run with a message (libFuzzer
// then keeps the input that broke it), and a quiet log.

#include "Platform/Log.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace nimbrel::fuzz {

inline void check(bool holds, const char* property) {
    if (holds)
        return;
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
}

inline QByteArray bytesOf(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// Failures of the code under test are expected and logged; writing them out would only slow the
// run down.
inline void quietLog() {
    static const bool once = [] {
        LogStore::shared().setEchoToStandardError(false);
        return true;
    }();
    static_cast<void>(once);
}

// Forgets what one input logged when it goes: the log keeps recent entries, which libFuzzer
// would otherwise take for memory that leaked in that run (and check for at great cost).
class LogForgetter {
public:
    LogForgetter() = default;
    ~LogForgetter() { LogStore::shared().clear(); }
    LogForgetter(const LogForgetter&) = delete;
    LogForgetter& operator=(const LogForgetter&) = delete;
};

} // namespace nimbrel::fuzz
