#pragma once

#include "NimbrelCore/AppModels/HelperClientError.h"
#include "NimbrelCore/Conditioning/ConditioningConfiguration.h"
#include "NimbrelCore/Conditioning/EngineStatus.h"
#include "NimbrelCore/Support/Json.h"

#include <QCoro/QCoroTask>

#include <expected>
#include <variant>

namespace nimbrel {

// How the conditioning controller turns conditioning on and off and asks for its state,
// without knowing how the requests reach the helper. Each request is a coroutine that ends with
// the helper's answer or with the reason there is none.
class ConditioningEngine {
public:
    // The request got no answer (HelperClientError), or the configuration could not be encoded
    // for sending (JsonError).
    using Error = std::variant<HelperClientError, JsonError>;
    template <typename T> using Result = std::expected<T, Error>;

    virtual ~ConditioningEngine() = default;

    // The status of the apply request: the state afterwards and the request's error.
    virtual QCoro::Task<Result<EngineStatus>> apply(ConditioningConfiguration configuration) = 0;
    // The status of the disable request.
    virtual QCoro::Task<Result<EngineStatus>> disable() = 0;
    // The current status.
    virtual QCoro::Task<Result<EngineStatus>> status() = 0;
};

// The sentence shown to the user for a failed request.
QString localizedDescription(const ConditioningEngine::Error& error);

} // namespace nimbrel
