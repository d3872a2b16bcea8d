#pragma once

#include "NimbrelCore/Engine/DummynetEngine.h"
#include "tests/Engine/EngineFixture.h"
#include "tests/Engine/InMemoryTokenStore.h"
#include "tests/Engine/ScriptedCommandRunner.h"
#include "tests/support/ManualContinuousClock.h"
#include "tests/support/TestSupport.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace nimbrel::test {

// A shared engine over a scripted runner and an in-memory token store, as the helper holds it,
// with ways to bring it into each state.
class ScriptedEngine {
public:
    explicit ScriptedEngine(std::optional<QString> interface = QStringLiteral("eth0")) {
        auto runner = std::make_unique<ScriptedCommandRunner>();
        auto tokens = std::make_unique<InMemoryTokenStore>();
        m_runner = runner.get();
        m_tokens = tokens.get();
        m_engine = std::make_shared<DummynetEngine>(
            std::move(runner), std::move(tokens), std::move(interface),
            DummynetEngine::Options{.continuousClock = &m_continuousClock, .clock = &m_clock});
    }

    const std::shared_ptr<DummynetEngine>& engine() const { return m_engine; }
    ScriptedCommandRunner& runner() { return *m_runner; }
    InMemoryTokenStore& tokens() { return *m_tokens; }
    FixedClock& clock() { return m_clock; }

    // Active with plainConfiguration() on eth0, token 7.
    void makeActive(std::optional<std::int64_t> timeLimitSeconds = std::nullopt) {
        scriptPlainApply(runner(), 7);
        submit(DummynetEngine::Request::apply(plainConfiguration(timeLimitSeconds)));
    }
    // Waiting for network with plainConfiguration(); the engine must have no interface.
    void makeWaitingForNetwork() {
        scriptTeardown(runner(), false);
        submit(DummynetEngine::Request::apply(plainConfiguration()));
    }
    // A disable whose removal cannot be confirmed: the anchor still lists rules.
    void makeIndeterminate() {
        runner().succeed();
        runner().succeed();
        runner().succeed();
        runner().succeed(plainListing());
        submit(DummynetEngine::Request::disable());
    }

    EngineStatus submit(DummynetEngine::Request request) {
        return PendingReply(m_engine->submit(std::move(request))).get();
    }

private:
    ManualContinuousClock m_continuousClock;
    FixedClock m_clock{Date{700'000'000}};
    ScriptedCommandRunner* m_runner = nullptr;
    InMemoryTokenStore* m_tokens = nullptr;
    std::shared_ptr<DummynetEngine> m_engine;
};

} // namespace nimbrel::test
