/*
 * Checks the notices and log lines that the notifier produces, against a fake notification centre
 * that records what is added and answers as each test sets it. A test sets the fake's answers
 * first, calls the notifier, then compares the recorded notices, the request count or the captured
 * log lines. Texts are compared whole, so a change of wording, quotes or the sound flag fails
 * here.
 */
#include "Nimbrel/Shell/ConditioningNotifier.h"

#include "Platform/Log.h"

#include "tests/App/ShellFakes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

class ConditioningNotifierTests : public ::testing::Test {
protected:
    // Declared before the notifier, which is built from it: members are initialised in this order.
    // The test shares the fake to set its answers and read its records.
    std::shared_ptr<test::FakeNotifications> center = std::make_shared<test::FakeNotifications>();
    ConditioningNotifier notifier{center};
};

TEST_F(ConditioningNotifierTests, TimeLimitEndedNamesTheProfileInTypographicQuotes) {
    // The name holds a placeholder and straight quotes of its own: both must come out as typed
    // inside the curly quotes, with %2 neither filled in nor dropped.
    notifier.notifyTimeLimitEnded(QStringLiteral("Edge %2 \"Café\""));
    // Without a name the sentence leaves out the "for" part instead of quoting nothing.
    notifier.notifyTimeLimitEnded(std::nullopt);
    ASSERT_EQ(center->added.size(), 2u);
    EXPECT_EQ(center->added[0],
              (Notice{QStringLiteral("TimeLimitEnded"), QStringLiteral("Conditioning turned off"),
                      QStringLiteral("The time limit for “Edge %2 \"Café\"” ended."), true}));
    EXPECT_EQ(center->added[1],
              (Notice{QStringLiteral("TimeLimitEnded"), QStringLiteral("Conditioning turned off"),
                      QStringLiteral("The time limit ended."), true}));
}

TEST_F(ConditioningNotifierTests, ShortcutNoticesAreSilent) {
    notifier.notify(ShortcutNotification{QStringLiteral("Conditioning turned on"),
                                         QStringLiteral("3G is on.")});
    ASSERT_EQ(center->added.size(), 1u);
    // The last field is false here and true for the time limit notice, which is the difference
    // this test is about.
    EXPECT_EQ(center->added[0],
              (Notice{QStringLiteral("ShortcutChanged"), QStringLiteral("Conditioning turned on"),
                      QStringLiteral("3G is on."), false}));
}

TEST_F(ConditioningNotifierTests, PostingFailuresAreLoggedPerKind) {
    // Stays set for both posts below, so each fails with the same reason and only the kind named
    // in the log line differs.
    center->addResult = std::unexpected(NotificationError{QStringLiteral("No server.")});
    LogCapture logged;
    notifier.notifyTimeLimitEnded(std::nullopt);
    notifier.notify(ShortcutNotification{QStringLiteral("t"), QStringLiteral("b")});
    EXPECT_EQ(
        logged.lines(),
        (std::vector<QString>{
            QStringLiteral("app error: Couldn’t post the time limit notification: No server."),
            QStringLiteral("app error: Couldn’t post the shortcut notification: No server.")}));
}

TEST_F(ConditioningNotifierTests, PermissionIsAskedOnlyWhileUndecided) {
    struct Case {
        NotificationAuthorization status;
        std::expected<bool, NotificationError> answer;
        int requests;
        std::vector<QString> lines;
    };
    // The first two rows carry an answer of true that must go unused: a settled status, granted or
    // denied, gives no request and no log line. An undecided one gives one request, and a refusal
    // is logged as a notice while a failed request is an error.
    const Case cases[] = {
        {NotificationAuthorization::authorized, true, 0, {}},
        {NotificationAuthorization::denied, true, 0, {}},
        {NotificationAuthorization::notDetermined,
         true,
         1,
         {QStringLiteral("app notice: Notification permission granted")}},
        {NotificationAuthorization::notDetermined,
         false,
         1,
         {QStringLiteral("app notice: Notification permission denied")}},
        {NotificationAuthorization::notDetermined,
         std::unexpected(NotificationError{QStringLiteral("Bus gone.")}),
         1,
         {QStringLiteral("app error: Notification permission request failed: Bus gone.")}},
    };
    for (const Case& c : cases) {
        // A new fake, notifier and capture for each case keep the request count and log lines from
        // adding up across rows.
        auto fresh = std::make_shared<test::FakeNotifications>();
        fresh->authorization = c.status;
        fresh->authorizationAnswer = c.answer;
        ConditioningNotifier asking(fresh);
        LogCapture logged;
        asking.requestAuthorization();
        EXPECT_EQ(fresh->authorizationRequests, c.requests) << int(c.status);
        EXPECT_EQ(logged.lines(), c.lines) << int(c.status);
    }
}

} // namespace
} // namespace nimbrel
