#pragma once

#include "NimbrelCore/Engine/CommandResult.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <expected>
#include <optional>

namespace nimbrel {

// Runs one tool and hands back what it did. The engine gets one of these so that tests can
// give it another.
class CommandRunning {
public:
    virtual ~CommandRunning() = default;

    // Runs `tool` (an executable path) with `arguments` (without the program name), feeding it
    // `standardInput` when given, and completes once the tool has ended. A non-zero status is
    // not an error here: it comes back in the result and the caller decides.
    virtual QCoro::Task<std::expected<CommandResult, CommandRunError>>
    run(QString tool, QStringList arguments, std::optional<QByteArray> standardInput) = 0;
};

} // namespace nimbrel
