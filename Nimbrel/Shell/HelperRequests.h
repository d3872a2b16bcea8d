#pragma once

#include "NimbrelCore/AppModels/ConditioningEngine.h"
#include "NimbrelCore/AppModels/HelperClient.h"
#include "NimbrelCore/AppModels/HelperClientError.h"
#include "NimbrelCore/Conditioning/HelperBuildIdentity.h"

#include <QStringList>

#include <QCoro/QCoroTask>

#include <expected>
#include <memory>

namespace nimbrel {

// The requests the application sends its helper: those of the conditioning controller, and
// the helper's identity and recent log for the health check and the diagnostics.
class HelperRequests : public ConditioningEngine {
public:
    virtual QCoro::Task<std::expected<HelperBuildIdentity, HelperClientError>> identity() = 0;
    // An unreadable reply gives an empty list.
    virtual QCoro::Task<std::expected<QStringList, HelperClientError>> recentLog() = 0;
};

// The requests over the application's helper client, which it owns.
class HelperClientRequests final : public HelperRequests {
public:
    explicit HelperClientRequests(std::unique_ptr<HelperClient> client)
        : m_client(std::move(client)) {}

    QCoro::Task<Result<EngineStatus>> apply(ConditioningConfiguration configuration) override {
        return m_client->apply(std::move(configuration));
    }
    QCoro::Task<Result<EngineStatus>> disable() override { return m_client->disable(); }
    QCoro::Task<Result<EngineStatus>> status() override { return m_client->status(); }
    QCoro::Task<std::expected<HelperBuildIdentity, HelperClientError>> identity() override {
        return m_client->identity();
    }
    QCoro::Task<std::expected<QStringList, HelperClientError>> recentLog() override {
        return m_client->recentLog();
    }

    HelperClient& client() { return *m_client; }

private:
    std::unique_ptr<HelperClient> m_client;
};

} // namespace nimbrel
