#pragma once

#include "NimbrelCore/AppModels/ConditioningEngine.h"
#include "NimbrelCore/AppModels/HelperClientError.h"
#include "NimbrelCore/AppModels/ResumeOnce.h"
#include "NimbrelCore/Conditioning/HelperBuildIdentity.h"
#include "NimbrelCore/Conditioning/NimbrelHelperProtocol.h"
#include "Platform/XpcConnection.h"

#include <QObject>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>

namespace nimbrel {

// The application's one way to the privileged helper: one connection to the helper's socket,
// opened on first use and trusted only when the helper runs as root, over which the helper's
// requests go with JSON payloads. Every reply, connection error or silence becomes a decoded
// value or a HelperClientError.
//
// Every request but the helper version is guarded by the time-out: the first of reply,
// connection error and time-out decides, whatever comes later is dropped. The time-out counts
// from before the connection is opened, on a timer that, like the requests themselves, stops
// while the machine sleeps.
//
// The client lives on the thread that made it (the main thread) and does its connection work
// there; requests may be started from any thread with an event loop and continue on it. Requests
// are neither queued nor serialised: many may be in flight at once, their replies in any order.
class HelperClient final : public QObject, public ConditioningEngine {
    Q_OBJECT

public:
    using DataResult = std::expected<QByteArray, HelperClientError>;
    // Makes a connection that is not yet resumed and has no handlers.
    using ConnectionFactory = std::function<std::unique_ptr<XpcConnection>()>;

    // The time-out the application gives every request.
    static constexpr std::chrono::milliseconds applicationTimeout{15'000};

    // `onDisconnect` is called, on this client's thread, each time its connection is
    // invalidated or interrupted; also when the connection of a destroyed client is. Opens
    // nothing yet.
    HelperClient(std::chrono::milliseconds timeout, std::function<void()> onDisconnect,
                 QObject* parent = nullptr);
    HelperClient(std::chrono::milliseconds timeout, std::function<void()> onDisconnect,
                 ConnectionFactory makeConnection, QObject* parent = nullptr);
    // Invalidates the connection if one is open.
    ~HelperClient() override;

    // A connection to the helper's socket that accepts only a root peer.
    static std::unique_ptr<XpcConnection> makeDefaultConnection();

    // Fails with the encoder's error, sending nothing, when the configuration cannot be
    // encoded.
    QCoro::Task<Result<EngineStatus>> apply(ConditioningConfiguration configuration) override;
    QCoro::Task<Result<EngineStatus>> disable() override;
    QCoro::Task<Result<EngineStatus>> status() override;
    QCoro::Task<std::expected<HelperBuildIdentity, HelperClientError>> identity();
    // An unreadable reply gives an empty list, not an error.
    QCoro::Task<std::expected<QStringList, HelperClientError>> recentLog();
    // Not limited in time: waits for the reply or a connection error.
    QCoro::Task<std::expected<QString, HelperClientError>> helperVersion();

private:
    using Request = NimbrelHelperProtocol::Request;

    // Starts one guarded data request; awaiting the result gives the reply bytes, or why there
    // are none.
    std::shared_ptr<ResumeOnce<DataResult>> callData(Request request, QByteArray payload = {});
    void startGuarded(const std::shared_ptr<ResumeOnce<DataResult>>& once, Request request,
                      const QByteArray& payload);
    // Runs `work` on this client's thread; `gone` instead when the client is gone by then.
    void onOwnThread(std::function<void(HelperClient&)> work, std::function<void()> gone);
    XpcConnection& currentConnection();

    std::function<void()> m_onDisconnect;
    std::chrono::milliseconds m_timeout;
    ConnectionFactory m_makeConnection;
    // Owned; created on first use, cleared when it is invalidated.
    XpcConnection* m_connection = nullptr;
};

} // namespace nimbrel
