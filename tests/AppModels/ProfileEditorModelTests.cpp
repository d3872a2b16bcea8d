/*
 * Runs ProfileEditorModel on top of a ProfilesController with a file in the test directory and a
 * ConditioningController over a fake engine. An engine request stays waiting until the test
 * replies to it or fails it. The asynchronous tests therefore start a task, look at what has
 * happened so far, answer `engine.last()` and look again. Library effects are checked in the
 * controller, and in some tests also in the file, which `storedLibrary` reads afresh. Only
 * `activate` makes a profile the active one, so a test that never calls it expects no engine
 * traffic from its edits.
 */
#include "NimbrelCore/AppModels/ProfileEditorModel.h"

#include "NimbrelCore/Profiles/BuiltInProfiles.h"
#include "Platform/Log.h"

#include "tests/AppModels/AppModelsTestSupport.h"
#include "tests/Profiles/ProfileTestSupport.h"
#include "tests/support/ManualContinuousClock.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QMetaProperty>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

using Call = test::FakeEngine::Call;
using Change = ProfileEditorModel::Change;

const QLocale english(QLocale::English, QLocale::UnitedStates);
// The wall clock stands still at this instant, so an expiry of `start` plus 60 seconds has exactly
// 60 seconds left for the whole test.
const Date start{800'000'000};

using test::custom;

// Later checks compare whole profiles with these constants, so a test that changes a profile works
// on a copy. They have no downlink bandwidth limit and their names differ, which the undo and name
// tests rely on.
const Profile first = custom(1, u"First"_qs);
const Profile second = custom(2, u"Second"_qs);
const Profile third = custom(3, u"Third"_qs);
const QUuid unknownID = QUuid::fromString(u"DDDDDDDD-0000-4000-8000-000000000000"_qs);

const Profile& builtIn(std::size_t index) {
    return BuiltInProfiles::all().at(index);
}

// Kept apart from the file path because the write failure test replaces this folder with a plain
// file.
QString profilesFolder() {
    return test::testDirectory() + u"/Nimbrel"_qs;
}

// The fixture's controller and `storedLibrary` must open the same path, or the comparison of file
// and memory would say nothing.
QString profilesFile() {
    return profilesFolder() + u"/Profiles.json"_qs;
}

// The texts are formatted with a fixed locale, while the model formats its own fresh drafts with
// the default `QLocale()`. Expectations about drafts made by the model therefore build them with
// `QLocale()` instead.
ProfileDraft draftOf(const Profile& profile) {
    return ProfileDraft(profile, english);
}

// Starts `task` and tells whether it has ended.
std::shared_ptr<bool> started(QCoro::Task<>&& task) {
    // The callback holds its own reference to the flag, so a caller may drop the returned pointer
    // while the task still waits. A task that finishes without waiting has already set the flag
    // when this returns; otherwise it turns true during the engine's reply.
    auto ended = std::make_shared<bool>(false);
    task.then([ended] { *ended = true; });
    return ended;
}

// Counts the emissions of the model's signals.
struct Notifications {
    explicit Notifications(ProfileEditorModel& model) {
        count(model, &ProfileEditorModel::selectionChanged, selection);
        count(model, &ProfileEditorModel::draftsChanged, drafts);
        count(model, &ProfileEditorModel::profilesChanged, profiles);
        count(model, &ProfileEditorModel::selectedProfileChanged, selectedProfile);
        count(model, &ProfileEditorModel::conditioningStateChanged, conditioningState);
        count(model, &ProfileEditorModel::saveErrorChanged, saveError);
    }
    template <typename Signal> void count(ProfileEditorModel& model, Signal signal, int& counter) {
        // The lambda keeps a reference to a member of this struct, so the struct must stay where
        // it is. The QObject member rules out copying it, and passing `context` as receiver cuts
        // the connections when it is destroyed.
        QObject::connect(&model, signal, &context, [&counter] { ++counter; });
    }

    int selection = 0;
    int drafts = 0;
    int profiles = 0;
    int selectedProfile = 0;
    int conditioningState = 0;
    int saveError = 0;
    QObject context; // ends the connections together with the counters
};

// Members are declared in order of dependence: the controllers take the engine, clocks and id
// source, and the model takes both controllers. Destruction runs the other way, so nothing
// outlives what it refers to. The constructor body adds the three profiles after the model exists,
// so the signals this causes are over before a test creates its Notifications and the counters
// start from zero.
class ProfileEditorModelTests : public ::testing::Test {
protected:
    // EXPECT is used because the ASSERT macros contain a return statement that a constructor does
    // not allow.
    ProfileEditorModelTests() {
        for (const Profile& profile : {first, second, third})
            EXPECT_TRUE(profiles.add(profile).has_value());
    }

    // Ends every request the test left waiting, so that no coroutine outlives the test.
    ~ProfileEditorModelTests() override {
        // Failing a request resumes the coroutine behind it, which may send another one. The loop
        // goes by index and reads the size again on each round, so such a late request is answered
        // too. This runs in the destructor body, while the model and controllers are still alive
        // for the resumed code.
        for (std::size_t i = 0; i < engine.requests.size(); ++i) {
            if (!engine.requests[i].isAnswered())
                engine.requests[i].fail(HelperClientError::timedOut());
        }
    }

    // Publishes `profile` as the active one, with a time limit ending at `expiresAt`.
    void activate(const Profile& profile, std::optional<Date> expiresAt = std::nullopt) {
        // The refresh puts a status request into the engine, and the reply to that request carries
        // the wanted state. No apply call is involved, so tests can count `Call::apply` without
        // subtracting this step. The final ASSERT leaves only this helper; the calling test goes
        // on.
        conditioning.refresh();
        engine.last().reply(EngineStatus(
            EngineState::active(ConditioningConfiguration(profile, std::nullopt), u"eth0"_qs),
            std::nullopt, expiresAt));
        ASSERT_EQ(conditioning.activeProfileID(), profile.id);
    }

    // What the profiles file holds now.
    ProfileLibrary storedLibrary() const {
        // A new store is opened on every call, so a change that reached only the controller's
        // memory shows up as a difference. After a failed load an empty library is returned, since
        // a function with a return value cannot use ASSERT.
        auto loaded = ProfileStore(profilesFile()).load();
        EXPECT_TRUE(loaded.has_value());
        return loaded ? loaded->library : ProfileLibrary();
    }

    test::FakeEngine engine;
    std::shared_ptr<test::ManualContinuousClock> continuousClock =
        std::make_shared<test::ManualContinuousClock>();
    test::FixedClock wallClock{start};
    ConditioningController conditioning{engine, continuousClock, wallClock};
    test::SequentialUuidSource uuids;
    ProfilesController profiles{ProfileStore(profilesFile()), uuids};
    ProfileEditorModel model{profiles, conditioning};
};

// ---- construction, lists and tests

TEST_F(ProfileEditorModelTests, SelectsTheActiveProfileElseTheFirstBuiltIn) {
    EXPECT_EQ(model.selection(), builtIn(0).id);
    EXPECT_TRUE(model.drafts().isEmpty());

    // The fixture's model was built while nothing was active and fell back to the first built-in
    // profile. Seeing the other choice takes a second model, built after the activation.
    activate(second);
    ProfileEditorModel withActive(profiles, conditioning);
    EXPECT_EQ(withActive.selection(), second.id);
}

TEST_F(ProfileEditorModelTests, ListsBuiltInAndCustomProfilesApart) {
    // Disabling must not take a profile out of the list or move it, so `second` is still expected
    // in the middle.
    ASSERT_TRUE(profiles.setEnabled(false, second.id).has_value());
    EXPECT_EQ(model.builtInProfiles(), BuiltInProfiles::all());
    EXPECT_EQ(model.customProfiles(), (std::vector<Profile>{first, second, third}));

    model.setSelection(second.id);
    EXPECT_EQ(model.selectedProfile(), second);
    // An id without a profile can be selected; it just yields no selected profile, the same as
    // having no selection.
    model.setSelection(unknownID);
    EXPECT_EQ(model.selectedProfile(), std::nullopt);
    model.setSelection(std::nullopt);
    EXPECT_EQ(model.selectedProfile(), std::nullopt);
}

TEST_F(ProfileEditorModelTests, TestsOfOneProfile) {
    ASSERT_TRUE(profiles.setEnabled(false, second.id).has_value());
    // A delay of "soon" is not a number, so no profile can be made from this draft. That blocks
    // duplicating `third` but neither deleting nor toggling it.
    ProfileDraft broken = draftOf(third);
    broken.downlink.delayText = u"soon"_qs;
    model.edit(broken);

    struct Case {
        QUuid id;
        bool isEnabled, canToggleEnabled, canDelete, canDuplicate;
    };
    // Built-in profiles can be toggled and duplicated but not deleted. An unknown id counts as
    // enabled, yet every operation on it is refused.
    const Case cases[] = {
        {builtIn(0).id, true, true, false, true}, {first.id, true, true, true, true},
        {second.id, false, true, true, true}, // disabled: enabling is always allowed
        {third.id, true, true, true, false},  // its draft cannot be read
        {unknownID, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id.toString().toStdString());
        EXPECT_EQ(model.isEnabled(c.id), c.isEnabled);
        EXPECT_EQ(model.canToggleEnabled(c.id), c.canToggleEnabled);
        EXPECT_EQ(model.canDelete(c.id), c.canDelete);
        EXPECT_EQ(model.canDuplicate(c.id), c.canDuplicate);
    }

    // The last enabled profile cannot be switched off.
    for (const Profile& profile : profiles.profiles()) {
        // `second` was disabled above and is skipped. When the loop ends, `first` is the only
        // enabled profile.
        if (profile.id != first.id && profiles.isEnabled(profile.id)) {
            ASSERT_TRUE(profiles.setEnabled(false, profile.id).has_value());
        }
    }
    // Only switching off is restricted: `first` is the last one enabled and must stay on, while
    // `second` is off and may be switched on.
    EXPECT_FALSE(model.canToggleEnabled(first.id));
    EXPECT_TRUE(model.canToggleEnabled(second.id));
}

TEST_F(ProfileEditorModelTests, DraftIsTheStoredOneElseAFreshUnstoredOne) {
    ProfileDraft edited = draftOf(first);
    edited.name = u"Typing"_qs;
    model.edit(edited);
    EXPECT_EQ(model.draft(first.id), edited);
    // Without a stored draft the model builds one from the saved profile, using the default
    // locale. The key list below proves that asking for it stores nothing: of the three drafts
    // returned, only the edited one is kept.
    EXPECT_EQ(model.draft(second.id), ProfileDraft(second, QLocale()));
    EXPECT_EQ(model.draft(builtIn(3).id), ProfileDraft(builtIn(3), QLocale()));
    EXPECT_EQ(model.draft(unknownID), std::nullopt);
    EXPECT_EQ(model.drafts().keys(), QList<QUuid>{first.id});
}

// ---- observation

TEST_F(ProfileEditorModelTests, ObservedPropertiesNotifyThroughTheirSignals) {
    const std::pair<const char*, const char*> properties[] = {
        {"selection", "selectionChanged"},
        {"drafts", "draftsChanged"},
        {"builtInProfiles", "profilesChanged"},
        {"customProfiles", "profilesChanged"},
        {"selectedProfile", "selectedProfileChanged"},
        {"saveError", "saveErrorChanged"},
    };
    // A binding reads a property again only when its notify signal fires, so a wrong pairing would
    // leave a view stale without any error. The names are looked up at run time, hence the index
    // check before the property is used.
    const QMetaObject* meta = model.metaObject();
    for (const auto& [name, signal] : properties) {
        const int index = meta->indexOfProperty(name);
        ASSERT_GE(index, 0) << name;
        EXPECT_EQ(meta->property(index).notifySignal().name(), QByteArray(signal)) << name;
    }
    // Goes through the meta-object as a view would. The variant must hold exactly the optional id
    // type, since setProperty returns false for a value it cannot convert.
    EXPECT_TRUE(model.setProperty("selection", QVariant::fromValue(std::optional(first.id))));
    EXPECT_EQ(model.property("selectedProfile").value<std::optional<Profile>>(), first);
}

TEST_F(ProfileEditorModelTests, SelectionNotifiesOnlyWhenTheIdChanges) {
    Notifications notified(model);
    // The first built-in profile is already selected, so this assignment changes nothing and the
    // count stays 0.
    model.setSelection(builtIn(0).id);
    EXPECT_EQ(notified.selection, 0);
    model.setSelection(first.id);
    model.setSelection(QUuid(first.id)); // equal by value
    EXPECT_EQ(notified.selection, 1);
    model.setSelection(std::nullopt);
    model.setSelection(std::nullopt);
    EXPECT_EQ(notified.selection, 2);
    // Both real changes, to `first` and then to none, also told readers of the selected profile;
    // the repeated assignments told nobody.
    EXPECT_EQ(notified.selectedProfile, 2);
}

TEST_F(ProfileEditorModelTests, DraftsNotifyOnEveryEntryChangeButNotOnAnEqualAssignment) {
    Notifications notified(model);
    const ProfileDraft draft = draftOf(first);
    model.edit(draft);
    model.edit(draft);
    model.discardDraft(second.id); // there was none
    // The two edits count although the second stores an equal draft, and so does discarding a
    // draft that was never there: 1 + 1 + 1 = 3.
    EXPECT_EQ(notified.drafts, 3);

    // Replacing the whole map is compared first, unlike single entries. Assigning the same map
    // stays silent at 3, and clearing it makes 4.
    model.setDrafts(model.drafts());
    EXPECT_EQ(notified.drafts, 3);
    model.setDrafts({});
    EXPECT_EQ(notified.drafts, 4);
    EXPECT_TRUE(model.drafts().isEmpty());
}

TEST_F(ProfileEditorModelTests, DerivedReadsAreToldOfLibraryAndEngineChanges) {
    Notifications notified(model);
    EXPECT_FALSE(profiles.remove(builtIn(0).id).has_value()); // refused, still told
    ASSERT_TRUE(profiles.rename(first.id, u"Renamed"_qs).has_value());
    // One notification for the refused removal and one for the rename. `selectedProfileChanged`
    // fires both times as well, although the selected built-in profile stayed the same, so these
    // signals mean "read again" and not "the value differs".
    EXPECT_EQ(notified.profiles, 2);
    EXPECT_EQ(notified.selectedProfile, 2);

    EXPECT_FALSE(model.isActive(first.id));
    activate(first);
    EXPECT_EQ(notified.conditioningState, 1);
    EXPECT_TRUE(model.isActive(first.id));
    EXPECT_FALSE(model.isActive(second.id));
}

// ---- editing

TEST_F(ProfileEditorModelTests, EditKeepsDraftsOfCustomProfilesOnly) {
    // Neither a built-in profile nor an id missing from the library may get a draft; both edits
    // are dropped silently.
    model.edit(draftOf(builtIn(2)));
    Profile unknown = first;
    unknown.id = unknownID;
    model.edit(draftOf(unknown));
    EXPECT_TRUE(model.drafts().isEmpty());

    ProfileDraft draft = draftOf(first);
    draft.downlink.delayText = u"soon"_qs;
    model.edit(draft);
    // The fallback is a draft of another profile, so a missing entry fails the comparison instead
    // of passing by chance.
    EXPECT_EQ(model.drafts().value(first.id, draftOf(second)), draft);
    EXPECT_EQ(profiles.profile(first.id), first); // nothing saved
}

// The returned change carries the profile before and after the edit, which is what `restore` later
// takes for undo and redo. The surrounding spaces and line break are cut from "  Renamed\n" and
// the text "25" becomes the number 25. A successful save also removes the stored draft.
TEST_F(ProfileEditorModelTests, SaveStoresAValidEditWithItsNameTrimmed) {
    ProfileDraft draft = draftOf(first);
    draft.name = u"  Renamed\n"_qs;
    draft.downlink.delayText = u"25"_qs;
    model.edit(draft);

    Profile expected = first;
    expected.name = u"Renamed"_qs;
    expected.downlink.delayMilliseconds = 25;
    EXPECT_EQ(model.save(draft), (Change{first, expected}));
    EXPECT_TRUE(model.drafts().isEmpty());
    EXPECT_EQ(profiles.profile(first.id), expected);
    EXPECT_EQ(storedLibrary(), profiles.library());
}

TEST_F(ProfileEditorModelTests, SaveOfAnUnchangedDraftWritesNothing) {
    Notifications notified(model);
    model.edit(draftOf(first));
    // No value comes back both when nothing changed and when a save is refused. The drafts tell
    // the two apart: an unchanged one is dropped, an invalid one is kept.
    EXPECT_EQ(model.save(draftOf(first)), std::nullopt);
    EXPECT_TRUE(model.drafts().isEmpty());
    EXPECT_EQ(notified.profiles, 0);
}

TEST_F(ProfileEditorModelTests, InvalidSaveKeepsTheDraftWithItsIssues) {
    ProfileDraft unreadable = draftOf(first);
    unreadable.downlink.delayText = u"soon"_qs;
    ProfileDraft outOfRange = draftOf(first);
    outOfRange.downlink.delayText = u"20000"_qs;
    ProfileDraft takenName = draftOf(first);
    takenName.name = u" SECOND "_qs;

    // Each case fails at a later stage. "soon" cannot be read as a number, "20000" can be read but
    // is out of range, and " SECOND " is a valid name that is already taken. Names are compared
    // trimmed and without regard to case, and the message quotes the trimmed text as typed.
    const std::pair<ProfileDraft, std::vector<ValidationIssue>> cases[] = {
        {unreadable, unreadable.makeProfile().issues},
        {outOfRange, ProfileValidation::issues(*outOfRange.makeProfile().profile)},
        {takenName,
         {{ProfileField::name(), u"A profile named \u201CSECOND\u201D already exists."_qs}}},
    };
    for (const auto& [draft, issues] : cases) {
        SCOPED_TRACE(draft.name.toStdString());
        ASSERT_FALSE(issues.empty());
        // Starting without a draft shows that `save` itself stores the refused one, without a
        // preceding `edit`.
        model.discardDraft(first.id);
        EXPECT_EQ(model.save(draft), std::nullopt);
        EXPECT_EQ(model.drafts().value(first.id, draftOf(second)), draft);
        EXPECT_EQ(model.issues(first.id), issues);
        EXPECT_FALSE(model.canDuplicate(first.id));
        EXPECT_EQ(profiles.profile(first.id), first);
    }
    EXPECT_TRUE(model.issues(second.id).empty()); // no draft, no issues
}

TEST_F(ProfileEditorModelTests, BuiltInProfilesAreNeitherSavedNorRestored) {
    ProfileDraft draft = draftOf(builtIn(1));
    draft.downlink.delayText = u"999"_qs;
    EXPECT_EQ(model.save(draft), std::nullopt);
    EXPECT_TRUE(model.drafts().isEmpty());

    // The profile is made active so that a restore which went through would have to apply its new
    // delay. The refused one ends at once, without a request to wait for.
    activate(builtIn(1));
    Profile changed = builtIn(1);
    changed.downlink.delayMilliseconds = 999;
    const auto ended = started(model.restore(changed));
    EXPECT_TRUE(*ended);
    EXPECT_EQ(profiles.profile(builtIn(1).id), builtIn(1));
    EXPECT_EQ(engine.count(Call::apply), 0);
}

TEST_F(ProfileEditorModelTests, CommitReappliesTheActiveProfileOnlyWhenItsConditionsChange) {
    struct Case {
        const char* what;
        std::function<void(ProfileDraft&)> edit;
        std::optional<Date> expiresAt;
        bool reapplies;
        std::optional<std::int64_t> timeLimit;
    };
    // The edits build on one another, because each case commits to the same stored profile. The
    // two delays must therefore differ (45, then 55), or the later case would be an unchanged
    // draft. A name or notes edit leaves the running conditions alone. A remaining time is rounded
    // up to whole seconds: 90.25 left gives a limit of 91, and no expiry gives no limit.
    const Case cases[] = {
        {"name", [](ProfileDraft& d) { d.name = u"Renamed"_qs; }, std::nullopt, false, {}},
        {"notes",
         [](ProfileDraft& d) { d.notes = u"More"_qs; },
         start.addingSeconds(60),
         false,
         {}},
        {"delay without a time limit", [](ProfileDraft& d) { d.downlink.delayText = u"45"_qs; },
         std::nullopt, true, std::nullopt},
        {"delay with 90.25 s left", [](ProfileDraft& d) { d.downlink.delayText = u"55"_qs; },
         start.addingSeconds(90.25), true, 91},
        {"scope", [](ProfileDraft& d) { d.trafficScope = TrafficScope::ipv6Only; }, std::nullopt,
         true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Activates the profile as the previous case left it, so only this case's edit can make a
        // difference.
        activate(*profiles.profile(first.id), c.expiresAt);
        // The engine's count runs on through all cases, so each one compares with the value before
        // its own commit.
        const int appliesBefore = engine.count(Call::apply);
        // Capturing begins after the activation, which leaves only the lines written by the
        // commit.
        LogCapture logged;

        ProfileDraft draft = *model.draft(first.id);
        c.edit(draft);
        const auto outcome = test::started(model.commit(draft));
        const Profile after = *profiles.profile(first.id);
        if (c.reapplies) {
            // This has to stop the test on failure: without a new apply request, `engine.last()`
            // would be the answered one from `activate`.
            ASSERT_EQ(engine.count(Call::apply), appliesBefore + 1);
            EXPECT_EQ(engine.last().configuration, ConditioningConfiguration(after, c.timeLimit));
            EXPECT_EQ(logged.messages(u"app"_qs).front(),
                      u"Re-applying the active profile after an edit"_qs);
            EXPECT_FALSE(outcome->has_value()); // waits for the helper
            engine.last().reply(EngineStatus(
                EngineState::active(ConditioningConfiguration(after, c.timeLimit), u"eth0"_qs)));
        } else {
            EXPECT_EQ(engine.count(Call::apply), appliesBefore);
            EXPECT_TRUE(logged.messages(u"app"_qs).empty());
        }
        // With no apply the commit has ended by itself; with one it ends during the reply above.
        // Either way it yields the saved change.
        ASSERT_TRUE(outcome->has_value());
        ASSERT_TRUE(outcome->value().has_value());
        EXPECT_EQ(outcome->value()->after, after);
    }
}

TEST_F(ProfileEditorModelTests, CommitOfAnInactiveOrInvalidEditAppliesNothing) {
    // With another profile active, the first commit saves its change and ends without the engine.
    // The second one edits the active profile, but "-5" is refused before anything could be
    // applied.
    activate(second);
    ProfileDraft changed = draftOf(first);
    changed.downlink.delayText = u"45"_qs;
    const auto inactive = test::started(model.commit(changed));
    ASSERT_TRUE(inactive->has_value());
    EXPECT_TRUE(inactive->value().has_value());

    ProfileDraft invalid = draftOf(second);
    invalid.downlink.delayText = u"-5"_qs;
    const auto refused = test::started(model.commit(invalid));
    ASSERT_TRUE(refused->has_value());
    EXPECT_EQ(refused->value(), std::nullopt);
    EXPECT_EQ(engine.count(Call::apply), 0);
}

TEST_F(ProfileEditorModelTests, UndoOfAnActiveBandwidthEditReappliesTheOldBandwidth) {
    activate(first);
    ProfileDraft draft = draftOf(first);
    draft.downlink.bandwidthText = u"2"_qs;
    const auto committed = test::started(model.commit(draft));
    // The commit waits for this reply and hands out its change only afterwards, so the check below
    // would fail without it.
    engine.last().reply(EngineStatus(EngineState::active(
        ConditioningConfiguration(*profiles.profile(first.id), std::nullopt), u"eth0"_qs)));
    ASSERT_TRUE(committed->has_value() && committed->value().has_value());
    const Change change = *committed->value();
    EXPECT_EQ(change.before, first);
    EXPECT_EQ(change.after.downlink.bandwidth, (Bandwidth{2, BandwidthUnit::mbps}));

    model.edit(draftOf(change.after)); // a pending edit is dropped by the undo
    const auto undone = started(model.restore(change.before));
    EXPECT_EQ(profiles.profile(first.id), first);
    EXPECT_TRUE(model.drafts().isEmpty());
    ASSERT_EQ(engine.count(Call::apply), 2);
    // `first` has no bandwidth limit, so undoing the edit to 2 Mbit/s must send a configuration
    // without one.
    EXPECT_EQ(engine.last().configuration->downlink.bitsPerSecond, std::nullopt);
    EXPECT_FALSE(*undone);
    engine.last().reply(EngineStatus(
        EngineState::active(ConditioningConfiguration(first, std::nullopt), u"eth0"_qs)));
    EXPECT_TRUE(*undone);

    // Redo, then an undo whose name another profile took meanwhile.
    started(model.restore(change.after));
    // Answers the redo, the third apply after the commit and the undo. The count is still 3 at the
    // end, which shows that the refused undo sent nothing.
    engine.last().reply(EngineStatus(
        EngineState::active(ConditioningConfiguration(change.after, std::nullopt), u"eth0"_qs)));
    // The order matters: `first` has to give up its name before `second` can take it, since names
    // are unique.
    ASSERT_TRUE(profiles.rename(first.id, u"Elsewhere"_qs).has_value());
    ASSERT_TRUE(profiles.rename(second.id, first.name).has_value());
    const Profile stored = *profiles.profile(first.id);
    // Restoring the old state would bring back a name now in use. The restore is refused as a
    // whole and ends at once, leaving the stored profile untouched.
    const auto refused = started(model.restore(change.before));
    EXPECT_TRUE(*refused);
    EXPECT_EQ(profiles.profile(first.id), stored);
    EXPECT_EQ(engine.count(Call::apply), 3);
}

// ---- library operations

TEST_F(ProfileEditorModelTests, NewProfileAndDuplicateSelectWhatTheyAdd) {
    const auto added = model.newProfile();
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(model.selection(), added);
    EXPECT_EQ(profiles.profile(*added)->name, u"New Profile"_qs);
    EXPECT_EQ(model.customProfiles().back().id, *added);

    const auto copy = model.duplicate(second.id);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(model.selection(), copy);
    EXPECT_EQ(profiles.profile(*copy)->name, u"Second Copy"_qs);
    // `first` and `second` stand at 0 and 1, so the copy is at 2, ahead of `third` and of the new
    // profile added at the end.
    EXPECT_EQ(model.customProfiles().at(2).id, *copy); // right after its source

    // An empty name makes the draft invalid, which blocks duplicating. Neither failed call moves
    // the selection.
    ProfileDraft invalid = draftOf(third);
    invalid.name.clear();
    model.edit(invalid);
    EXPECT_EQ(model.duplicate(third.id), std::nullopt);
    EXPECT_EQ(model.duplicate(unknownID), std::nullopt);
    EXPECT_EQ(model.selection(), copy);
}

TEST_F(ProfileEditorModelTests, SetEnabledReportsAndLogsRealChangesOnly) {
    LogCapture logged;
    EXPECT_FALSE(model.setEnabled(true, first.id));
    EXPECT_FALSE(model.setEnabled(false, unknownID));
    EXPECT_TRUE(logged.lines().empty());

    EXPECT_TRUE(model.setEnabled(false, first.id));
    EXPECT_FALSE(model.setEnabled(false, first.id));
    EXPECT_TRUE(model.setEnabled(true, first.id));
    // Three of the five calls changed nothing or were refused, and they left no line. Each line
    // names the category and the level before the message.
    EXPECT_EQ(logged.lines(), (std::vector<QString>{u"profiles notice: Disabled a profile"_qs,
                                                    u"profiles notice: Enabled a profile"_qs}));
    EXPECT_EQ(storedLibrary(), profiles.library());

    for (const Profile& profile : profiles.profiles()) {
        if (profile.id != first.id) {
            ASSERT_TRUE(profiles.setEnabled(false, profile.id).has_value());
        }
    }
    // Taken after the loop, so lines caused by the preparation do not count against the refused
    // call.
    const std::size_t linesBefore = logged.lines().size();
    EXPECT_FALSE(model.setEnabled(false, first.id));
    EXPECT_TRUE(model.isEnabled(first.id));
    EXPECT_EQ(logged.lines().size(), linesBefore);
}

TEST_F(ProfileEditorModelTests, DeleteSelectsTheProfileThatTookItsPlace) {
    struct Case {
        QUuid selected;
        QUuid deleted;
        std::optional<QUuid> selectedAfter;
    };
    // The selection stays at the same position. Deleting `second` at 1 brings `third` there;
    // deleting `third` at 2 leaves nothing there, so the new last profile at 1 is taken. The last
    // case tries to delete a built-in profile, which is refused and changes nothing.
    const Case cases[] = {
        {second.id, second.id, third.id}, // between two others: the one that followed
        {third.id, third.id, second.id},  // the last: the new last one
        {first.id, third.id, first.id},   // another profile stays selected
        {first.id, builtIn(0).id, first.id},
    };
    for (const Case& c : cases) {
        // The three custom profiles in their order again.
        for (const Profile& profile : {first, second, third})
            (void)profiles.remove(profile.id);
        // Adding appends, so all three are removed first; putting back only the deleted one would
        // place it at the end.
        for (const Profile& profile : {first, second, third}) {
            ASSERT_TRUE(profiles.add(profile).has_value());
        }
        model.setSelection(c.selected);
        // Gives the profile to be deleted a draft, so the check below shows that the draft goes
        // with it while that of `first` stays. For the built-in profile the edit is ignored.
        model.edit(draftOf(*profiles.profile(c.deleted)));
        model.edit(draftOf(first));

        EXPECT_TRUE(*started(model.remove(c.deleted)));
        EXPECT_EQ(model.selection(), c.selectedAfter);
        EXPECT_EQ(profiles.profile(c.deleted).has_value(), c.deleted == builtIn(0).id);
        EXPECT_TRUE(model.drafts().contains(first.id));
        EXPECT_EQ(model.drafts().contains(c.deleted), c.deleted == first.id);
    }
    // No profile was active, so none of the deletions had to turn conditioning off first.
    EXPECT_TRUE(engine.requests.empty());
}

TEST_F(ProfileEditorModelTests, DeletingTheActiveProfileWaitsUntilConditioningIsOff) {
    struct Case {
        const char* what;
        std::function<void(const test::FakeEngine::Request&)> answer;
        bool deletes;
    };
    // The only case that deletes comes last, because the others need `second` to be there still. A
    // reply alone is not enough: the second case gets one, but its state is indeterminate, and
    // deletion goes ahead only once the state is off.
    const Case cases[] = {
        {"helper unreachable",
         [](const auto& request) {
             request.fail(HelperClientError::connectionFailed(u"No helper"_qs));
         },
         false},
        {"removal unconfirmed",
         [](const auto& request) {
             request.reply(EngineStatus(
                 EngineState::indeterminate(EngineError::verificationFailed(u"rules remain"_qs)),
                 EngineError::verificationFailed(u"rules remain"_qs)));
         },
         false},
        {"off", [](const auto& request) { request.reply(EngineStatus(EngineState::off())); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        activate(second);
        model.setSelection(second.id);
        ProfileDraft draft = draftOf(second);
        draft.notes = u"unsaved"_qs;
        model.edit(draft);

        const auto ended = started(model.remove(second.id));
        ASSERT_EQ(engine.last().call, Call::disable);
        // The task is held up by the disable request, and until that is answered the profile must
        // remain in the library.
        EXPECT_FALSE(*ended);
        EXPECT_TRUE(profiles.profile(second.id).has_value()); // nothing before the turn-off
        c.answer(engine.last());
        EXPECT_TRUE(*ended);

        // When the turn-off fails, the profile, its unsaved draft and the selection all stay, so
        // nothing is lost and the deletion can be tried again.
        EXPECT_EQ(profiles.profile(second.id).has_value(), !c.deletes);
        EXPECT_EQ(model.drafts().contains(second.id), !c.deletes);
        EXPECT_EQ(model.selection(), c.deletes ? third.id : second.id);
    }
}

TEST_F(ProfileEditorModelTests, ImportSelectsTheFirstImportedProfile) {
    // The ids are given in reverse library order. The document keeps the order asked for, which is
    // why `third` comes first after the import.
    const auto document = model.exportData({third.id, first.id});
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(document, profiles.exportData({third.id, first.id}));
    model.edit(draftOf(first));

    const auto refused = model.importProfiles("not a document");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), ProfileTransfer::ImportError::unreadable());
    EXPECT_EQ(model.selection(), builtIn(0).id);

    const auto imported = model.importProfiles(*document);
    ASSERT_TRUE(imported.has_value());
    ASSERT_EQ(imported->size(), 2u);
    // The library still holds a profile called "Third", so the imported one gets a number. Imports
    // are added and never replace: 3 + 2 = 5 custom profiles.
    EXPECT_EQ(imported->front().name, u"Third 2"_qs);
    EXPECT_EQ(model.selection(), imported->front().id);
    EXPECT_EQ(model.customProfiles().size(), 5u);
    EXPECT_TRUE(model.drafts().contains(first.id)); // drafts are not touched
}

TEST_F(ProfileEditorModelTests, FailedWriteOfTheProfilesFileIsPublished) {
    Notifications notified(model);
    ASSERT_TRUE(QDir(profilesFolder()).removeRecursively());
    // With a plain file in the folder's place, neither the folder nor the profiles file inside it
    // can be created, so the next write is bound to fail.
    test::writeFile(profilesFolder(), "a file where the folder should be");

    ProfileDraft draft = draftOf(first);
    draft.downlink.delayText = u"70"_qs;
    const auto change = model.save(draft);
    ASSERT_TRUE(change.has_value()); // in effect for this run
    EXPECT_EQ(profiles.profile(first.id), change->after);
    ASSERT_TRUE(model.saveError().has_value());
    EXPECT_TRUE(model.saveError()->is<ProfileStoreError::WriteFailed>());
    EXPECT_EQ(notified.saveError, 1);

    ASSERT_TRUE(QFile::remove(profilesFolder()));
    // Removing the blocking file lets the next change be written, and that success clears the
    // error. The write covers the whole library, so the delay of 70 that could not be saved before
    // reaches the file as well.
    EXPECT_TRUE(model.setEnabled(false, first.id));
    EXPECT_EQ(model.saveError(), std::nullopt);
    EXPECT_EQ(notified.saveError, 2);
    EXPECT_EQ(storedLibrary(), profiles.library());
}

} // namespace
} // namespace nimbrel
