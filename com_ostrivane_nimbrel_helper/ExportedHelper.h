#pragma once

#include "NimbrelCore/Conditioning/NimbrelHelperProtocol.h"
#include "NimbrelCore/Engine/DummynetEngine.h"
#include "Platform/Log.h"

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>

namespace nimbrel {

class HelperService;

// What one application connection talks to: turns its six requests into engine calls or local
// answers. Status, apply and disable each run as a task of their own that replies once the
// engine has answered, so their replies may come back in another order than the requests; the
// version, identity and recent log are answered at once.
class ExportedHelper final : public NimbrelHelperProtocol {
public:
    // At most this many recent log lines, of at most the last `recentLogSeconds`.
    static constexpr int recentLogLimit = 300;
    static constexpr int recentLogSeconds = 30 * 60;

    ExportedHelper(std::weak_ptr<HelperService> service, std::shared_ptr<DummynetEngine> engine);

    void helperVersionWithReply(StringReply reply) override;
    void statusWithReply(DataReply reply) override;
    void apply(const QByteArray& configuration, DataReply reply) override;
    void disableWithReply(DataReply reply) override;
    void identityWithReply(DataReply reply) override;
    void recentLogWithReply(DataReply reply) override;

    // The newest `recentLogLimit` entries of the log subsystem in `store` logged in the
    // `recentLogSeconds` before `now`, oldest first, each as "<time> [<category>] <message>" with
    // the time of day in the locale's standard style ("3:04:05 PM [engine] Disabling
    // conditioning").
    static QStringList recentLogLines(const LogStore& store, const QDateTime& now,
                                      const QLocale& locale);

private:
    // Whether the helper is about to end (or has ended): then nothing is submitted any more.
    bool helperIsLeaving() const;

    static QCoro::Task<> replyWithStatus(std::shared_ptr<DummynetEngine> engine, DataReply reply);
    static QCoro::Task<> applyAndReply(std::shared_ptr<DummynetEngine> engine, QByteArray payload,
                                       DataReply reply, bool leaving);
    static QCoro::Task<> disableAndReply(std::shared_ptr<DummynetEngine> engine, DataReply reply,
                                         bool leaving);

    // Held without ownership; read only for whether the helper is leaving.
    std::weak_ptr<HelperService> m_service;
    std::shared_ptr<DummynetEngine> m_engine;
};

} // namespace nimbrel
