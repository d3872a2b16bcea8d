/*
 * Reads the steady clock as fractional seconds, so changing the machine's time cannot make an
 * animation jump; system() hands out one shared, stateless instance.
 */
#include "Nimbrel/StatusMenu/AnimationClock.h"

#include <chrono>

namespace nimbrel {

namespace {

class SteadyAnimationClock final : public AnimationClock {
public:
    double now() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

} // namespace

const AnimationClock& AnimationClock::system() {
    static const SteadyAnimationClock clock;
    return clock;
}

} // namespace nimbrel
