// Editing through the profile form: what reaches the profiles file and when, the undo history,
// and the re-application of the active profile. The form sits in a profiles window (whose undo
// history it uses) over the real editor model and a profiles file in the test's directory.

#include "Nimbrel/Common/Beeper.h"
#include "Nimbrel/Common/ElidingLabel.h"
#include "Nimbrel/Common/RecordingAnnouncer.h"
#include "Nimbrel/ProfilesWindow/ProfileDetailViewController.h"
#include "Nimbrel/ProfilesWindow/ProfilesWindowController.h"
#include "Nimbrel/ProfilesWindow/Stepper.h"
#include "Nimbrel/ProfilesWindow/WrappingTextField.h"

#include "tests/App/ProfilesWindow/ProfilesWindowTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

using test::custom;
using test::processEvents;
using LD = LinkDirection;
using Call = test::FakeEngine::Call;

// Stores two profiles and shows the form in an active window with the first one selected. Tests
// type into real widgets and then compare the draft, the library, the file and the undo history.
class ProfileFormEditingTests : public ::testing::Test {
protected:
    ProfileFormEditingTests() {
        EXPECT_TRUE(models.profiles.add(first).has_value());
        EXPECT_TRUE(models.profiles.add(second).has_value());
        form = new ProfileDetailViewController(models.editor, announcer, beeper);
        auto* layout = new QVBoxLayout(&window);
        // Adding the form to the layout makes the window its parent, so the window deletes it.
        layout->addWidget(form);
        window.resize(700, 780);
        window.show();
        window.activateWindow();
        // Without an active window the fields get no real focus, and a test that ends an edit by
        // leaving a field would prove nothing.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        models.editor.setSelection(first.id);
        processEvents();
    }

    // The profile must be in the library: the result is dereferenced without a check.
    Profile stored(const QUuid& id) { return *models.profiles.profile(id); }
    // A file that can't be read counts as empty.
    QByteArray fileBytes() { return test::readFile(test::profilesFile()).value_or(QByteArray()); }
    QUndoStack& undo() { return *window.undoStack(); }

    // Types into a field that has the focus, then processes the queued renders.
    void typeInto(QWidget* field, const QString& text) {
        // Nothing is selected first and editing isn't ended, so the text is added to what the
        // field holds and stays a draft.
        field->setFocus();
        QTest::keyClicks(field, text);
        processEvents();
    }
    // Selecting everything makes the first key replace the old text. Like typeInto, this leaves
    // the edit open.
    void replaceText(QLineEdit* field, const QString& text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
        processEvents();
    }
    // Return ends the edit but leaves the focus in the field, which the undo test relies on.
    void pressReturn(QWidget* field) {
        QTest::keyClick(field, Qt::Key_Return);
        processEvents();
    }
    QLineEdit* numberField(const ProfileField& field) { return form->numberFields()[field]; }

    const Profile first = custom(1, u"First"_qs);
    const Profile second = custom(2, u"Second"_qs);
    // The models, announcer and beeper come before the window because the form, which the window
    // deletes, refers to them. Members are destroyed in reverse order, so they are still there
    // when it goes.
    test::EditorModels models;
    RecordingAnnouncer announcer;
    RecordingBeeper beeper;
    ProfilesWindow window;
    ProfileDetailViewController* form = nullptr;
};

TEST_F(ProfileFormEditingTests, TypingSavesNothingUntilEditingEnds) {
    const QByteArray before = fileBytes();
    // The typed text goes after the existing name, hence the leading space: "First" becomes "First
    // Renamed".
    typeInto(form->nameField(), u" Renamed"_qs);
    // The draft follows every keystroke; the library and the file do not.
    EXPECT_EQ(models.editor.draft(first.id)->name, u"First Renamed"_qs);
    EXPECT_EQ(stored(first.id).name, u"First"_qs);
    EXPECT_EQ(fileBytes(), before);
    EXPECT_EQ(undo().count(), 0);

    pressReturn(form->nameField());
    EXPECT_EQ(stored(first.id).name, u"First Renamed"_qs);
    EXPECT_NE(fileBytes(), before);
    // One entry for the whole edit, not one per key.
    ASSERT_EQ(undo().count(), 1);
    EXPECT_EQ(undo().undoText(), u"Change Profile"_qs);
    // Once saved, the draft has nothing left to hold and is dropped.
    EXPECT_TRUE(models.editor.drafts().isEmpty());
    // The title follows the saved name.
    EXPECT_EQ(form->titleLabel()->text(), u"First Renamed"_qs);

    // Tab to the next field also ends editing.
    typeInto(numberField(ProfileField::delay(LD::uplink)), u"7"_qs);
    EXPECT_EQ(stored(first.id).uplink.delayMilliseconds, 0);
    // Tab moves the focus, and it is the loss of focus that saves the 7 as a second undo entry.
    QTest::keyClick(numberField(ProfileField::delay(LD::uplink)), Qt::Key_Tab);
    processEvents();
    EXPECT_EQ(stored(first.id).uplink.delayMilliseconds, 7);
    EXPECT_EQ(undo().count(), 2);
}

TEST_F(ProfileFormEditingTests, EndingAnEditWithoutAChangeRecordsNothing) {
    // With the profile active, a needless save could also show up as an engine request, so both
    // counts are watched.
    models.activate(first);
    const std::size_t requests = models.engine.requests.size();
    form->nameField()->setFocus();
    pressReturn(form->nameField());
    // Ends an edit that Return has already ended; the second call must find nothing to do.
    form->endEditing();
    processEvents();
    EXPECT_EQ(undo().count(), 0);
    EXPECT_EQ(models.engine.requests.size(), requests);
}

TEST_F(ProfileFormEditingTests, AnUndoWhileTheFieldHasTheFocusIsKeptWhenTheFieldIsLeft) {
    Profile ten = first;
    ten.downlink.delayMilliseconds = 10;
    ASSERT_TRUE(models.profiles.update(ten).has_value());
    processEvents();
    QLineEdit* delay = numberField(ProfileField::delay(LD::downlink));
    ASSERT_EQ(delay->text(), u"10"_qs);

    replaceText(delay, u"20"_qs);
    pressReturn(delay);
    ASSERT_EQ(stored(first.id).downlink.delayMilliseconds, 20);
    ASSERT_EQ(undo().count(), 1);
    // The rest of the test needs the focus here, so that the undo happens under a field that is
    // still in use.
    ASSERT_TRUE(delay->hasFocus());

    // Edit > Undo while the field keeps the focus: it shows the stored value again.
    undo().undo();
    processEvents();
    EXPECT_EQ(stored(first.id).downlink.delayMilliseconds, 10);
    // A focused field normally keeps its text when the stored value changes, but after an undo it
    // has to show the value that came back.
    EXPECT_TRUE(delay->hasFocus());
    EXPECT_EQ(delay->text(), u"10"_qs);

    // Moving to another field saves nothing and keeps the redo.
    form->nameField()->setFocus();
    processEvents();
    // If the field wrote back the 20 it last committed, the undo would be reversed here.
    EXPECT_EQ(stored(first.id).downlink.delayMilliseconds, 10);
    // The count includes undone entries, so it stays at 1. A new entry would have thrown away the
    // redo, which the next check rules out.
    EXPECT_EQ(undo().count(), 1);
    EXPECT_TRUE(undo().canRedo());
    undo().redo();
    processEvents();
    EXPECT_EQ(stored(first.id).downlink.delayMilliseconds, 20);
    EXPECT_EQ(delay->text(), u"20"_qs);
}

TEST_F(ProfileFormEditingTests, LeavingAnUnchangedFieldKeepsAStoredChangeMadeMeanwhile) {
    QLineEdit* delay = numberField(ProfileField::delay(LD::downlink));
    delay->setFocus();
    processEvents();
    // Remembers the text from before the outside change, which the focused field must go on
    // showing.
    const QString shown = delay->text();
    // Stored from elsewhere while the field has the focus: the field keeps its text.
    Profile changed = first;
    changed.downlink.delayMilliseconds = 30;
    ASSERT_TRUE(models.profiles.update(changed).has_value());
    processEvents();
    // The field now shows an older value than the library holds; that is the state in which
    // leaving it is risky.
    ASSERT_EQ(delay->text(), shown);

    form->nameField()->setFocus();
    processEvents();
    // Leaving compares with what the user typed, which is nothing. Saving the displayed text would
    // have put the old delay over the 30.
    EXPECT_EQ(stored(first.id).downlink.delayMilliseconds, 30);
    EXPECT_EQ(undo().count(), 0);
    // Shown in full once it is left.
    EXPECT_EQ(delay->text(), u"30"_qs);
}

TEST_F(ProfileFormEditingTests, AnInvalidEditStaysAsADraftAndIsNotSaved) {
    replaceText(form->nameField(), u"Second"_qs); // another profile's name
    pressReturn(form->nameField());
    EXPECT_EQ(stored(first.id).name, u"First"_qs);
    EXPECT_EQ(undo().count(), 0);
    // Names must be unique, so taking the second profile's name raises an issue, and an edit with
    // an issue is held back from the library.
    ASSERT_FALSE(models.editor.issues(first.id).empty());
    EXPECT_EQ(form->statusLabel()->text(), models.editor.issues(first.id).front().message);

    // Still there after looking at another profile.
    models.editor.setSelection(second.id);
    processEvents();
    models.editor.setSelection(first.id);
    processEvents();
    // The draft belongs to the profile's id and not to the form's widgets, so it survives the form
    // showing something else.
    EXPECT_EQ(form->nameField()->text(), u"Second"_qs);
    EXPECT_FALSE(form->statusLabel()->text().isEmpty());
}

TEST_F(ProfileFormEditingTests, UndoingAnEarlierChangeDiscardsAnInvalidDraft) {
    typeInto(form->notesField(), u"Kept"_qs);
    pressReturn(form->notesField());
    ASSERT_EQ(stored(first.id).notes, u"Kept"_qs);
    // A name of spaces only is not valid, so Return leaves it as a draft on top of the saved
    // notes.
    replaceText(form->nameField(), QString(u"  "_qs));
    pressReturn(form->nameField());
    ASSERT_FALSE(models.editor.issues(first.id).empty());

    form->endEditing();
    // The entry undone is the notes change. The invalid name was never recorded, so it can only go
    // by being discarded along with it.
    undo().undo();
    processEvents();
    // Compares the whole profile, which covers the name and the notes together.
    EXPECT_EQ(stored(first.id), first);
    EXPECT_TRUE(models.editor.drafts().isEmpty());
    EXPECT_EQ(form->nameField()->text(), u"First"_qs);
    EXPECT_TRUE(form->notesField()->text().isEmpty());
    EXPECT_TRUE(form->statusLabel()->text().isEmpty());
}

TEST_F(ProfileFormEditingTests, NotesTakeALineBreakWithShiftReturn) {
    WrappingTextField* notes = form->notesField();
    typeInto(notes, u"One"_qs);
    QTest::keyClick(notes, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(notes, u"Two"_qs);
    processEvents();
    // Shift+Return only adds a line break; it must not end the edit as plain Return does.
    EXPECT_EQ(stored(first.id).notes, QString());
    pressReturn(notes);
    EXPECT_EQ(stored(first.id).notes, u"One\nTwo"_qs);
}

TEST_F(ProfileFormEditingTests, KbpsToMbpsKeepsTheTextAndItsValidationStops) {
    Profile fast = first;
    // 5000 is fine in Kbps but above the limit of 2,000 once the unit is Mbps, which is what the
    // unit change below runs into.
    fast.downlink.bandwidth = Bandwidth{5000, BandwidthUnit::kbps};
    ASSERT_TRUE(models.profiles.update(fast).has_value());
    processEvents();
    QLineEdit* field = numberField(ProfileField::bandwidth(LD::downlink));
    ASSERT_EQ(field->text(), u"5000"_qs);

    QComboBox* unit = form->unitPopups().at(LD::downlink);
    unit->setCurrentIndex(1);
    // Changing the index from code doesn't emit activated, which Qt keeps for a choice by the
    // user, so the test emits it.
    Q_EMIT unit->activated(1);
    processEvents();
    // Ten Mbps become ten Kbps: the text stays, and 5000 Mbps is too much.
    EXPECT_EQ(field->text(), u"5000"_qs);
    EXPECT_EQ(models.editor.draft(first.id)->downlink.unit, BandwidthUnit::mbps);
    // The new unit makes the draft invalid, so the library keeps the old number with the old unit.
    EXPECT_EQ(stored(first.id).downlink.bandwidth, (Bandwidth{5000, BandwidthUnit::kbps}));
    EXPECT_EQ(undo().count(), 0);
    ASSERT_FALSE(models.editor.issues(first.id).empty());
    EXPECT_EQ(models.editor.issues(first.id).front().field, ProfileField::bandwidth(LD::downlink));
    EXPECT_EQ(unit->currentText(), u"Mbps"_qs);

    // Typing beyond 2,000 Mbps is refused now.
    field->setFocus();
    // Puts the cursor at the end without selecting, so that 0 would make 50000 and Backspace takes
    // off the last digit.
    field->end(false);
    QTest::keyClick(field, Qt::Key_0);
    EXPECT_EQ(field->text(), u"5000"_qs);
    // The refused key is answered with a single beep.
    EXPECT_EQ(beeper.count, 1);
    // Shortened to a valid value, it saves when editing ends, even though the line edit
    // refused to report the end of editing while the text was over the maximum.
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(field->text(), u"500"_qs);
    pressReturn(field);
    // The number and the unit, changed at different times, are saved together and make one undo
    // entry.
    EXPECT_EQ(stored(first.id).downlink.bandwidth, (Bandwidth{500, BandwidthUnit::mbps}));
    EXPECT_EQ(undo().count(), 1);
}

TEST_F(ProfileFormEditingTests, TheStepperCommitsAPendingTextEditFirst) {
    Stepper* delay = form->steppers()[ProfileField::delay(LD::downlink)];
    ASSERT_EQ(delay->value(), 10);
    replaceText(form->nameField(), u"Renamed"_qs);
    // The point lies in the half that steps up, so 10 becomes 15. The name is still an open edit
    // at this moment.
    QTest::mouseClick(delay, Qt::LeftButton, {}, QPoint(7, 4));
    processEvents();

    EXPECT_EQ(stored(first.id).name, u"Renamed"_qs);
    EXPECT_EQ(stored(first.id).downlink.delayMilliseconds, 15);
    EXPECT_EQ(numberField(ProfileField::delay(LD::downlink))->text(), u"15"_qs);
    // The rename is recorded first and the step second. Joined in one entry, they could not be
    // undone one by one.
    ASSERT_EQ(undo().count(), 2);

    // Two steps, undone in reverse order.
    undo().undo();
    processEvents();
    EXPECT_EQ(stored(first.id).name, u"Renamed"_qs);
    EXPECT_EQ(stored(first.id).downlink.delayMilliseconds, 10);
    undo().undo();
    processEvents();
    EXPECT_EQ(stored(first.id), first);
    EXPECT_EQ(form->nameField()->text(), u"First"_qs);
    // Brings back only the older entry, the rename; the delay stays at 10 until a second redo.
    undo().redo();
    processEvents();
    EXPECT_EQ(stored(first.id).name, u"Renamed"_qs);
    EXPECT_EQ(stored(first.id).downlink.delayMilliseconds, 10);
}

// Buttons, menus and steppers have no moment at which typing ends, so each action is saved and
// recorded by itself.
TEST_F(ProfileFormEditingTests, ControlActionsSaveAtOnce) {
    form->scopeButtons().at(TrafficScope::ipv4Only)->click();
    processEvents();
    EXPECT_EQ(stored(first.id).trafficScope, TrafficScope::ipv4Only);

    form->protocolPopup()->setCurrentIndex(1);
    // Emitted by hand for the same reason as for the unit menu: setting the index alone is not a
    // user's choice.
    Q_EMIT form->protocolPopup()->activated(1);
    processEvents();
    EXPECT_EQ(stored(first.id).destinations.transport, TransportProtocol::tcp);

    form->localCheckbox()->click();
    processEvents();
    EXPECT_EQ(stored(first.id).shapesLocalTraffic, !first.shapesLocalTraffic);

    Stepper* loss = form->steppers()[ProfileField::packetLoss(LD::uplink)];
    loss->stepBy(true);
    processEvents();
    EXPECT_EQ(stored(first.id).uplink.packetLossPercent, 0.5);
    // Scope, protocol, check box and stepper: four actions, four entries.
    EXPECT_EQ(undo().count(), 4);
}

TEST_F(ProfileFormEditingTests, DestinationsSplitOnCommaSpaceSemicolonAndNewline) {
    WrappingTextField* field = form->destinationsField();
    field->setFocus();
    // Inserts the text in one piece, as a paste would. Typed as a key, Return would end the edit
    // instead of adding the newline.
    field->insertPlainText(u"10.0.0.1,10.0.0.2 10.0.0.3;10.0.0.4\n10.0.0.0/24"_qs);
    processEvents();
    EXPECT_EQ(models.editor.draft(first.id)->destinationTexts,
              (QStringList{u"10.0.0.1"_qs, u"10.0.0.2"_qs, u"10.0.0.3"_qs, u"10.0.0.4"_qs,
                           u"10.0.0.0/24"_qs}));
    // Return ends editing in this field; it types no line break.
    pressReturn(field);
    // The four addresses and the /24 range are all kept as networks, in one list.
    EXPECT_EQ(stored(first.id).destinations.networks.size(), 5u);
    EXPECT_FALSE(field->text().endsWith(u'\n'));
}

TEST_F(ProfileFormEditingTests, OnlyTheActiveProfileIsReappliedAndNotForItsName) {
    models.activate(first);
    processEvents();
    // Activating has already applied the profile, so the later checks count from here.
    const int applies = models.engine.count(Call::apply);

    // Renaming the active profile re-applies nothing.
    replaceText(form->nameField(), u"Renamed"_qs);
    pressReturn(form->nameField());
    EXPECT_EQ(stored(first.id).name, u"Renamed"_qs);
    // The name is not part of what the engine applies, so a rename must not disturb running
    // traffic shaping.
    EXPECT_EQ(models.engine.count(Call::apply), applies);

    // A new delay does, at once, without waiting for the helper's answer.
    replaceText(numberField(ProfileField::delay(LD::downlink)), u"100"_qs);
    pressReturn(numberField(ProfileField::delay(LD::downlink)));
    ASSERT_EQ(models.engine.count(Call::apply), applies + 1);
    EXPECT_EQ(models.engine.last().configuration->downlink.delayMilliseconds, 100);
    // The rename and the delay. The rename is saved and can be undone although it applied nothing.
    EXPECT_EQ(undo().count(), 2);

    // Undoing it re-applies the delay before.
    undo().undo();
    processEvents();
    // An undo passes through the same path as an edit, so the engine follows the library back to
    // 10.
    ASSERT_EQ(models.engine.count(Call::apply), applies + 2);
    EXPECT_EQ(models.engine.last().configuration->downlink.delayMilliseconds, 10);

    // Another profile's change is only saved.
    models.editor.setSelection(second.id);
    processEvents();
    replaceText(numberField(ProfileField::delay(LD::downlink)), u"300"_qs);
    pressReturn(numberField(ProfileField::delay(LD::downlink)));
    EXPECT_EQ(stored(second.id).downlink.delayMilliseconds, 300);
    // The second profile isn't active, so its 300 is stored and the engine is left alone.
    EXPECT_EQ(models.engine.count(Call::apply), applies + 2);
}

TEST_F(ProfileFormEditingTests, UndoingARenameWhoseNameWasTakenChangesNothing) {
    models.activate(first);
    replaceText(form->nameField(), u"Renamed"_qs);
    pressReturn(form->nameField());
    // Meanwhile another profile takes the old name.
    Profile taker = second;
    // Allowed only because the first profile has given up this name; from now on it can't have it
    // back.
    taker.name = u"First"_qs;
    ASSERT_TRUE(models.profiles.update(taker).has_value());
    const int applies = models.engine.count(Call::apply);

    undo().undo();
    processEvents();
    // Going back to "First" would give two profiles the same name, so the undo is refused and the
    // stored name stays.
    EXPECT_EQ(stored(first.id).name, u"Renamed"_qs);
    EXPECT_EQ(models.engine.count(Call::apply), applies);
    // The form must agree with the library after the refused undo and not show the name it tried
    // to restore.
    EXPECT_EQ(form->nameField()->text(), u"Renamed"_qs);
}

TEST_F(ProfileFormEditingTests, DuplicateSavesTheNameBeingEditedFirst) {
    // Reads the library at the moment it is called. That shows the order: a name saved only after
    // the call would be recorded here as "First".
    struct Delegate final : QObject, ProfileDetailDelegate {
        explicit Delegate(test::EditorModels& models) : models(models) {}
        void duplicateSelectedProfile() override {
            nameWhenAsked = models.profiles.profile(*models.editor.selection())->name;
        }
        test::EditorModels& models;
        QString nameWhenAsked;
    };
    Delegate delegate(models);
    form->setDelegate(&delegate);
    replaceText(form->nameField(), u"Edited"_qs);
    // The click runs its handlers before it returns, so no events need processing before the
    // check.
    form->duplicateButton()->click();
    EXPECT_EQ(delegate.nameWhenAsked, u"Edited"_qs);
}

} // namespace
} // namespace nimbrel
