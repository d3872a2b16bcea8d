/*
 * Gives each log category its own logger, a function-local static built from the shared subsystem
 * and the category name, so repeated calls return a reference to the same object.
 */
#include "NimbrelCore/Profiles/Log.h"

namespace nimbrel::Log {

const Logger& app() {
    static const Logger logger(subsystem, QStringLiteral("app"));
    return logger;
}

const Logger& xpc() {
    static const Logger logger(subsystem, QStringLiteral("xpc"));
    return logger;
}

const Logger& profiles() {
    static const Logger logger(subsystem, QStringLiteral("profiles"));
    return logger;
}

const Logger& engine() {
    static const Logger logger(subsystem, QStringLiteral("engine"));
    return logger;
}

const Logger& recovery() {
    static const Logger logger(subsystem, QStringLiteral("recovery"));
    return logger;
}

} // namespace nimbrel::Log
