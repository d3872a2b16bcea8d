/*
 * Checks the rules a ProfileLibrary keeps while its custom profiles are added, edited, copied,
 * removed, imported, switched on or off and stored as JSON. The built-in profiles come first and
 * cannot be edited, names are unique in a comparison that ignores case and accents, and at least
 * one profile stays enabled. Changes return either a result or a ProfileLibraryError, and tests
 * compare the library with a copy taken before to show that a refused change leaves it as it was.
 * Where new ids matter, a SequentialUuidSource hands them out in a known order, so ids tell how
 * many were taken.
 */
#include "NimbrelCore/Profiles/BuiltInProfiles.h"
#include "NimbrelCore/Profiles/ProfileLibrary.h"
#include "NimbrelCore/Support/Text.h"
#include "tests/Profiles/ProfileTestSupport.h"

#include <QJsonDocument>

using namespace nimbrel;
using test::SequentialUuidSource;

namespace {

// Pads the number with zeros to the twelve digits of the last group, so customId(2) ends in
// 000000000002 and ids sort in the order of their numbers.
QUuid customId(int number) {
    return QUuid::fromString(
        QStringLiteral("AAAAAAAA-0000-4000-8000-%1").arg(number, 12, 10, QLatin1Char('0')));
}

Profile custom(int number, const QString& name) {
    Profile profile;
    profile.id = customId(number);
    profile.name = name;
    // Gives each number its own delay, for example 30 ms for 3, so a test can tell whether the
    // conditions stayed with their profile.
    profile.downlink.delayMilliseconds = 10 * number;
    return profile;
}

// Custom profiles "A", "B", "C".
ProfileLibrary threeProfiles() {
    return ProfileLibrary({custom(1, u"A"_qs), custom(2, u"B"_qs), custom(3, u"C"_qs)});
}

QUuid builtInId(std::size_t index) {
    return BuiltInProfiles::all().at(index).id;
}

// Covers built-in and custom profiles. Being a set, it holds an id that several profiles share
// only once.
QSet<QUuid> allIds(const ProfileLibrary& library) {
    QSet<QUuid> ids;
    for (const auto& profile : library.profiles())
        ids.insert(profile.id);
    return ids;
}

std::vector<QString> namesOf(const std::vector<Profile>& profiles) {
    std::vector<QString> names;
    for (const auto& profile : profiles)
        names.push_back(profile.name);
    return names;
}

// Builds the whole expected issue. Pass the name as the issue quotes it, which is trimmed but
// otherwise as typed.
ValidationIssue duplicateName(const QString& name) {
    return {ProfileField::name(),
            u"A profile named \u201C"_qs + name + u"\u201D already exists."_qs};
}

} // namespace

TEST(ProfileLibrary, BuiltInProfilesComeFirst) {
    const ProfileLibrary library = threeProfiles();
    const auto profiles = library.profiles();
    // Nine built-in profiles and the three custom ones.
    ASSERT_EQ(profiles.size(), 12u);
    EXPECT_EQ(profiles.front(), BuiltInProfiles::all().front());
    EXPECT_EQ(profiles.back().name, u"C"_qs);
    EXPECT_EQ(library.profile(customId(2))->name, u"B"_qs);
    EXPECT_EQ(library.profile(builtInId(2))->name, u"3G"_qs);
    EXPECT_EQ(library.profile(customId(9)), std::nullopt);
    // An id counts as enabled unless it is in the disabled set, so this holds for an unknown id
    // too and says nothing about whether the profile exists.
    EXPECT_TRUE(library.isEnabled(customId(9)));
}

TEST(ProfileLibrary, KeepsOnlyDisabledIdsOfExistingProfilesAndOneEnabled) {
    // The constructor drops customId(9), which belongs to no profile, and keeps the built-in id.
    const ProfileLibrary unknown(threeProfiles().customProfiles(), {customId(9), builtInId(1)});
    EXPECT_EQ(unknown.disabledProfileIDs(), QSet<QUuid>{builtInId(1)});

    // With everything disabled, the constructor takes the first built-in profile out of the set,
    // so a library never starts with nothing enabled.
    const ProfileLibrary allDisabled(threeProfiles().customProfiles(), allIds(threeProfiles()));
    QSet<QUuid> expected = allIds(threeProfiles());
    expected.remove(builtInId(0));
    EXPECT_EQ(allDisabled.disabledProfileIDs(), expected);
    EXPECT_EQ(namesOf(allDisabled.enabledProfiles()),
              std::vector<QString>{BuiltInProfiles::all().front().name});

    // Custom profiles sharing an id do not hide that every profile is disabled.
    const ProfileLibrary twins({custom(1, u"A"_qs), custom(1, u"B"_qs)}, allIds(threeProfiles()));
    EXPECT_TRUE(twins.isEnabled(builtInId(0)));
}

TEST(ProfileLibrary, AddTrimsTheNameAndAppends) {
    ProfileLibrary library = threeProfiles();
    SequentialUuidSource uuids;
    // The id is not in use, so the profile keeps it and nothing is taken from the source. That is
    // why the next add below receives the first id of the sequence.
    const auto added = library.add(custom(4, u"  Office \n"_qs), uuids);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->name, u"Office"_qs);
    EXPECT_EQ(added->id, customId(4));
    EXPECT_EQ(library.customProfiles().back(), *added);

    // A stored custom id gets a new one.
    const auto again = library.add(custom(1, u"Other"_qs), uuids);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, SequentialUuidSource::uuid(1));
    EXPECT_EQ(library.customProfiles().back().id, SequentialUuidSource::uuid(1));
    // The stored profile with the same id is neither replaced nor renamed.
    EXPECT_EQ(library.profile(customId(1))->name, u"A"_qs);
}

// The comparison ignores case, accents, surrounding spaces and character width, and it includes
// the built-in names. The issue still quotes the name as typed, apart from the trimming.
TEST(ProfileLibrary, RefusesNamesTakenInTheForgivingComparison) {
    ProfileLibrary library({custom(1, u"Café"_qs)});
    struct Case {
        QString name;
        QString quoted; // as the issue quotes it
    };
    // The fourth name spells the accent as a separate combining character, the fifth uses
    // full-width letters. Both compare equal to the stored name.
    const Case cases[] = {
        {u"CAFÉ"_qs, u"CAFÉ"_qs},
        {u"  café  "_qs, u"café"_qs},
        {u"Cafe"_qs, u"Cafe"_qs},
        {u"Cafe\u0301"_qs, u"Cafe\u0301"_qs},
        {u"\uFF23\uFF41\uFF46\uFF45"_qs, u"\uFF23\uFF41\uFF46\uFF45"_qs},
        {u"lte"_qs, u"lte"_qs},                              // a built-in name
        {u" wi-fi (congested)"_qs, u"wi-fi (congested)"_qs}, // another one
    };
    const ProfileLibrary before = library;
    for (const auto& c : cases) {
        const auto added = library.add(custom(2, c.name));
        ASSERT_FALSE(added) << c.name.toStdString();
        EXPECT_EQ(added.error(), ProfileLibraryError::invalid({duplicateName(c.quoted)}));
        EXPECT_EQ(library, before);
    }
    // A number at the end makes the name different, which is what the automatic numbering of
    // copies and imports relies on.
    EXPECT_TRUE(library.add(custom(2, u"Café 2"_qs)));
}

TEST(ProfileLibrary, DuplicateNameIssueOnlyWithoutAnotherNameIssue) {
    ProfileLibrary library = threeProfiles();
    // A blank name has its own issue, so no duplicate issue may join it. The bad delay shows that
    // other issues are still reported.
    Profile empty = custom(4, u"  "_qs);
    empty.downlink.delayMilliseconds = -1;
    const auto issues = library.issues(empty);
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(issues[0],
              (ValidationIssue{ProfileField::name(), u"Enter a name for the profile."_qs}));
    EXPECT_TRUE(issues[1].field == ProfileField::delay(LinkDirection::downlink));

    // This name passes the basic checks but equals "A" without case. The duplicate issue comes
    // after the validation issues, so the delay is first although the name usually leads.
    Profile taken = custom(4, u"a"_qs);
    taken.downlink.delayMilliseconds = -1;
    const auto takenIssues = library.issues(taken);
    ASSERT_EQ(takenIssues.size(), 2u);
    EXPECT_TRUE(takenIssues[0].field == ProfileField::delay(LinkDirection::downlink));
    EXPECT_EQ(takenIssues[1], duplicateName(u"a"_qs));

    EXPECT_TRUE(library.isNameTaken(u" b "));
    // The id given is left out of the comparison, so a profile does not clash with its own name.
    // Only that profile is exempt: below, 3g still meets a built-in name.
    EXPECT_FALSE(library.isNameTaken(u"b", customId(2)));
    EXPECT_TRUE(library.isNameTaken(u"3g", customId(2)));
}

// Built-in profiles refuse edits, renaming and removal with one error, unknown ids with another.
// Duplicating and switching are tested with unknown ids only, because both are allowed for
// built-in profiles.
TEST(ProfileLibrary, RefusesChangesToBuiltInAndUnknownProfiles) {
    ProfileLibrary library = threeProfiles();
    const ProfileLibrary before = library;
    Profile builtIn = BuiltInProfiles::all().at(3);
    builtIn.name = u"Mine"_qs;
    const auto readOnly = ProfileLibraryError::builtInIsReadOnly();
    const auto notFound = ProfileLibraryError::notFound();

    EXPECT_EQ(library.add(builtIn).error(), readOnly);
    EXPECT_EQ(library.update(builtIn).error(), readOnly);
    EXPECT_EQ(library.rename(builtIn.id, u"Mine"_qs).error(), readOnly);
    EXPECT_EQ(library.remove(builtIn.id).error(), readOnly);
    EXPECT_EQ(library.update(custom(9, u"Nine"_qs)).error(), notFound);
    EXPECT_EQ(library.rename(customId(9), u"Nine"_qs).error(), notFound);
    EXPECT_EQ(library.remove(customId(9)).error(), notFound);
    EXPECT_EQ(library.duplicate(customId(9)).error(), notFound);
    EXPECT_EQ(library.setEnabled(false, customId(9)).error(), notFound);
    // Fails even though isEnabled() is true for this id: the profile is looked up before the check
    // whether anything would change.
    EXPECT_EQ(library.setEnabled(true, customId(9)).error(), notFound);
    EXPECT_EQ(library, before);
}

TEST(ProfileLibrary, UpdateReplacesInPlace) {
    ProfileLibrary library = threeProfiles();
    Profile changed = custom(2, u" b "_qs); // only the case changes: not a duplicate of itself
    changed.uplink.packetLossPercent = 3;
    ASSERT_TRUE(library.update(changed));
    // The library stores the trimmed name, so the expected profile is adjusted before the
    // comparison. Index 1 shows that it kept its place.
    changed.name = u"b"_qs;
    EXPECT_EQ(library.customProfiles().at(1), changed);

    const ProfileLibrary before = library;
    Profile clash = custom(2, u"C"_qs);
    EXPECT_EQ(library.update(clash).error(),
              ProfileLibraryError::invalid({duplicateName(u"C"_qs)}));
    Profile invalid = custom(2, u"B"_qs);
    // One more than the longest delay allowed, 10,000 ms. The name is fine, so the refusal comes
    // from the conditions alone.
    invalid.uplink.delayMilliseconds = 10'001;
    const auto refused = library.update(invalid);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is<ProfileLibraryError::Invalid>());
    EXPECT_EQ(library, before);
}

TEST(ProfileLibrary, RenameTrimsAndChecksTheName) {
    ProfileLibrary library = threeProfiles();
    ASSERT_TRUE(library.rename(customId(3), u"  Renamed\t"_qs));
    EXPECT_EQ(library.customProfiles().at(2).name, u"Renamed"_qs);
    // Renaming touches only the name: custom(3) still has its 30 ms.
    EXPECT_EQ(library.customProfiles().at(2).downlink.delayMilliseconds, 30);
    EXPECT_EQ(library.rename(customId(3), u"a"_qs).error(),
              ProfileLibraryError::invalid({duplicateName(u"a"_qs)}));
    EXPECT_EQ(library.rename(customId(3), u""_qs).error(),
              ProfileLibraryError::invalid(
                  {{ProfileField::name(), u"Enter a name for the profile."_qs}}));
    // Neither refused name replaced the one set before.
    EXPECT_EQ(library.customProfiles().at(2).name, u"Renamed"_qs);
}

// The copy of a custom profile goes directly behind its source. The second copy of B therefore
// stands before the first, which moves back by one. A copy of a built-in profile has no place
// among the custom ones and goes to the end.
TEST(ProfileLibrary, DuplicatePlacesTheCopyAndNumbersItsName) {
    ProfileLibrary library = threeProfiles();
    SequentialUuidSource uuids;
    const auto first = library.duplicate(customId(2), uuids);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name, u"B Copy"_qs);
    EXPECT_EQ(first->id, SequentialUuidSource::uuid(1));
    EXPECT_EQ(first->downlink, custom(2, u"B"_qs).downlink);
    const auto second = library.duplicate(customId(2), uuids);
    ASSERT_TRUE(second);
    // "B Copy" is taken by now, so numbering starts at 2.
    EXPECT_EQ(second->name, u"B Copy 2"_qs);
    EXPECT_EQ(namesOf(library.customProfiles()),
              (std::vector<QString>{u"A"_qs, u"B"_qs, u"B Copy 2"_qs, u"B Copy"_qs, u"C"_qs}));

    const auto builtIn = library.duplicate(builtInId(1), uuids);
    ASSERT_TRUE(builtIn);
    EXPECT_EQ(builtIn->name, u"LTE Copy"_qs);
    EXPECT_EQ(library.customProfiles().back(), *builtIn);
    // The copy has a new id, so it can be edited although its source cannot.
    EXPECT_FALSE(builtIn->isBuiltIn());
    EXPECT_TRUE(library.isEnabled(builtIn->id));
}

TEST(ProfileLibrary, FindsEveryProfileByItsIdAfterEveryChange) {
    // Each profile is found where it is, and an id that several profiles share (a damaged file)
    // finds the first of them.
    ProfileLibrary library({custom(1, u"A"_qs), custom(2, u"B"_qs), custom(1, u"A twin"_qs)});
    SequentialUuidSource uuids;
    // Captures the library by reference and so sees its state after each change. An id seen before
    // is skipped, because a lookup gives the first profile with that id and would not match a
    // later twin.
    const auto expectAllFound = [&library](const char* after) {
        SCOPED_TRACE(after);
        QSet<QUuid> seen;
        for (const Profile& profile : library.customProfiles()) {
            if (seen.contains(profile.id))
                continue;
            seen.insert(profile.id);
            EXPECT_EQ(library.profile(profile.id), profile);
        }
        EXPECT_EQ(library.profile(customId(99)), std::nullopt);
    };
    expectAllFound("loading");
    EXPECT_EQ(library.profile(customId(1))->name, u"A"_qs);

    // The copy goes to index 1 and moves the profiles behind it. Any stored positions have to
    // follow, or the lookups for these would give the wrong profile.
    ASSERT_TRUE(library.duplicate(customId(1), uuids)); // inserted in the middle
    expectAllFound("duplicating");
    ASSERT_TRUE(library.remove(customId(2)));
    expectAllFound("removing");
    ASSERT_TRUE(library.add(custom(5, u"E"_qs), uuids));
    expectAllFound("adding");
    ASSERT_EQ(library.importProfiles({custom(6, u"F"_qs), custom(7, u"G"_qs)}, uuids).size(), 2u);
    expectAllFound("importing");
    ASSERT_TRUE(library.remove(customId(1))); // the first twin goes; the other is found now
    expectAllFound("removing a twin");
    EXPECT_EQ(library.profile(customId(1))->name, u"A twin"_qs);
    Profile renamed = custom(5, u"E2"_qs);
    ASSERT_TRUE(library.update(renamed));
    EXPECT_EQ(library.profile(customId(5))->name, u"E2"_qs);
    // Three at first, plus the copy, minus B, plus E, plus two imported, minus the first twin:
    // five. The update adds none.
    EXPECT_EQ(library.customProfiles().size(), 5u);
}

TEST(ProfileLibrary, UniqueNamesKeepSixtyCharactersBeforeTheNumber) {
    ProfileLibrary library;
    SequentialUuidSource uuids;
    const QString longName = QString(64, u'n');
    const QString sixty = QString(60, u'n');
    // The name is cut to 60 characters even when it needs no number, so the first import is
    // already shortened. The next ones become 60 + 2 = 62 characters long.
    Profile profile = custom(1, longName);
    const auto added = library.importProfiles({profile, profile, profile}, uuids);
    EXPECT_EQ(namesOf(added), (std::vector<QString>{sixty, sixty + u" 2"_qs, sixty + u" 3"_qs}));

    // A copy of a 64-character name loses " Copy" to the cut, then gets a number.
    ProfileLibrary copies({custom(1, longName)});
    // " Copy" makes 69 characters, of which 60 remain. That differs from the 64-character source,
    // so the first copy needs no number and the second gets one.
    EXPECT_EQ(copies.duplicate(customId(1))->name, sixty);
    EXPECT_EQ(copies.duplicate(customId(1))->name, sixty + u" 2"_qs);
}

TEST(ProfileLibrary, RemoveDropsTheProfileAndItsDisabledId) {
    ProfileLibrary library(threeProfiles().customProfiles(), {customId(2), builtInId(4)});
    ASSERT_TRUE(library.remove(customId(2)));
    EXPECT_EQ(namesOf(library.customProfiles()), (std::vector<QString>{u"A"_qs, u"C"_qs}));
    // The id leaves the disabled set together with its profile, while the built-in one stays
    // disabled.
    EXPECT_EQ(library.disabledProfileIDs(), QSet<QUuid>{builtInId(4)});

    // Removing the only enabled profile enables the first built-in one.
    QSet<QUuid> allButOne = allIds(threeProfiles());
    allButOne.remove(customId(3));
    ProfileLibrary lastEnabled(threeProfiles().customProfiles(), allButOne);
    // What is left after this is disabled throughout, so the library enables the first built-in
    // profile just as it does when it is constructed.
    ASSERT_TRUE(lastEnabled.remove(customId(3)));
    EXPECT_EQ(namesOf(lastEnabled.enabledProfiles()),
              std::vector<QString>{BuiltInProfiles::all().front().name});
}

// Starts with a single enabled profile, A. canDisable() is true only for an existing, enabled
// profile that is not the last one.
TEST(ProfileLibrary, KeepsAtLeastOneProfileEnabled) {
    QSet<QUuid> allButOne = allIds(threeProfiles());
    allButOne.remove(customId(1));
    ProfileLibrary library(threeProfiles().customProfiles(), allButOne);
    EXPECT_FALSE(library.canDisable(customId(1)));
    EXPECT_FALSE(library.canDisable(customId(2))); // already disabled
    EXPECT_FALSE(library.canDisable(customId(9))); // unknown

    const ProfileLibrary before = library;
    EXPECT_EQ(library.setEnabled(false, customId(1)).error(),
              ProfileLibraryError::lastEnabledProfile());
    // A request that changes nothing succeeds, so it must be recognized before the rule about the
    // last enabled profile is applied.
    EXPECT_TRUE(library.setEnabled(false, customId(2))); // already disabled: nothing happens
    EXPECT_TRUE(library.setEnabled(true, customId(1)));  // already enabled: nothing happens
    EXPECT_EQ(library, before);

    // With a second profile enabled, A is no longer the last one and can be switched off.
    ASSERT_TRUE(library.setEnabled(true, builtInId(8)));
    EXPECT_TRUE(library.canDisable(customId(1)));
    ASSERT_TRUE(library.setEnabled(false, customId(1)));
    EXPECT_EQ(namesOf(library.enabledProfiles()),
              std::vector<QString>{BuiltInProfiles::all().at(8).name});

    // Profiles that share an id (as a damaged file can hold them) are switched off together,
    // so they count as one: disabling them would leave nothing enabled.
    const struct {
        // In the second case the custom profile is a copy of the first built-in one, so the shared
        // id spans both groups.
        const char* name;
        std::vector<Profile> customProfiles;
        QUuid lastEnabled;
    } twins[] = {
        {"two custom profiles", {custom(1, u"A"_qs), custom(1, u"B"_qs)}, customId(1)},
        {"a custom profile with a built-in id", {BuiltInProfiles::all().at(0)}, builtInId(0)},
    };
    for (const auto& c : twins) {
        SCOPED_TRACE(c.name);
        QSet<QUuid> allButTwins = allIds(ProfileLibrary(c.customProfiles));
        allButTwins.remove(c.lastEnabled);
        ProfileLibrary twinned(c.customProfiles, allButTwins);
        // Two profiles are enabled, but through one id. Counting enabled profiles would allow
        // switching it off and leave none, so the rule has to look at ids.
        ASSERT_EQ(twinned.enabledProfiles().size(), 2u);
        EXPECT_FALSE(twinned.canDisable(c.lastEnabled));
        EXPECT_EQ(twinned.setEnabled(false, c.lastEnabled),
                  std::unexpected(ProfileLibraryError::lastEnabledProfile()));
        EXPECT_TRUE(twinned.isEnabled(c.lastEnabled));
    }
}

// Import never fails as a whole: a profile with issues is skipped, and the result lists just those
// that were added, with their final names and ids.
TEST(ProfileLibrary, ImportAddsValidProfilesUnderNewIdsAndUniqueNames) {
    ProfileLibrary library = threeProfiles();
    SequentialUuidSource uuids;
    Profile loopback = custom(5, u"Local"_qs);
    loopback.destinations.networks = {*IPNetwork::parse(u"127.0.0.1")};
    Profile slow = custom(1, u"Slow"_qs); // a stored id is never kept
    // Each name is checked against those added before it, so the second Slow becomes Slow 2. " a "
    // is trimmed and clashes with A. The loopback destination and the empty name are refused.
    const auto added = library.importProfiles(
        {slow, slow, loopback, custom(6, u" a "_qs), custom(7, u""_qs)}, uuids);
    EXPECT_EQ(namesOf(added), (std::vector<QString>{u"Slow"_qs, u"Slow 2"_qs, u"a 2"_qs}));
    // Every imported profile took a new id, the skipped ones too.
    EXPECT_EQ(added.at(0).id, SequentialUuidSource::uuid(1));
    EXPECT_EQ(added.at(1).id, SequentialUuidSource::uuid(2));
    // The skipped loopback profile used up the third id, so this one has the fourth.
    EXPECT_EQ(added.at(2).id, SequentialUuidSource::uuid(4));
    EXPECT_EQ(added.at(0).downlink, slow.downlink);
    EXPECT_EQ(library.customProfiles().size(), 6u);
    EXPECT_EQ(library.customProfiles().back(), added.back());
    EXPECT_TRUE(library.importProfiles({}, uuids).empty());
}

TEST(ProfileLibrary, MakesANewUnconditionedProfileWithAFreeName) {
    ProfileLibrary library;
    SequentialUuidSource uuids;
    const Profile first = library.makeNewProfile(uuids);
    // The id comes from the source and the name is not numbered yet. Both directions are
    // unconditioned, and the filter matches everything.
    EXPECT_EQ(first,
              (Profile{SequentialUuidSource::uuid(1), u"New Profile"_qs, QString(),
                       DirectionConditions::unconditioned(), DirectionConditions::unconditioned(),
                       false, TrafficScope::ipv4AndIPv6, DestinationFilter::everything()}));
    EXPECT_TRUE(library.customProfiles().empty()); // making one does not add it
    ASSERT_TRUE(library.add(first));
    // The name is taken only once the profile has been added, so a second call before that would
    // give "New Profile" again.
    EXPECT_EQ(library.makeNewProfile(uuids).name, u"New Profile 2"_qs);
}

TEST(ProfileLibrary, EncodesDisabledIdsSortedAndOnlyWhenThereAreSome) {
    const ProfileLibrary plain({custom(1, u"A"_qs)});
    const auto bytes = encodeJson(plain);
    ASSERT_TRUE(bytes);
    const QJsonObject object = QJsonDocument::fromJson(*bytes).object();
    // The member for disabled ids is left out when the set is empty, so the only key is the one
    // for the profiles.
    EXPECT_EQ(object.keys(), QStringList{u"customProfiles"_qs});
    EXPECT_EQ(object.value(u"customProfiles").toArray().size(), 1);

    // This id belongs to no profile, so the constructor drops it and it is missing from the list
    // below.
    const QUuid lowerCaseSorted = QUuid::fromString(u"0aaaaaaa-0000-4000-8000-000000000000");
    const ProfileLibrary disabled({custom(1, u"A"_qs), custom(2, u"B"_qs)},
                                  {customId(2), builtInId(0), lowerCaseSorted, customId(1)});
    const QJsonObject withIds = QJsonDocument::fromJson(*encodeJson(disabled)).object();
    QStringList ids;
    for (const auto& id : withIds.value(u"disabledProfileIDs").toArray())
        ids.append(id.toString());
    // A set has no fixed order, so the ids are sorted when written, in upper case. The same
    // library thus gives the same list each time.
    EXPECT_EQ(ids, (QStringList{u"6B1D2C10-0001-4C5A-9E00-4E494D425245"_qs,
                                u"AAAAAAAA-0000-4000-8000-000000000001"_qs,
                                u"AAAAAAAA-0000-4000-8000-000000000002"_qs}));
    // The round trip keeps both the profiles and the disabled ids.
    EXPECT_EQ(decodeJson<ProfileLibrary>(*encodeJson(disabled)), disabled);
}

TEST(ProfileLibrary, DecodingNormalizesTheDisabledIds) {
    // Bandwidth, traffic scope and destinations are absent, and the profile is still expected to
    // decode, so these members are optional.
    const QByteArray profileJson =
        R"({"id":"AAAAAAAA-0000-4000-8000-000000000001","name":"A","notes":"",)"
        R"("downlink":{"delayMilliseconds":0,"packetLossPercent":0},)"
        R"("uplink":{"delayMilliseconds":0,"packetLossPercent":0},"shapesLocalTraffic":false})";
    struct Case {
        // Raw JSON that begins with its own comma, as it is pasted behind the profile list.
        QByteArray disabled; // the member, or empty for none
        QSet<QUuid> expected;
    };
    QSet<QUuid> everyId = BuiltInProfiles::ids();
    everyId.insert(customId(1));
    // Joins the ids by hand into a JSON list: a comma goes before each one but the first.
    QByteArray everyIdJson;
    for (const auto& id : everyId)
        everyIdJson +=
            (everyIdJson.isEmpty() ? "" : ",") + ("\"" + text::uuidString(id) + "\"").toUtf8();
    QSet<QUuid> allButFirst = everyId;
    allButFirst.remove(builtInId(0));
    // A missing member and null both mean that nothing is disabled. Ids are compared without case,
    // so the two spellings of the first id become one, and the unknown third id is dropped. With
    // every id listed, the first built-in profile is enabled again.
    const Case cases[] = {
        {"", {}},
        {R"(,"disabledProfileIDs":null)", {}},
        {R"(,"disabledProfileIDs":["aaaaaaaa-0000-4000-8000-000000000001",)"
         R"("AAAAAAAA-0000-4000-8000-000000000001","BBBBBBBB-0000-4000-8000-000000000001"])",
         {customId(1)}},
        {",\"disabledProfileIDs\":[" + everyIdJson + "]", allButFirst},
    };
    for (const auto& c : cases) {
        const auto library = decodeJson<ProfileLibrary>("{\"customProfiles\":[" + profileJson +
                                                        "]" + c.disabled + "}");
        ASSERT_TRUE(library) << c.disabled.toStdString();
        EXPECT_EQ(library->customProfiles().size(), 1u);
        EXPECT_EQ(library->disabledProfileIDs(), c.expected) << c.disabled.toStdString();
    }

    // The list of profiles is required, even when the other member is present.
    EXPECT_FALSE(decodeJson<ProfileLibrary>(QByteArray(R"({"disabledProfileIDs":[]})")));
    // A text that is no UUID fails the whole decoding, while a well-formed but unknown id is only
    // dropped.
    EXPECT_FALSE(decodeJson<ProfileLibrary>(
        QByteArray(R"({"customProfiles":[],"disabledProfileIDs":["not a uuid"]})")));
    // One profile that cannot be decoded fails the library too; it is not skipped as in an import.
    EXPECT_FALSE(decodeJson<ProfileLibrary>(QByteArray(R"({"customProfiles":[{"id":1}]})")));
}
