#pragma once

namespace nimbrel {

// The system beep that answers a command the current selection does not allow.
class Beeper {
public:
    virtual ~Beeper() = default;
    virtual void beep() = 0;

    // The desktop's beep.
    static Beeper& system();
};

class SystemBeeper final : public Beeper {
public:
    void beep() override;
};

// A beeper for tests: counts the beeps.
class RecordingBeeper final : public Beeper {
public:
    void beep() override { ++count; }
    int count = 0;
};

} // namespace nimbrel
