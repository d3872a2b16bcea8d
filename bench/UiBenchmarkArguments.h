#pragma once

// What bench/ui-run passes to each of the user interface's benchmarks: the number of timed
// rounds, then a text that picks the operations whose names hold it.

#include <QString>

#include <algorithm>
#include <cstdlib>

namespace nimbrel::bench {

struct UiBenchmarkArguments {
    // Read after QApplication has taken its own arguments out of argv.
    UiBenchmarkArguments(int argc, char** argv, int defaultRounds)
        : rounds(argc > 1 ? std::max(minimumRounds, std::atoi(argv[1])) : defaultRounds),
          only(argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString()) {}

    // Whether the operation of this name is to be measured.
    bool picks(const char* operation) const {
        return only.isEmpty() || QString::fromUtf8(operation).contains(only);
    }

    // Fewer give no median worth the name.
    static constexpr int minimumRounds = 5;

    int rounds;
    QString only; // every operation when empty
};

} // namespace nimbrel::bench
