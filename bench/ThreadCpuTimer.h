#pragma once

// Times work by the processor time of the calling thread: on a machine that runs other work,
// time on the wall also counts the turns of other processes. The user interface's benchmarks
// time each operation so, in pairs, and report medians.

#include <algorithm>
#include <ctime>
#include <vector>

namespace nimbrel::bench {

class ThreadCpuTimer {
public:
    ThreadCpuTimer() : m_start(now()) {}

    double elapsedMilliseconds() const { return now() - m_start; }

    // The processor time this thread has spent so far.
    static double now() {
        timespec time{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
        return double(time.tv_sec) * 1e3 + double(time.tv_nsec) / 1e6;
    }

private:
    double m_start;
};

inline double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace nimbrel::bench
