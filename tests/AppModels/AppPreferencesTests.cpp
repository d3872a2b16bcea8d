/*
 * Checks how AppPreferences loads, repairs and saves its values, using an in-memory store that
 * logs each write in order; a write without a value stands for a removal. Construction reads the
 * stored values, falls back to a default where one is unusable, writes the profile and the
 * shortcut back in normal form, and removes three old keys. After that the setters write whether
 * or not the value differs, but signal only a real change. Tests therefore compare the write log
 * for the first rule and the Notifications counters for the second, and clear the log once
 * construction has filled it.
 */
#include "NimbrelCore/AppModels/AppPreferences.h"
#include "tests/AppModels/InMemoryUserDefaults.h"
#include "tests/support/TestSupport.h"

#include <QMetaProperty>

using namespace nimbrel;
using test::InMemoryUserDefaults;
using Write = InMemoryUserDefaults::Write;
using Modifiers = GlobalShortcut::Modifiers;

namespace {

// The key names are spelled out here and not taken from the class, so a renamed key fails these
// tests. Values stored under the old name would no longer be found.
const QString timeLimitKey = QStringLiteral("TimeLimitSeconds");
const QString confirmKey = QStringLiteral("ConfirmQuitWhileConditioning");
const QString lastUsedKey = QStringLiteral("LastUsedProfileID");
const QString shortcutKey = QStringLiteral("ToggleShortcut");
const QString launchKey = QStringLiteral("LaunchBehavior");
const QString lastActiveKey = QStringLiteral("LastActiveProfileID");
const QString quitKey = QStringLiteral("QuitBehavior");

const QUuid profile = QUuid::fromString(QStringLiteral("ABCDEF01-2345-4678-89AB-CDEF01234567"));
// The stored form is upper case without braces, whereas QUuid::toString() gives lower case in
// braces by default.
const QString profileText = QStringLiteral("ABCDEF01-2345-4678-89AB-CDEF01234567");

// Dereferences the result unchecked, so pass only combinations that make() accepts.
GlobalShortcut shortcut(std::int64_t keyCode, std::int64_t modifiers) {
    return *GlobalShortcut::make(keyCode, Modifiers{modifiers});
}

// The array order is the order of removal; the tests compare whole write logs, so it matters.
const Write removalOfOldKeys[] = {
    {launchKey, std::nullopt}, {lastActiveKey, std::nullopt}, {quitKey, std::nullopt}};

// Counts the change notifications of each preference.
struct Notifications {
    explicit Notifications(AppPreferences& preferences) {
        QObject::connect(&preferences, &AppPreferences::confirmsQuitWhileConditioningChanged,
                         &context, [this] { ++confirmsQuit; });
        QObject::connect(&preferences, &AppPreferences::lastUsedProfileIDChanged, &context,
                         [this] { ++lastUsedProfileID; });
        QObject::connect(&preferences, &AppPreferences::timeLimitChanged, &context,
                         [this] { ++timeLimit; });
        QObject::connect(&preferences, &AppPreferences::toggleShortcutChanged, &context,
                         [this] { ++toggleShortcut; });
    }
    int total() const { return confirmsQuit + lastUsedProfileID + timeLimit + toggleShortcut; }
    int confirmsQuit = 0;
    int lastUsedProfileID = 0;
    int timeLimit = 0;
    int toggleShortcut = 0;
    // Being the receiver, it ends the connections when it is destroyed, and no lambda runs on a
    // dead counter. As a QObject it also makes the struct impossible to copy, so the captured
    // pointer stays valid.
    QObject context;
};

} // namespace

TEST(AppPreferences, WithoutKeysReadsTheDefaultsAndLeavesTheStoreEmpty) {
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    AppPreferences preferences(defaults);

    EXPECT_EQ(preferences.timeLimit(), TimeLimit::never);
    EXPECT_TRUE(preferences.confirmsQuitWhileConditioning());
    EXPECT_EQ(preferences.lastUsedProfileID(), std::nullopt);
    EXPECT_EQ(preferences.toggleShortcut(), std::nullopt);

    // Writing back "none" is logged as a removal even though the keys were never there. The time
    // limit and the quit confirmation do not appear, because construction does not write them.
    const std::vector<Write> expected{{lastUsedKey, std::nullopt},
                                      {shortcutKey, std::nullopt},
                                      removalOfOldKeys[0],
                                      removalOfOldKeys[1],
                                      removalOfOldKeys[2]};
    EXPECT_EQ(defaults->writes(), expected);
    EXPECT_TRUE(defaults->values().isEmpty());
}

TEST(AppPreferences, ConstructionNormalisesTheProfileAndShortcutAndRemovesOldKeysInOrder) {
    auto defaults = std::make_shared<InMemoryUserDefaults>(QMap<QString, QVariant>{
        {timeLimitKey, QStringLiteral("45")},
        {confirmKey, QStringLiteral("yes")},
        {lastUsedKey, profileText.toLower()},
        {shortcutKey, QByteArray(R"({"keyCode":40,"modifiers":25})")},
        {launchKey, 1},
        {lastActiveKey, profileText},
        {quitKey, QStringLiteral("ask")},
        {QStringLiteral("SomethingElse"), 7},
    });
    AppPreferences preferences(defaults);

    EXPECT_EQ(preferences.lastUsedProfileID(), profile);
    // The stored modifiers 25 are 16 + 8 + 1. The 16 is dropped on loading and 9 remains, which is
    // also what is written back.
    EXPECT_EQ(preferences.toggleShortcut(), shortcut(40, 9));
    const std::vector<Write> expected{{lastUsedKey, profileText},
                                      {shortcutKey, QByteArray(R"({"keyCode":40,"modifiers":9})")},
                                      removalOfOldKeys[0],
                                      removalOfOldKeys[1],
                                      removalOfOldKeys[2]};
    EXPECT_EQ(defaults->writes(), expected);
    // Values read as defaults keep their key until they are next assigned.
    EXPECT_EQ(preferences.timeLimit(), TimeLimit::never);
    EXPECT_TRUE(preferences.confirmsQuitWhileConditioning());
    EXPECT_EQ(defaults->value(timeLimitKey), QVariant(QStringLiteral("45")));
    EXPECT_EQ(defaults->value(confirmKey), QVariant(QStringLiteral("yes")));
    // Keys that the preferences do not use are left alone.
    EXPECT_EQ(defaults->value(QStringLiteral("SomethingElse")), QVariant(7));
}

TEST(AppPreferences, ReadsTimeLimitsInTheirOwnTypeOrAsText) {
    struct Case {
        QVariant stored;
        TimeLimit limit;
    };
    // A value counts if it is an integer, or text that is an integer from first to last character,
    // and also equals one of the offered limits. 45 is a sound number but no limit. A double and a
    // Boolean are refused although QVariant could convert both to an integer.
    const Case cases[] = {
        {QVariant(qint64(300)), TimeLimit::fiveMinutes},
        {QVariant(3600), TimeLimit::oneHour},
        {QVariant(qulonglong(60)), TimeLimit::oneMinute},
        {QVariant(QStringLiteral("1800")), TimeLimit::thirtyMinutes},
        {QVariant(QStringLiteral("0")), TimeLimit::never},
        {QVariant(45), TimeLimit::never},
        {QVariant(QStringLiteral("45")), TimeLimit::never},
        {QVariant(-30), TimeLimit::never},
        {QVariant(QStringLiteral(" 30")), TimeLimit::never},
        {QVariant(QStringLiteral("30s")), TimeLimit::never},
        {QVariant(30.0), TimeLimit::never},
        {QVariant(true), TimeLimit::never},
        {QVariant(qulonglong(18446744073709551586ULL)), TimeLimit::never}, // -30 if wrapped
    };
    for (const auto& c : cases) {
        auto defaults = std::make_shared<InMemoryUserDefaults>(
            QMap<QString, QVariant>{{timeLimitKey, c.stored}});
        // A temporary is enough, since the stored value is read during construction.
        EXPECT_EQ(AppPreferences(defaults).timeLimit(), c.limit)
            << c.stored.toString().toStdString();
    }
}

TEST(AppPreferences, ReadsTheQuitConfirmationOnlyFromABoolean) {
    struct Case {
        std::optional<QVariant> stored;
        bool confirms;
    };
    // Just a Boolean and the texts "true" and "false" are understood; the rest means the default,
    // true. The 0 row shows why QVariant::toBool() alone will not do: it would turn 0 into false
    // and switch the confirmation off.
    const Case cases[] = {
        {std::nullopt, true},
        {QVariant(false), false},
        {QVariant(true), true},
        {QVariant(QStringLiteral("false")), false}, // how a text file keeps a Boolean
        {QVariant(QStringLiteral("true")), true},
        {QVariant(QStringLiteral("no")), true},
        {QVariant(0), true},
    };
    for (const auto& c : cases) {
        QMap<QString, QVariant> values;
        // An absent key is a case of its own, so nothing is inserted for it.
        if (c.stored)
            values.insert(confirmKey, *c.stored);
        auto defaults = std::make_shared<InMemoryUserDefaults>(values);
        EXPECT_EQ(AppPreferences(defaults).confirmsQuitWhileConditioning(), c.confirms)
            << (c.stored ? c.stored->toString() : QStringLiteral("absent")).toStdString();
    }
}

TEST(AppPreferences, KeepsTheLastUsedProfileOnlyWhenItIsAUuidString) {
    struct Case {
        QVariant stored;
        std::optional<QUuid> id;
    };
    // Either case of letters is accepted, but not braces, which QUuid::fromString() by itself
    // would let through. The same characters as bytes instead of text are refused too.
    const Case cases[] = {
        {QVariant(profileText), profile},
        {QVariant(profileText.toLower()), profile},
        {QVariant(QStringLiteral("not a profile")), std::nullopt},
        {QVariant(QStringLiteral("{") + profileText + QStringLiteral("}")), std::nullopt},
        {QVariant(profileText.toUtf8()), std::nullopt},
        {QVariant(42), std::nullopt},
    };
    for (const auto& c : cases) {
        auto defaults = std::make_shared<InMemoryUserDefaults>(
            QMap<QString, QVariant>{{lastUsedKey, c.stored}});
        AppPreferences preferences(defaults);
        EXPECT_EQ(preferences.lastUsedProfileID(), c.id) << c.stored.toString().toStdString();
        // Construction has already repaired the store: the lower-case row now holds the upper-case
        // text, and an unusable value has lost its key.
        if (c.id)
            EXPECT_EQ(defaults->value(lastUsedKey), QVariant(profileText));
        else
            EXPECT_FALSE(defaults->contains(lastUsedKey)) << c.stored.toString().toStdString();
    }
}

TEST(AppPreferences, RemovesAStoredShortcutThatDoesNotDecode) {
    // The rows fail for different reasons: modifiers that are not enough, a missing field, bytes
    // that are not JSON, and finally JSON of the right shape stored as text where bytes are
    // required.
    const QVariant cases[] = {
        QVariant(QByteArray(R"({"keyCode":40,"modifiers":4})")), // Shift alone
        QVariant(QByteArray(R"({"keyCode":40})")), QVariant(QByteArray("garbage")),
        QVariant(QStringLiteral(R"({"keyCode":40,"modifiers":8})")), // text, not data
    };
    for (const auto& stored : cases) {
        auto defaults =
            std::make_shared<InMemoryUserDefaults>(QMap<QString, QVariant>{{shortcutKey, stored}});
        AppPreferences preferences(defaults);
        EXPECT_EQ(preferences.toggleShortcut(), std::nullopt) << stored.toString().toStdString();
        EXPECT_FALSE(defaults->contains(shortcutKey)) << stored.toString().toStdString();
    }
}

TEST(AppPreferences, AssignmentsWriteAlwaysAndNotifyOnlyRealChanges) {
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    AppPreferences preferences(defaults);
    Notifications notifications(preferences);
    // Drops the five writes made by construction, so that the log holds just the assignments.
    defaults->clearWrites();

    // The values they already have: written again, nobody told.
    preferences.setTimeLimit(TimeLimit::never);
    preferences.setConfirmsQuitWhileConditioning(true);
    preferences.setLastUsedProfileID(std::nullopt);
    preferences.setToggleShortcut(std::nullopt);
    EXPECT_EQ(notifications.total(), 0);
    // "Never" is stored as a number, 0, while the profile and the shortcut express "none" by
    // removing their keys.
    std::vector<Write> expected{{timeLimitKey, QVariant(qint64(0))},
                                {confirmKey, QVariant(true)},
                                {lastUsedKey, std::nullopt},
                                {shortcutKey, std::nullopt}};
    EXPECT_EQ(defaults->writes(), expected);

    defaults->clearWrites();
    preferences.setTimeLimit(TimeLimit::fifteenMinutes);
    preferences.setConfirmsQuitWhileConditioning(false);
    preferences.setLastUsedProfileID(profile);
    preferences.setToggleShortcut(shortcut(49, 10));
    EXPECT_EQ(notifications.timeLimit, 1);
    EXPECT_EQ(notifications.confirmsQuit, 1);
    EXPECT_EQ(notifications.lastUsedProfileID, 1);
    EXPECT_EQ(notifications.toggleShortcut, 1);
    expected = {{timeLimitKey, QVariant(qint64(900))},
                {confirmKey, QVariant(false)},
                {lastUsedKey, QVariant(profileText)},
                {shortcutKey, QVariant(QByteArray(R"({"keyCode":49,"modifiers":10})"))}};
    EXPECT_EQ(defaults->writes(), expected);
    // QVariant compares numbers across types, so the equality above would also accept an int 900.
    // The types are checked separately because the reader insists on them: a shortcut kept as
    // text, for one, would be thrown away at the next start.
    EXPECT_EQ(defaults->value(timeLimitKey).typeId(), QMetaType::LongLong);
    EXPECT_EQ(defaults->value(confirmKey).typeId(), QMetaType::Bool);
    EXPECT_EQ(defaults->value(shortcutKey).typeId(), QMetaType::QByteArray);
    EXPECT_EQ(preferences.timeLimit(), TimeLimit::fifteenMinutes);
    EXPECT_FALSE(preferences.confirmsQuitWhileConditioning());
    EXPECT_EQ(preferences.lastUsedProfileID(), profile);
    EXPECT_EQ(preferences.toggleShortcut(), shortcut(49, 10));

    // The same shortcut again is no change; another key or modifier is.
    preferences.setToggleShortcut(shortcut(49, 10));
    EXPECT_EQ(notifications.toggleShortcut, 1);
    preferences.setToggleShortcut(shortcut(49, 8));
    preferences.setToggleShortcut(shortcut(48, 8));
    // One earlier change plus two here: first the modifiers go from 10 to 8, then the key from 49
    // to 48. Assigning the equal shortcut before that added nothing.
    EXPECT_EQ(notifications.toggleShortcut, 3);

    // None removes the key.
    defaults->clearWrites();
    preferences.setLastUsedProfileID(std::nullopt);
    preferences.setToggleShortcut(std::nullopt);
    expected = {{lastUsedKey, std::nullopt}, {shortcutKey, std::nullopt}};
    EXPECT_EQ(defaults->writes(), expected);
    EXPECT_EQ(notifications.lastUsedProfileID, 2);
    EXPECT_EQ(notifications.toggleShortcut, 4);
    // Clearing the other two preferences must not take the time limit with them.
    EXPECT_TRUE(defaults->values().contains(timeLimitKey));
    EXPECT_FALSE(defaults->contains(lastUsedKey));
    EXPECT_FALSE(defaults->contains(shortcutKey));
}

TEST(AppPreferences, ReassigningAnUnusableTimeLimitRewritesItsKey) {
    auto defaults =
        std::make_shared<InMemoryUserDefaults>(QMap<QString, QVariant>{{timeLimitKey, 45}});
    AppPreferences preferences(defaults);
    Notifications notifications(preferences);
    // The stored 45 was read as "never", so this assignment changes no value and sends no signal.
    // It must still write: a setter that skipped equal values would leave the 45 in the store for
    // good.
    preferences.setTimeLimit(TimeLimit::never);
    EXPECT_EQ(notifications.timeLimit, 0);
    EXPECT_EQ(defaults->value(timeLimitKey), QVariant(qint64(0)));
}

TEST(AppPreferences, PreferencesAreNotifyingProperties) {
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    AppPreferences preferences(defaults);
    Notifications notifications(preferences);
    const QMetaObject* meta = preferences.metaObject();
    for (const char* name :
         {"confirmsQuitWhileConditioning", "lastUsedProfileID", "timeLimit", "toggleShortcut"}) {
        // For an unknown name indexOfProperty() gives -1, and the property at -1 is invalid, so a
        // misspelt or missing property stops at the next line.
        const QMetaProperty property = meta->property(meta->indexOfProperty(name));
        ASSERT_TRUE(property.isValid()) << name;
        EXPECT_TRUE(property.hasNotifySignal()) << name;
        EXPECT_TRUE(property.isWritable()) << name;
    }
    // setProperty() returns true only for a declared property that accepted the value. An
    // undeclared name would become a dynamic property and return false.
    EXPECT_TRUE(preferences.setProperty("timeLimit", QVariant::fromValue(TimeLimit::oneHour)));
    EXPECT_EQ(preferences.timeLimit(), TimeLimit::oneHour);
    EXPECT_EQ(preferences.property("timeLimit").value<TimeLimit>(), TimeLimit::oneHour);
    // Setting by name goes through the same setter, so one change sends one signal.
    EXPECT_EQ(notifications.timeLimit, 1);
}
