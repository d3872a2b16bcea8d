/*
 * Gives the engine tests their scripted engine, sample configurations, and the command lines and
 * listings that belong to them. The script functions queue outcomes in the order in which the
 * engine runs its commands, and the line functions return the transcript expected for the same
 * steps, so a change of the engine's sequence has to be made in both. Replies are collected
 * through PendingReply, either at once or after turning the event loop. The engine owns its runner
 * and token store, and the fixture keeps plain pointers to them.
 */
#include "tests/Engine/EngineFixture.h"

#include "NimbrelCore/Support/Json.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace nimbrel {

// Found by GoogleTest through the namespace of its argument, so it has to stay in the namespace of
// EngineStatus. A status that cannot be encoded still prints something.
void PrintTo(const EngineStatus& status, std::ostream* out) {
    *out << encodeJson(status).value_or(QByteArrayLiteral("(not encodable)")).toStdString();
}

void PrintTo(const EngineError& error, std::ostream* out) {
    *out << error.description().toStdString();
}

} // namespace nimbrel

namespace nimbrel::test {

namespace {

// Holds its own share of the result, so the place it writes to lives as long as the coroutine
// does.
QCoro::Task<> storeReply(QCoro::Task<EngineStatus> task,
                         std::shared_ptr<std::optional<EngineStatus>> into) {
    *into = co_await task;
}

using Network = ConditioningConfiguration::Destinations::Network;

} // namespace

// Reads m_value while m_task is being initialised, so m_value has to be declared before m_task in
// the class.
PendingReply::PendingReply(QCoro::Task<EngineStatus> task)
    : m_task(storeReply(std::move(task), m_value)) {}

EngineStatus PendingReply::get() const {
    if (ready())
        return **m_value;
    // Marks the test as failed without ending it, so a status still has to be returned; the one
    // below cannot be mistaken for a success.
    ADD_FAILURE() << "the reply has not come";
    return EngineStatus(EngineState::indeterminate(
        EngineError::conflict(QStringLiteral("the reply has not come"))));
}

EngineStatus waitForReply(QCoro::Task<EngineStatus> task) {
    PendingReply reply(std::move(task));
    QDeadlineTimer deadline(60'000);
    // Waits for events in slices of at most 100 ms, so that the deadline is looked at even when no
    // event comes.
    while (!reply.ready() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    return reply.get();
}

void EngineFixture::makeEngine(std::optional<std::uint64_t> token, std::optional<QString> interface,
                               double timeLimitUnit) {
    auto runner = std::make_unique<ScriptedCommandRunner>();
    auto tokens = std::make_unique<InMemoryTokenStore>(token);
    // The plain pointers have to be taken before the move below empties the owners. They are valid
    // only as long as this engine lives; a second call sets them to the new objects.
    m_runner = runner.get();
    m_tokens = tokens.get();
    // The engine gets the addresses of the fixture's clocks, which therefore have to outlive it.
    m_engine = std::make_unique<DummynetEngine>(
        std::move(runner), std::move(tokens), std::move(interface),
        DummynetEngine::Options{
            .continuousClock = &continuousClock, .clock = &clock, .timeLimitUnit = timeLimitUnit});
}

// Turns no event loop: the reply must already be there when the task is handed over, otherwise get
// reports a failure. That holds with the scripted runner, while real commands need waitForReply.
EngineStatus EngineFixture::finished(QCoro::Task<EngineStatus> task) {
    return PendingReply(std::move(task)).get();
}

void EngineFixture::advance(double seconds) {
    // The clock moves first, so that whatever this posts is delivered by the next line, before the
    // caller looks at the engine.
    continuousClock.advance(seconds);
    QCoreApplication::sendPostedEvents();
}

// The first direction is the download, unlimited here; the second is the upload with 1 Mbit/s, 100
// ms of delay and 1 percent of loss.
ConditioningConfiguration plainConfiguration(std::optional<std::int64_t> timeLimitSeconds) {
    return ConditioningConfiguration(
        QUuid(QStringLiteral("6f1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d")),
        ConditioningConfiguration::Direction(std::nullopt, 0, 0),
        ConditioningConfiguration::Direction(1'000'000, 100, 1), false, TrafficScope::ipv4AndIPv6,
        ConditioningConfiguration::Destinations::everything(), timeLimitSeconds);
}

// Has one whole network and one single address, a port range and both protocols, so its rules need
// the destination table and a separate line for each protocol.
ConditioningConfiguration networkConfiguration(std::optional<std::int64_t> timeLimitSeconds) {
    return ConditioningConfiguration(
        QUuid(QStringLiteral("0a1b2c3d-0000-4000-8000-00000000abcd")),
        ConditioningConfiguration::Direction(10'000'000, 40, 0.5),
        ConditioningConfiguration::Direction(2'000'000, 20, 0), false, TrafficScope::ipv4Only,
        ConditioningConfiguration::Destinations(
            {Network{{10, 1, 0, 0}, 16}, Network{{192, 168, 5, 20}, 32}}, 8000, 8100,
            TransportProtocol::all),
        timeLimitSeconds);
}

// Like plainConfiguration but without delay and loss, so it can be applied on a kernel without
// netem. Its id differs in the last digit.
ConditioningConfiguration bandwidthConfiguration(std::optional<std::int64_t> timeLimitSeconds) {
    return ConditioningConfiguration(
        QUuid(QStringLiteral("6f1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4e")),
        ConditioningConfiguration::Direction(std::nullopt, 0, 0),
        ConditioningConfiguration::Direction(1'000'000, 0, 0), false, TrafficScope::ipv4AndIPv6,
        ConditioningConfiguration::Destinations::everything(), timeLimitSeconds);
}

ConditioningConfiguration bandwidthNetworkConfiguration() {
    return ConditioningConfiguration(
        QUuid(QStringLiteral("0a1b2c3d-0000-4000-8000-00000000abce")),
        ConditioningConfiguration::Direction(10'000'000, 0, 0),
        ConditioningConfiguration::Direction(2'000'000, 0, 0), false, TrafficScope::ipv4Only,
        ConditioningConfiguration::Destinations(
            {Network{{10, 1, 0, 0}, 16}, Network{{192, 168, 5, 20}, 32}}, 8000, 8100,
            TransportProtocol::all),
        std::nullopt);
}

ConditioningConfiguration invalidConfiguration() {
    // A limit of 0 seconds is out of range; everything else in the configuration is valid.
    return plainConfiguration(0);
}

QString plainListing(const QString& interface) {
    // The listing has the rules but not the table definition that plainRules loads before them.
    // One call of arg fills in both places of the interface name.
    return QStringLiteral("dummynet out quick on %1 from any to ! <nb_local> pipe 47100\n"
                          "dummynet in quick on %1 from ! <nb_local> to any pipe 47101\n")
        .arg(interface);
}

QString networkListing(const QString& interface) {
    // Two directions times two protocols give four rules, since the choice of all protocols
    // together with ports is written out as tcp and udp.
    return QStringLiteral(
               "dummynet out quick on %1 inet proto tcp from any to <nb_dest> port 8000:8100 "
               "pipe 47100\n"
               "dummynet out quick on %1 inet proto udp from any to <nb_dest> port 8000:8100 "
               "pipe 47100\n"
               "dummynet in quick on %1 inet proto tcp from <nb_dest> port 8000:8100 to any "
               "pipe 47101\n"
               "dummynet in quick on %1 inet proto udp from <nb_dest> port 8000:8100 to any "
               "pipe 47101\n")
        .arg(interface);
}

QString networkTable() {
    return QStringLiteral("   10.1.0.0/16\n   192.168.5.20\n");
}

QByteArray plainRules() {
    return QByteArrayLiteral(
        "table <nb_local> const { 127.0.0.0/8, 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, "
        "169.254.0.0/16, 100.64.0.0/10, 224.0.0.0/4, 255.255.255.255, ::1, fe80::/10, fc00::/7, "
        "ff00::/8 }\n"
        "dummynet out quick on eth0 from any to ! <nb_local> pipe 47100\n"
        "dummynet in quick on eth0 from ! <nb_local> to any pipe 47101\n");
}

void scriptEnable(ScriptedCommandRunner& runner, std::uint64_t token) {
    // The token is on standard output and the notice on standard error, so a test built on this
    // also shows that the token is read from the output.
    runner.queue(CommandResult{0, QStringLiteral("Token : %1\n").arg(token),
                               QStringLiteral("pf enabled\n")});
}

void scriptPipes(ScriptedCommandRunner& runner) {
    runner.succeed();
    runner.succeed();
}

void scriptTeardown(ScriptedCommandRunner& runner, bool release) {
    runner.succeed(); // flush
    runner.succeed(); // delete 47100
    runner.succeed(); // delete 47101
    runner.succeed(); // the anchor lists no rule
    // These errors are the good case: a pipe that can no longer be deleted is confirmed as
    // removed.
    runner.exit(1, QStringLiteral("dnctl: pipe 47100 does not exist\n"));
    runner.exit(1, QStringLiteral("dnctl: pipe 47101 does not exist\n"));
    // To be queued only if the engine holds a token by then; otherwise the outcome stays unused.
    if (release)
        runner.succeed();
}

void scriptPlainApply(ScriptedCommandRunner& runner, std::uint64_t token,
                      const QString& interface) {
    scriptEnable(runner, token);
    scriptPipes(runner);
    runner.succeed();
    runner.succeed(plainListing(interface));
}

const QString enableLine = QStringLiteral("pfctl -E");
const QString showInfoLine = QStringLiteral("pfctl -s info");
const QString loadLine = QStringLiteral("pfctl -a com.apple/400.Nimbrel -f -");
const QString showRulesLine = QStringLiteral("pfctl -a com.apple/400.Nimbrel -s dummynet");
const QString showTableLine = QStringLiteral("pfctl -a com.apple/400.Nimbrel -t nb_dest -T show");

QStringList plainPipeLines() {
    // The loss of 1 percent appears as the ratio 0.010000. The unlimited download has no bw part
    // at all, rather than a bandwidth of 0.
    return {QStringLiteral("dnctl pipe 47100 config bw 1000000bit/s delay 100 plr 0.010000 "
                           "queue 64Kbytes"),
            QStringLiteral("dnctl pipe 47101 config delay 0 plr 0.000000 queue 1024Kbytes")};
}

QStringList teardownLines(std::optional<std::uint64_t> releasedToken) {
    // The deletes come twice: once to remove the pipes and, after the listing has shown no rules,
    // once more to confirm it. The first four lines are thus what is left of a teardown that stops
    // at the listing.
    QStringList lines{QStringLiteral("pfctl -a com.apple/400.Nimbrel -F all"),
                      QStringLiteral("dnctl pipe delete 47100"),
                      QStringLiteral("dnctl pipe delete 47101"),
                      showRulesLine,
                      QStringLiteral("dnctl pipe delete 47100"),
                      QStringLiteral("dnctl pipe delete 47101")};
    if (releasedToken)
        lines.append(QStringLiteral("pfctl -X %1").arg(*releasedToken));
    return lines;
}

} // namespace nimbrel::test
