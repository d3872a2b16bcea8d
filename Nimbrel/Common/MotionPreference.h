#pragma once

namespace nimbrel {

// Whether the user asked desktops to keep motion to a minimum. Animations that only decorate a
// change (a switch's knob sliding, a spinner) jump to their end state when it is set. Asked at
// the moment an animation would start, never remembered by the caller: the setting can change
// while we run.
class MotionPreference {
public:
    virtual ~MotionPreference() = default;
    virtual bool reduceMotion() const = 0;

    // The best-effort preference of this desktop (its portal's settings, kept current in the
    // background once the application object exists).
    static const MotionPreference& system();
};

// A preference that says what it was told: for tests and for desktops that do not say.
class FixedMotionPreference final : public MotionPreference {
public:
    explicit FixedMotionPreference(bool reduce = false) : m_reduce(reduce) {}
    bool reduceMotion() const override { return m_reduce; }
    void setReduceMotion(bool reduce) { m_reduce = reduce; }

private:
    bool m_reduce;
};

} // namespace nimbrel
