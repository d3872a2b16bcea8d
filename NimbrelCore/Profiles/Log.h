#pragma once

#include "Platform/Log.h"

#include <QString>

// The one log subsystem of both programs and its categories. Each logger is created on first
// use (thread-safe) and lives for the rest of the process.
namespace nimbrel::Log {

inline const QString subsystem = QStringLiteral("com.ostrivane.nimbrel");

const Logger& app();
const Logger& xpc();
const Logger& profiles();
const Logger& engine();
const Logger& recovery();

} // namespace nimbrel::Log
