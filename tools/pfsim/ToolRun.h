#pragma once

#include <QByteArray>

namespace nimbrel::pfsim {

// What one run of a tool prints and how it exits, and whether it changed the state.
struct ToolRun {
    int status = 0;
    QByteArray output;
    QByteArray errorOutput;
    bool changedState = false;

    static ToolRun failure(const QByteArray& errorOutput) { return {1, {}, errorOutput, false}; }

    friend bool operator==(const ToolRun&, const ToolRun&) = default;
};

} // namespace nimbrel::pfsim
