/*
 * Feeds engine states, an end time and the previously used profile to ShortcutNotification::make
 * and compares the title and body it returns. The name lookup and the locale are passed in, so the
 * texts depend neither on stored profiles nor on the system language. A state that is missing or
 * indeterminate gives no notification, as there is no outcome to report.
 */
#include "NimbrelCore/AppModels/ShortcutNotification.h"
#include "tests/support/TestSupport.h"

using namespace nimbrel;

namespace {

const QUuid known = QUuid::fromString(QStringLiteral("11111111-1111-4111-8111-111111111111"));
const QUuid deleted = QUuid::fromString(QStringLiteral("22222222-2222-4222-8222-222222222222"));

// The %2 in the name is deliberate: if the body were built by chained QString::arg calls, a later
// argument could land inside the name. An id other than the known one has no name, which is how a
// deleted profile looks to the caller.
std::optional<QString> profileName(const QUuid& id) {
    if (id == known)
        return QStringLiteral("Slow %2 Café");
    return std::nullopt;
}

ConditioningConfiguration configuration(const QUuid& profileID) {
    ConditioningConfiguration result;
    result.profileID = profileID;
    return result;
}

} // namespace

TEST(ShortcutNotification, TellsWhatTheShortcutDid) {
    // 15:04:05 UTC; the tests run in UTC.
    const Date fourPastThree = Date::fromUnixSeconds(978307200.0 + 15 * 3600 + 4 * 60 + 5);
    struct Case {
        const char* name;
        std::optional<EngineState> state;
        std::optional<Date> expiresAt;
        std::optional<QUuid> previous;
        std::optional<ShortcutNotification> notification;
    };
    const QString on = QStringLiteral("Conditioning turned on");
    const QString off = QStringLiteral("Conditioning turned off");
    // The end time appears only for an active state; waiting and off are given one too and leave
    // it out. The previous profile matters only when off: the active deleted profile is not
    // replaced by the known previous one.
    const Case cases[] = {
        {"no state", std::nullopt, fourPastThree, known, std::nullopt},
        {"indeterminate", EngineState::indeterminate(EngineError::verificationFailed(u"x"_qs)),
         std::nullopt, known, std::nullopt},
        {"active", EngineState::active(configuration(known), u"eth0"_qs), std::nullopt,
         std::nullopt, ShortcutNotification{on, u"“Slow %2 Café” is on."_qs}},
        {"active with a limit", EngineState::active(configuration(known), u"eth0"_qs),
         fourPastThree, std::nullopt,
         ShortcutNotification{on, u"“Slow %2 Café” is on until 3:04\u202FPM."_qs}},
        {"active, deleted profile", EngineState::active(configuration(deleted), u"eth0"_qs),
         std::nullopt, known, ShortcutNotification{on, u"“Deleted profile” is on."_qs}},
        {"waiting", EngineState::waitingForNetwork(configuration(known)), fourPastThree,
         std::nullopt,
         ShortcutNotification{on, u"“Slow %2 Café” is on and waiting for a network."_qs}},
        {"off", EngineState::off(), fourPastThree, std::nullopt,
         ShortcutNotification{off, u"Network conditioning is off."_qs}},
        {"off after a profile", EngineState::off(), std::nullopt, known,
         ShortcutNotification{off, u"“Slow %2 Café” is off."_qs}},
        {"off after a deleted profile", EngineState::off(), std::nullopt, deleted,
         ShortcutNotification{off, u"“Deleted profile” is off."_qs}},
    };
    const QLocale english(QStringLiteral("en_US"));
    for (const auto& c : cases) {
        const auto notification =
            ShortcutNotification::make(c.state, c.expiresAt, c.previous, profileName, english);
        // Both sides must agree on presence before either is dereferenced, so the check inside the
        // branch can read the expected value too.
        ASSERT_EQ(notification.has_value(), c.notification.has_value()) << c.name;
        if (notification) {
            EXPECT_EQ(notification->title, c.notification->title) << c.name;
            EXPECT_EQ(notification->body, c.notification->body) << c.name;
        }
    }
}
