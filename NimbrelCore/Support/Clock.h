#pragma once

#include "NimbrelCore/Support/Date.h"

#include <QUuid>

namespace nimbrel {

// The wall clock, injected wherever a result depends on the current time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Date now() const = 0;
};

class SystemClock final : public Clock {
public:
    Date now() const override;
    // One process-wide instance for callers that are not given a clock.
    static const Clock& shared();
};

// Where new identifiers come from, injected so tests can predict them.
class UuidSource {
public:
    virtual ~UuidSource() = default;
    virtual QUuid makeUuid() = 0;
};

class RandomUuidSource final : public UuidSource {
public:
    QUuid makeUuid() override { return QUuid::createUuid(); }
    static UuidSource& shared();
};

} // namespace nimbrel
