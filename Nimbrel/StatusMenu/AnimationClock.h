#pragma once

namespace nimbrel {

// The time that drives an animation, in seconds from an arbitrary start; never goes back.
// Injected so that tests can step an animation frame by frame.
class AnimationClock {
public:
    virtual ~AnimationClock() = default;
    virtual double now() const = 0;

    // The monotonic clock of this machine.
    static const AnimationClock& system();
};

// A clock for tests that moves only when told.
class ManualAnimationClock final : public AnimationClock {
public:
    double now() const override { return m_now; }
    void advance(double seconds) { m_now += seconds; }

private:
    double m_now = 100;
};

} // namespace nimbrel
