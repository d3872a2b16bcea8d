#pragma once

#include <cstdint>
#include <optional>

namespace nimbrel {

// Keeps the engine's pf enable reference across helper restarts. The engine gets one of these
// so that tests can give it another.
class TokenStoring {
public:
    virtual ~TokenStoring() = default;

    // The stored reference; none when nothing usable is stored.
    virtual std::optional<std::uint64_t> load() = 0;
    // A value replaces what is stored, none forgets it. Failures stay inside the store.
    virtual void save(std::optional<std::uint64_t> token) = 0;
};

} // namespace nimbrel
