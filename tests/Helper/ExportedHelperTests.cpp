/*
 * Calls ExportedHelper in process, without a connection, over an engine whose tool runs are
 * scripted, and checks what comes back through its reply callbacks. ExportedHelperTests joins the
 * scripted engine, a HelperService and the helper; DataOutcome takes in a reply's bytes and
 * decodes them to a status. Tests of requests that must change nothing compare the engine's status
 * or the number of runner calls before and after. RecentLogTests needs no helper object: it fills
 * a LogStore and passes a fixed time and locale to the static recentLogLines.
 */
#include "com_ostrivane_nimbrel_helper/ExportedHelper.h"

#include "NimbrelCore/Support/Json.h"
#include "com_ostrivane_nimbrel_helper/HelperService.h"
#include "tests/Helper/ScriptedEngine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

using test::ScriptedEngine;

// What a data reply carried, and how often it came.
struct DataOutcome {
    QByteArray data;
    int calls = 0;

    NimbrelHelperProtocol::DataReply callback() {
        // The callback keeps a pointer to this outcome, so the outcome must stay in place and
        // outlive the reply.
        return [this](const QByteArray& bytes) {
            data = bytes;
            ++calls;
        };
    }
    EngineStatus status() const {
        // Bytes that do not decode fail the test here and yield the off state, so the caller's
        // comparison still has a status to work with.
        auto decoded = decodeJson<EngineStatus>(data);
        EXPECT_TRUE(decoded.has_value()) << data.toStdString();
        return decoded.value_or(EngineStatus(EngineState::off()));
    }
};

class ExportedHelperTests : public ::testing::Test {
protected:
    // Declared before the service and the helper because both are built from its engine. Members
    // are destroyed in reverse order, so those two also go before it.
    ScriptedEngine scripted;
    std::shared_ptr<HelperService> service = std::make_shared<HelperService>(scripted.engine());
    ExportedHelper helper{service, scripted.engine()};
    LogCapture log;
};

const EngineError payloadError =
    EngineError::invalidConfiguration(ConfigurationError::outOfRange(QStringLiteral("payload")));

TEST_F(ExportedHelperTests, UndecodablePayloadIsAnsweredWithTheCurrentStateAndNoExpiry) {
    scripted.makeActive(600);
    const EngineStatus before = scripted.engine()->status();
    // The engine does have an expiry here, so the expected status below, built from the state and
    // the error alone, shows that the reply leaves it out.
    ASSERT_TRUE(before.expiresAt.has_value());
    const auto callsBefore = scripted.runner().calls().size();

    for (const QByteArray& payload :
         {QByteArray("{}"), QByteArray("not json"), QByteArray(), QByteArray("[1]")}) {
        SCOPED_TRACE(payload.toStdString());
        DataOutcome outcome;
        helper.apply(payload, outcome.callback());
        ASSERT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.status(), EngineStatus(before.state, payloadError));
    }
    EXPECT_EQ(scripted.engine()->status(), before);
    EXPECT_EQ(scripted.runner().calls().size(), callsBefore);
    // Four payloads were refused, so the line comes four times; the empty payload counts like the
    // others.
    EXPECT_EQ(log.messages(QStringLiteral("xpc")),
              std::vector<QString>(4, QStringLiteral("Rejected undecodable configuration")));
    EXPECT_EQ(log.entries().back().level, LogLevel::error);
}

TEST_F(ExportedHelperTests, DecodableButInvalidConfigurationIsTheEnginesToRefuse) {
    ConditioningConfiguration configuration = test::plainConfiguration();
    // A configuration with version 3 still encodes and decodes; the engine's own check turns it
    // down, so the xpc category stays silent.
    configuration.version = 3;
    DataOutcome outcome;
    helper.apply(encodeJson(configuration).value(), outcome.callback());
    ASSERT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.status(),
              EngineStatus(EngineState::off(), EngineError::invalidConfiguration(
                                                   ConfigurationError::unsupportedVersion(3))));
    EXPECT_TRUE(log.messages(QStringLiteral("xpc")).empty());
}

TEST_F(ExportedHelperTests, ApplyAndDisableGoThroughTheEngine) {
    // The responses must be queued before the call, since the runner plays them back as the engine
    // makes its tool runs. With no gate among them the apply ends before helper.apply returns, so
    // its reply is in at once.
    test::scriptPlainApply(scripted.runner(), 7);
    DataOutcome applied;
    helper.apply(encodeJson(test::plainConfiguration()).value(), applied.callback());
    ASSERT_EQ(applied.calls, 1);
    EXPECT_EQ(applied.status(), EngineStatus(EngineState::active(test::plainConfiguration(),
                                                                 QStringLiteral("eth0"))));

    test::scriptTeardown(scripted.runner(), true);
    DataOutcome disabled;
    helper.disableWithReply(disabled.callback());
    ASSERT_EQ(disabled.calls, 1);
    EXPECT_EQ(disabled.status(), EngineStatus(EngineState::off()));
    EXPECT_EQ(scripted.runner().unusedResponses(), 0u);
}

TEST_F(ExportedHelperTests, RepliesComeAsTheEngineAnswersNotAsRequestsCame) {
    // The apply's first tool run takes its time.
    auto gate = scripted.runner().queueGated(CommandResult{0, QStringLiteral("Token : 7\n"), {}});
    scripted.runner().succeed();
    scripted.runner().succeed();
    scripted.runner().succeed();
    scripted.runner().succeed(test::plainListing());
    std::vector<QString> order;
    helper.apply(encodeJson(test::plainConfiguration()).value(),
                 [&](const QByteArray&) { order.push_back(QStringLiteral("apply")); });
    helper.statusWithReply([&](const QByteArray& data) {
        order.push_back(QStringLiteral("status"));
        // The state from before the running apply.
        EXPECT_EQ(decodeJson<EngineStatus>(data).value(), EngineStatus(EngineState::off()));
    });
    helper.helperVersionWithReply(
        [&](const QString&) { order.push_back(QStringLiteral("version")); });
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("status"), QStringLiteral("version")}));

    // Opening resumes the apply inside this call and carries it through its remaining runs to its
    // reply, so the order can be checked on the next line without an event loop.
    gate->open();
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("status"), QStringLiteral("version"),
                                           QStringLiteral("apply")}));
}

TEST_F(ExportedHelperTests, LeavingHelperAnswersChangesWithoutTheEngine) {
    scripted.makeActive(600);
    const EngineStatus before = scripted.engine()->status();
    const auto callsBefore = scripted.runner().calls().size();
    // From here on both changes are answered with the engine's current status, without an error
    // and without a tool run.
    service->beginLeaving();

    DataOutcome applied;
    helper.apply(encodeJson(test::networkConfiguration()).value(), applied.callback());
    DataOutcome disabled;
    helper.disableWithReply(disabled.callback());
    ASSERT_EQ(applied.calls, 1);
    ASSERT_EQ(disabled.calls, 1);
    EXPECT_EQ(applied.status(), before);
    EXPECT_EQ(disabled.status(), before);
    EXPECT_EQ(scripted.runner().calls().size(), callsBefore);

    // The same once the helper has ended and its service is gone.
    service.reset();
    DataOutcome late;
    helper.apply(encodeJson(test::networkConfiguration()).value(), late.callback());
    EXPECT_EQ(late.status(), before);
    EXPECT_EQ(scripted.runner().calls().size(), callsBefore);
}

TEST_F(ExportedHelperTests, StatusRequestChangesNothing) {
    scripted.makeActive(600);
    const EngineStatus before = scripted.engine()->status();
    const auto callsBefore = scripted.runner().calls().size();
    DataOutcome outcome;
    helper.statusWithReply(outcome.callback());
    ASSERT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.status(), before);
    EXPECT_EQ(scripted.engine()->status(), before);
    EXPECT_EQ(scripted.runner().calls().size(), callsBefore);
}

TEST_F(ExportedHelperTests, VersionAndIdentityAreThisProcesssOwn) {
    QString version;
    helper.helperVersionWithReply([&](const QString& text) { version = text; });
    EXPECT_EQ(version, QStringLiteral("1.0"));

    DataOutcome first;
    DataOutcome second;
    helper.identityWithReply(first.callback());
    helper.identityWithReply(second.callback());
    // The replies are compared byte for byte, so the identity's encoding has to be stable as well
    // as its value.
    EXPECT_EQ(first.data, second.data);
    EXPECT_EQ(decodeJson<HelperBuildIdentity>(first.data).value(),
              HelperService::runningIdentity());
}

class RecentLogTests : public ::testing::Test {
protected:
    void SetUp() override { store.setEchoToStandardError(false); }

    void append(const QDateTime& time, const QString& category, const QString& message,
                const QString& subsystem = QStringLiteral("com.ostrivane.nimbrel")) {
        store.append(LogEntry{time, subsystem, category, LogLevel::notice, message});
    }

    // A fixed time and locale make the clock text repeatable: in US English 15:04:05 UTC is
    // written 3:04:05 PM, with a narrow no-break space before PM.
    const QDateTime now = QDateTime(QDate(2024, 5, 6), QTime(15, 4, 5), QTimeZone::utc());
    const QLocale english{QLocale::English, QLocale::UnitedStates};
    LogStore store;
};

TEST_F(RecentLogTests, LineIsTimeCategoryAndMessage) {
    append(now, QStringLiteral("engine"), QStringLiteral("Disabling conditioning"));
    EXPECT_EQ(ExportedHelper::recentLogLines(store, now, english),
              QStringList{QStringLiteral("3:04:05\u202FPM [engine] Disabling conditioning")});
}

TEST_F(RecentLogTests, NewestThreeHundredOfTheLastHalfHourOldestFirst) {
    // Two entries must stay out although the store holds them: one is 31 minutes old, past the
    // half hour, and the other is recent but from another subsystem.
    append(now.addSecs(-31 * 60), QStringLiteral("app"), QStringLiteral("too old"));
    append(now.addSecs(-60), QStringLiteral("app"), QStringLiteral("another program's"),
           QStringLiteral("org.example.other"));
    // The 450 entries are one second apart, from -1200 seconds to -1200 + 449 = -751, so they all
    // lie inside the window. The cut to 300 drops the oldest 150, which leaves entries 150 to 449.
    for (int i = 0; i < 450; ++i)
        append(now.addSecs(-20 * 60 + i), QStringLiteral("xpc"), QStringLiteral("entry %1").arg(i));

    const QStringList lines = ExportedHelper::recentLogLines(store, now, english);
    ASSERT_EQ(lines.size(), 300);
    EXPECT_TRUE(lines.front().endsWith(u"[xpc] entry 150")) << lines.front().toStdString();
    EXPECT_TRUE(lines.back().endsWith(u"[xpc] entry 449")) << lines.back().toStdString();
    for (qsizetype i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(lines[i].endsWith(QStringLiteral(" entry %1").arg(150 + i)));
}

TEST_F(RecentLogTests, EntryExactlyAtTheWindowsStartCountsAndOneBeforeDoesNot) {
    // The window is 30 * 60 = 1800 seconds long, with its start included.
    append(now.addSecs(-1801), QStringLiteral("app"), QStringLiteral("outside"));
    append(now.addSecs(-1800), QStringLiteral("app"), QStringLiteral("inside"));
    const QStringList lines = ExportedHelper::recentLogLines(store, now, english);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.front().endsWith(u"[app] inside"));
}

TEST_F(RecentLogTests, EmptyStoreGivesNoLines) {
    EXPECT_TRUE(ExportedHelper::recentLogLines(store, now, english).isEmpty());
}

} // namespace
} // namespace nimbrel
