#pragma once

#include "NimbrelCore/Conditioning/EngineError.h"
#include "NimbrelCore/Conditioning/EngineState.h"
#include "NimbrelCore/Support/Date.h"
#include "NimbrelCore/Support/Json.h"

#include <QHashFunctions>

#include <optional>

namespace nimbrel {

// The answer to every engine request: the state afterwards, the request's error, and when a
// running time limit ends.
struct EngineStatus {
    EngineState state;
    std::optional<EngineError> error;
    std::optional<Date> expiresAt;

    EngineStatus(EngineState state, std::optional<EngineError> error = std::nullopt,
                 std::optional<Date> expiresAt = std::nullopt)
        : state(std::move(state)), error(std::move(error)), expiresAt(expiresAt) {}

    // {"state": ..., "error": ..., "expiresAt": seconds since 2001}; the last two are left out
    // when absent and read as absent when null.
    static EngineStatus readJson(JsonReader& reader);
    QJsonValue toJson() const;

    friend bool operator==(const EngineStatus&, const EngineStatus&) = default;
};

size_t qHash(const EngineStatus& status, size_t seed = 0);

} // namespace nimbrel
