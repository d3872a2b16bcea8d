#pragma once

// Helpers for the application model tests: a conditioning engine whose requests the test
// answers by hand, and a way to collect what a coroutine ends with.

#include "NimbrelCore/AppModels/ConditioningEngine.h"
#include "NimbrelCore/AppModels/ResumeOnce.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <ostream>
#include <vector>

namespace nimbrel {

inline void PrintTo(const HelperClientError& error, std::ostream* out) {
    *out << error.localizedDescription().toStdString();
}

} // namespace nimbrel

namespace nimbrel::test {

// Starts `task` and keeps what it ends with; empty until it has ended.
template <typename T> std::shared_ptr<std::optional<T>> started(QCoro::Task<T>&& task) {
    auto outcome = std::make_shared<std::optional<T>>();
    task.then([outcome](T value) { *outcome = std::move(value); });
    return outcome;
}

// Records every request; each waits until the test answers or fails it. Answers continue the
// caller at once, on the test's thread.
class FakeEngine final : public ConditioningEngine {
public:
    enum class Call { apply, disable, status };

    struct Request {
        Call call;
        std::optional<ConditioningConfiguration> configuration; // apply only
        std::shared_ptr<ResumeOnce<Result<EngineStatus>>> outcome;

        void reply(EngineStatus status) const { outcome->resume(std::move(status)); }
        void fail(HelperClientError error) const {
            outcome->resume(std::unexpected(Error(std::move(error))));
        }
        bool isAnswered() const { return outcome->isDecided(); }
    };

    QCoro::Task<Result<EngineStatus>> apply(ConditioningConfiguration configuration) override {
        return wait(Call::apply, std::move(configuration));
    }
    QCoro::Task<Result<EngineStatus>> disable() override { return wait(Call::disable); }
    QCoro::Task<Result<EngineStatus>> status() override { return wait(Call::status); }

    std::vector<Request> requests;

    const Request& last() const { return requests.back(); }
    int count(Call call) const {
        int found = 0;
        for (const Request& request : requests)
            found += request.call == call ? 1 : 0;
        return found;
    }

private:
    QCoro::Task<Result<EngineStatus>>
    wait(Call call, std::optional<ConditioningConfiguration> configuration = std::nullopt) {
        auto outcome = std::make_shared<ResumeOnce<Result<EngineStatus>>>();
        requests.push_back({call, std::move(configuration), outcome});
        co_return co_await outcome->wait();
    }
};

} // namespace nimbrel::test
