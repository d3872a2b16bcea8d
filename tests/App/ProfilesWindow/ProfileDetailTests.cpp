/*
 * Drives the profile detail form through its models and reads the result from its widgets. A test
 * changes the stored profiles, the selection or a draft in the shared EditorModels, processes
 * events so that pending updates reach the form, and then checks texts, enabled states, marks and
 * announcements. Saved profiles and unsaved drafts take separate paths: the title and the round
 * trip hint follow the saved values, while the fields, issues and footer follow the draft. Tests
 * that send keys make the form's window active first, because focus depends on it.
 */
#include "Nimbrel/Common/Beeper.h"
#include "Nimbrel/Common/ElidingLabel.h"
#include "Nimbrel/Common/RecordingAnnouncer.h"
#include "Nimbrel/ProfilesWindow/NumericFieldFormatter.h"
#include "Nimbrel/ProfilesWindow/ProfileDetailViewController.h"
#include "Nimbrel/ProfilesWindow/Stepper.h"
#include "Nimbrel/ProfilesWindow/ValidationBorder.h"
#include "Nimbrel/ProfilesWindow/WrappingTextField.h"

#include "tests/App/ProfilesWindow/ProfilesWindowTestSupport.h"
#include "tests/App/ShownText.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

using test::builtIn;
using test::custom;
using test::processEvents;

// Shared by the tests and constant: a test that needs other values copies it and passes the copy
// to update(), where the unchanged ID makes it replace the stored profile.
const Profile first = custom(1, u"First"_qs);

// Counts the Duplicate button's requests.
class DuplicateCounter final : public QObject, public ProfileDetailDelegate {
    Q_OBJECT
public:
    // Q_OBJECT in a .cpp file needs the generated code included at the end of that file; without
    // it the class does not link.
    void duplicateSelectedProfile() override { ++count; }
    int count = 0;
};

class ProfileDetailTests : public ::testing::Test {
protected:
    // Adds `first` without selecting it, so tests select it themselves. An ASSERT cannot be used
    // in a constructor, hence EXPECT. The form is shown because isVisible() is false for the
    // children of a hidden window.
    ProfileDetailTests() {
        EXPECT_TRUE(models.profiles.add(first).has_value());
        form.resize(640, 660);
        form.show();
        processEvents();
    }

    // Shows `draft` as the unsaved edit of its profile.
    void showDraft(const ProfileDraft& draft) {
        models.editor.edit(draft);
        processEvents();
    }
    // Returns a copy that can be changed freely until showDraft() hands it back. The result is
    // dereferenced unchecked, so the ID must belong to a profile that has a draft.
    ProfileDraft draftOf(const QUuid& id) { return *models.editor.draft(id); }

    // The form is built from the three members above it, so they come first and are destroyed
    // after it.
    test::EditorModels models;
    RecordingAnnouncer announcer;
    RecordingBeeper beeper;
    ProfileDetailViewController form{models.editor, announcer, beeper};
};

using LD = LinkDirection;

TEST_F(ProfileDetailTests, EveryControlExistsFromTheStart) {
    // Uses models and a form of its own, with the selection cleared before the form is built, so
    // nothing has been rendered for a profile yet.
    test::EditorModels fresh;
    fresh.editor.setSelection(std::nullopt);
    ProfileDetailViewController empty(fresh.editor, announcer);
    // The type is spelled out because the pointers are of different widget classes, from which no
    // common list type could be deduced.
    for (const QObject* control : std::initializer_list<const QObject*>{
             empty.tile(), empty.titleLabel(), empty.badge(), empty.subtitleLabel(),
             empty.nameField(), empty.roundTripHint(), empty.localCheckbox(),
             empty.destinationsField(), empty.portField(), empty.protocolPopup(), empty.localHint(),
             empty.notesField(), empty.statusIcon(), empty.statusLabel(), empty.duplicateButton(),
             empty.content(), empty.placeholder()})
        EXPECT_NE(control, nullptr);
    EXPECT_EQ(empty.placeholder()->text(), u"No Profile Selected"_qs);
    EXPECT_EQ(empty.localCheckbox()->text(), u"Shape local network traffic"_qs);
    EXPECT_EQ(empty.duplicateButton()->text(), u"Duplicate"_qs);
    // The marks exist from the start, empty: name, six numbers, destinations and port.
    EXPECT_EQ(empty.warnings().size(), 9);
    for (const QLabel* mark : empty.warnings())
        EXPECT_TRUE(mark->pixmap().isNull());
    // Bandwidth, delay and packet loss in two directions make six fields. Bandwidth has a unit
    // pop-up in place of a stepper, which leaves four steppers.
    EXPECT_EQ(empty.numberFields().size(), 6);
    EXPECT_EQ(empty.steppers().size(), 4);
}

TEST_F(ProfileDetailTests, WithoutASelectionThePlaceholderShows) {
    models.editor.setSelection(first.id);
    processEvents();
    // First proves that a profile was shown, so the checks after clearing the selection test a
    // real change.
    ASSERT_EQ(form.displayedID(), first.id);
    EXPECT_TRUE(form.content()->isVisible());
    EXPECT_FALSE(form.placeholder()->isVisible());

    models.editor.setSelection(std::nullopt);
    processEvents();
    EXPECT_EQ(form.displayedID(), std::nullopt);
    EXPECT_FALSE(form.content()->isVisible());
    EXPECT_TRUE(form.placeholder()->isVisible());
    // The footer has to empty too, or it would offer to duplicate a profile that is no longer
    // shown.
    EXPECT_FALSE(form.duplicateButton()->isVisible());
    EXPECT_FALSE(form.statusIcon()->isVisible());
    EXPECT_TRUE(form.statusLabel()->text().isEmpty());
    // Centred in the pane.
    EXPECT_EQ(form.placeholder()->geometry(), form.rect());
    // Neither showing a valid profile nor clearing the form has anything to announce.
    EXPECT_TRUE(announcer.announcements.empty());
}

TEST_F(ProfileDetailTests, ADeletedSelectionEmptiesTheForm) {
    models.editor.setSelection(first.id);
    processEvents();
    // Removed behind the editor's back: the selection still names it.
    ASSERT_TRUE(models.profiles.remove(first.id).has_value());
    processEvents();
    // The editor's selection and the displayed ID may differ: the form shows the placeholder for
    // an ID that no longer names a stored profile.
    EXPECT_EQ(models.editor.selection(), first.id);
    EXPECT_EQ(form.displayedID(), std::nullopt);
    EXPECT_TRUE(form.placeholder()->isVisible());
}

TEST_F(ProfileDetailTests, TheHeaderNamesTheProfileItsKindAndState) {
    struct Case {
        QUuid id;
        // This flag and the next act on `first`, whichever profile the row selects.
        bool disable;
        bool activate;
        QString title;
        QString subtitle;
    };
    // The rows run in order on the same models and nothing deactivates a profile between them, so
    // the row that activates `first` has to stay last.
    const Case cases[] = {
        {first.id, false, false, u"First"_qs, u"Custom profile \u00B7 Off"_qs},
        {builtIn(1).id, false, false, builtIn(1).name, u"Built-in profile \u00B7 Off"_qs},
        {first.id, true, false, u"First"_qs, u"Custom profile \u00B7 Disabled"_qs},
        {first.id, false, true, u"First"_qs,
         u"Custom profile \u00B7 Conditioning nbnone0 (nbnone0)"_qs},
    };
    // The enabled state is set in each round, so the row that disables `first` does not affect the
    // one after it.
    for (const Case& c : cases) {
        (void)models.editor.setEnabled(!c.disable, first.id);
        if (c.activate)
            models.activate(first);
        models.editor.setSelection(c.id);
        processEvents();
        EXPECT_EQ(form.titleLabel()->text(), c.title);
        EXPECT_EQ(form.subtitleLabel()->text(), c.subtitle);
        // The badge belongs to the active profile, so it is expected in the last row alone.
        EXPECT_EQ(form.badge()->isVisible(), c.activate);
        EXPECT_EQ(form.tile()->size(), QSize(40, 40));
    }
}

TEST_F(ProfileDetailTests, TheTitleShowsTheSavedNameAndCutsALongOne) {
    models.editor.setSelection(first.id);
    processEvents();
    // The name is changed in the draft alone; the stored profile keeps "First", and the title must
    // go on showing that.
    ProfileDraft typing = *models.editor.draft(first.id);
    typing.name = u"Typed but not saved"_qs;
    models.editor.edit(typing);
    processEvents();
    EXPECT_EQ(form.titleLabel()->text(), u"First"_qs);

    Profile longName = first;
    longName.name = QString(60, QLatin1Char('W'));
    ASSERT_TRUE(models.profiles.update(longName).has_value());
    // Drops the typed name, so that the form shows the stored profile again.
    models.editor.discardDraft(first.id);
    processEvents();
    // text() keeps the full name of 60 letters, while displayedText() is what fits and ends in an
    // ellipsis. The width check makes sure that the long name does not push the form wider than
    // the fixture's 640.
    EXPECT_EQ(form.titleLabel()->text(), longName.name);
    EXPECT_LE(form.width(), 640);
    EXPECT_TRUE(form.titleLabel()->displayedText().endsWith(QChar(0x2026)));
}

TEST_F(ProfileDetailTests, TheFooterShowsAndAnnouncesTheFirstIssueOnce) {
    models.editor.setSelection(first.id);
    processEvents();
    EXPECT_FALSE(form.statusIcon()->isVisible());

    ProfileDraft broken = *models.editor.draft(first.id);
    // An empty name is an error, which gives the footer something to report.
    broken.name = QString();
    models.editor.edit(broken);
    processEvents();
    const std::vector<ValidationIssue> issues = models.editor.issues(first.id);
    // Guards the calls of front() below, which need at least one issue.
    ASSERT_FALSE(issues.empty());
    EXPECT_TRUE(form.statusIcon()->isVisible());
    EXPECT_EQ(form.statusLabel()->text(), issues.front().message);
    ASSERT_EQ(announcer.announcements.size(), 1u);
    EXPECT_EQ(announcer.announcements[0].text, issues.front().message);
    EXPECT_EQ(announcer.announcements[0].priority, AnnouncementPriority::high);
    // Duplicating is blocked for as long as the draft has an issue.
    EXPECT_FALSE(form.duplicateButton()->isEnabled());

    // The same message on the next run is not announced again; once cleared it is.
    models.editor.edit(broken);
    processEvents();
    EXPECT_EQ(announcer.announcements.size(), 1u);
    models.editor.discardDraft(first.id);
    processEvents();
    EXPECT_FALSE(form.statusIcon()->isVisible());
    EXPECT_TRUE(form.duplicateButton()->isEnabled());
    // The discard in between cleared the message, so the same text counts as new and the count
    // goes to 2.
    models.editor.edit(broken);
    processEvents();
    EXPECT_EQ(announcer.announcements.size(), 2u);
}

TEST_F(ProfileDetailTests, TheFormShowsTheDraftsTexts) {
    // The two directions get different values below, so a field wired to the wrong direction would
    // show up.
    Profile shown = custom(2, u"Shown"_qs);
    shown.notes = u"Line one"_qs;
    shown.downlink.bandwidth = Bandwidth{1.5, BandwidthUnit::mbps};
    shown.uplink.bandwidth = Bandwidth{512, BandwidthUnit::kbps};
    shown.uplink.delayMilliseconds = 35;
    shown.downlink.packetLossPercent = 2.5;
    // parse() is dereferenced directly, which holds because both texts are valid: one network with
    // a prefix and one single address.
    shown.destinations.networks = {*IPNetwork::parse(u"10.0.0.0/24"_qs),
                                   *IPNetwork::parse(u"192.168.1.20"_qs)};
    shown.destinations.ports = PortRange::make(8000, 8100);
    shown.destinations.transport = TransportProtocol::udp;
    shown.trafficScope = TrafficScope::ipv4Only;
    ASSERT_TRUE(models.profiles.add(shown).has_value());
    models.editor.setSelection(shown.id);
    processEvents();

    EXPECT_EQ(form.nameField()->text(), u"Shown"_qs);
    EXPECT_EQ(form.notesField()->text(), u"Line one"_qs);
    EXPECT_EQ(form.numberFields()[ProfileField::bandwidth(LD::downlink)]->text(), u"1.5"_qs);
    EXPECT_EQ(form.numberFields()[ProfileField::bandwidth(LD::uplink)]->text(), u"512"_qs);
    // This test sets no download delay, so the 20 is the one that custom() gives.
    EXPECT_EQ(form.numberFields()[ProfileField::delay(LD::downlink)]->text(), u"20"_qs);
    EXPECT_EQ(form.numberFields()[ProfileField::delay(LD::uplink)]->text(), u"35"_qs);
    EXPECT_EQ(form.numberFields()[ProfileField::packetLoss(LD::downlink)]->text(), u"2.5"_qs);
    EXPECT_EQ(form.unitPopups().at(LD::downlink)->currentText(), u"Mbps"_qs);
    EXPECT_EQ(form.unitPopups().at(LD::uplink)->currentText(), u"Kbps"_qs);
    // The formatter's rule has to follow the unit of its own direction, as the allowed maximum
    // depends on it.
    EXPECT_EQ(form.formatters()[ProfileField::bandwidth(LD::uplink)]->rule(),
              NumericInputRule::bandwidth(BandwidthUnit::kbps));
    EXPECT_EQ(form.steppers()[ProfileField::delay(LD::uplink)]->value(), 35);
    EXPECT_EQ(form.steppers()[ProfileField::packetLoss(LD::downlink)]->value(), 2.5);
    // Splits the field's text back into tokens, so the check does not depend on how the field
    // separates them.
    EXPECT_EQ(ProfileDetailViewController::destinationTokens(form.destinationsField()->text()),
              (QStringList{u"10.0.0.0/24"_qs, u"192.168.1.20"_qs}));
    // The range is shown with an en dash, not a hyphen.
    EXPECT_EQ(form.portField()->text(), u"8000\u20138100"_qs);
    // Compares the item's data and not its label, so the wording of the pop-up can change.
    EXPECT_EQ(form.protocolPopup()->currentData().toString(), u"udp"_qs);
    EXPECT_TRUE(form.scopeButtons().at(TrafficScope::ipv4Only)->isChecked());
    EXPECT_FALSE(form.scopeButtons().at(TrafficScope::ipv4AndIPv6)->isChecked());
    // Every number field, stepper and pop-up can be told apart by its accessible name.
    EXPECT_EQ(form.numberFields()[ProfileField::delay(LD::uplink)]->accessibleName(),
              u"Upload delay in milliseconds"_qs);
    EXPECT_EQ(form.steppers()[ProfileField::delay(LD::uplink)]->accessibleName(),
              u"Upload delay in milliseconds"_qs);
    EXPECT_EQ(form.steppers()[ProfileField::packetLoss(LD::downlink)]->accessibleName(),
              u"Download packet loss percentage"_qs);
    EXPECT_EQ(form.unitPopups().at(LD::uplink)->accessibleName(), u"Upload bandwidth unit"_qs);
    EXPECT_EQ(form.numberFields()[ProfileField::bandwidth(LD::downlink)]->placeholderText(),
              u"Unlimited"_qs);
}

TEST_F(ProfileDetailTests, ABuiltInProfileCannotBeEdited) {
    models.editor.setSelection(builtIn(2).id);
    processEvents();
    EXPECT_TRUE(form.subtitleLabel()->text().startsWith(u"Built-in profile \u00B7 "_qs));
    // Collects the controls that edit a value. The Duplicate button is left out because it must
    // stay enabled.
    std::vector<QWidget*> controls{form.nameField(), form.notesField(),    form.destinationsField(),
                                   form.portField(), form.protocolPopup(), form.localCheckbox()};
    for (QLineEdit* field : form.numberFields())
        controls.push_back(field);
    for (Stepper* stepper : form.steppers())
        controls.push_back(stepper);
    for (const auto& [direction, popup] : form.unitPopups())
        controls.push_back(popup);
    for (const auto& [scope, button] : form.scopeButtons())
        controls.push_back(button);
    // Six single controls, six number fields, four steppers, two unit pop-ups and three scope
    // buttons make 21. Without this check an empty map would let the loop below pass with nothing
    // tested.
    ASSERT_EQ(controls.size(), 6u + 6u + 4u + 2u + 3u);
    for (QWidget* control : controls)
        EXPECT_FALSE(control->isEnabled()) << control->accessibleName().toStdString();
    // Duplicating a built-in profile is allowed.
    EXPECT_TRUE(form.duplicateButton()->isEnabled());

    // Going back to a custom profile must enable the controls again, not leave them as the
    // built-in one set them.
    models.editor.setSelection(first.id);
    processEvents();
    EXPECT_TRUE(form.nameField()->isEnabled());
    EXPECT_TRUE(form.steppers()[ProfileField::delay(LD::downlink)]->isEnabled());
}

TEST_F(ProfileDetailTests, WhatTheDraftSaysEnablesAndTitlesControls) {
    models.editor.setSelection(first.id);
    processEvents();
    // Kept for the whole test: the form updates this pop-up on a render and does not replace it.
    QComboBox* downUnit = form.unitPopups().at(LD::downlink);
    // With no bandwidth entered there is nothing for a unit to apply to.
    EXPECT_FALSE(downUnit->isEnabled());
    EXPECT_EQ(form.protocolPopup()->itemText(0), u"All protocols"_qs);
    EXPECT_TRUE(form.localCheckbox()->isEnabled());
    EXPECT_EQ(
        form.localHint()->text(),
        u"Printers, file servers and media receivers aren\u2019t affected when unchecked."_qs);

    // What is put in the draft, followed by what the form should make of it. `listed` means that
    // the draft names at least one destination.
    struct Case {
        QString bandwidth;
        QStringList destinations;
        QString port;
        bool unitEnabled;
        bool listed;
        QString firstProtocol;
    };
    // The first row gives a port, which narrows the first protocol item to TCP and UDP. The second
    // has nothing but blanks, which count as empty in all three fields. The third lists an
    // address, which takes the local network choice away.
    const Case cases[] = {
        {u"5"_qs, {}, u"443"_qs, true, false, u"TCP and UDP"_qs},
        {u"  "_qs, {u"  "_qs}, u" \t"_qs, false, false, u"All protocols"_qs},
        {u"1"_qs, {u"10.0.0.1"_qs}, {}, true, true, u"All protocols"_qs},
    };
    for (const Case& c : cases) {
        // Starts from the current draft but overwrites the three texts in question, so nothing of
        // the previous row remains in them.
        ProfileDraft draft = draftOf(first.id);
        draft.downlink.bandwidthText = c.bandwidth;
        draft.destinationTexts = c.destinations;
        draft.portText = c.port;
        showDraft(draft);
        EXPECT_EQ(downUnit->isEnabled(), c.unitEnabled) << c.bandwidth.toStdString();
        EXPECT_EQ(form.protocolPopup()->itemText(0), c.firstProtocol);
        // Listed destinations are conditioned even on the local network, so the checkbox would
        // have no effect and is disabled.
        EXPECT_EQ(form.localCheckbox()->isEnabled(), !c.listed);
        EXPECT_EQ(
            form.localHint()->text(),
            c.listed
                ? u"Listed destinations are conditioned even if they\u2019re on the local network."_qs
                : u"Printers, file servers and media receivers aren\u2019t affected when unchecked."_qs);
        // The accessible description has to give the reason too, as a disabled checkbox alone does
        // not explain itself to a screen reader.
        EXPECT_EQ(form.localCheckbox()->accessibleDescription().startsWith(u"Not available"_qs),
                  c.listed);
    }
}

TEST_F(ProfileDetailTests, TheRoundTripHintAddsTheStoredDelays) {
    Profile delays = custom(3, u"Delays"_qs);
    delays.downlink.delayMilliseconds = 30;
    delays.uplink.delayMilliseconds = 20;
    Profile none = custom(4, u"None"_qs);
    // custom() gives a download delay, so it is set to zero here to get a profile without any.
    none.downlink.delayMilliseconds = 0;
    ASSERT_TRUE(models.profiles.add(delays).has_value());
    ASSERT_TRUE(models.profiles.add(none).has_value());

    models.editor.setSelection(none.id);
    processEvents();
    // With a sum of zero the sentence about the round trip is left out and the bandwidth advice
    // stands alone.
    EXPECT_EQ(form.roundTripHint()->text(), u"Leave bandwidth empty for no limit."_qs);
    models.editor.setSelection(delays.id);
    processEvents();
    // 30 ms down and 20 ms up make 50, written with a no-break space before the unit.
    const QString fifty =
        u"Leave bandwidth empty for no limit. Adds 50\u00A0ms to the round trip."_qs;
    EXPECT_EQ(form.roundTripHint()->text(), fifty);
    // An unsaved delay changes nothing.
    ProfileDraft typing = draftOf(delays.id);
    // Would make the sum 530 if the hint read the draft.
    typing.uplink.delayText = u"500"_qs;
    showDraft(typing);
    EXPECT_EQ(form.roundTripHint()->text(), fifty);
}

TEST_F(ProfileDetailTests, IssuesMarkTheirFieldsAndClearAgain) {
    models.editor.setSelection(first.id);
    processEvents();
    const ProfileField delay = ProfileField::delay(LD::uplink);
    ProfileDraft broken = draftOf(first.id);
    // Set in the draft directly, so the field's formatter does not get to refuse it. A delay must
    // be a whole number, so 1.5 is an issue.
    broken.uplink.delayText = u"1.5"_qs;
    broken.destinationTexts = {u"not-an-address"_qs};
    showDraft(broken);

    const std::vector<ValidationIssue> issues = models.editor.issues(first.id);
    // The checks below index the issues: the delay comes first and the destinations second.
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(issues[0].field, delay);
    EXPECT_FALSE(form.warnings()[delay]->pixmap().isNull());
    EXPECT_EQ(test::shownToolTip(form.warnings()[delay]), issues[0].message);
    EXPECT_EQ(form.validationBorder(delay)->borderWidth(), 2);
    // The message is also the field's accessible description, since a coloured border and an icon
    // say nothing to a screen reader.
    EXPECT_EQ(form.numberFields()[delay]->accessibleDescription(), issues[0].message);
    EXPECT_EQ(form.validationBorder(ProfileField::destinations())->borderWidth(), 2);
    EXPECT_EQ(form.destinationsField()->accessibleDescription(), issues[1].message);
    // Unmarked fields stay clear.
    EXPECT_TRUE(form.warnings()[ProfileField::name()]->pixmap().isNull());
    EXPECT_EQ(form.validationBorder(ProfileField::name())->borderWidth(), 0);
    // Both fields are marked, but the footer has room for the first issue alone.
    EXPECT_EQ(form.statusLabel()->text(), issues[0].message);
    // Still nine: marks are filled and emptied in place, not added for an issue.
    EXPECT_EQ(form.warnings().size(), 9);

    models.editor.discardDraft(first.id);
    processEvents();
    EXPECT_TRUE(form.warnings()[delay]->pixmap().isNull());
    EXPECT_TRUE(form.warnings()[delay]->toolTip().isEmpty());
    EXPECT_EQ(form.validationBorder(delay)->borderWidth(), 0);
    EXPECT_TRUE(form.numberFields()[delay]->accessibleDescription().isEmpty());
    // The bandwidth field has a standing description of its own, which must survive the clearing,
    // while the delay field's becomes empty.
    EXPECT_EQ(form.numberFields()[ProfileField::bandwidth(LD::uplink)]->accessibleDescription(),
              u"Leave empty for no limit."_qs);
    EXPECT_TRUE(form.statusLabel()->text().isEmpty());
}

TEST_F(ProfileDetailTests, TheLabelColumnFitsTheWidestLabel) {
    // 118 is the width with no label to measure. A label of 102 still fits it, while one of 130.2
    // widens the column to 147, a whole number.
    EXPECT_EQ(ProfileDetailViewController::labelColumnWidth(std::nullopt), 118);
    EXPECT_EQ(ProfileDetailViewController::labelColumnWidth(102), 118);
    EXPECT_EQ(ProfileDetailViewController::labelColumnWidth(130.2), 147);

    // The grids are read in the order given, so the three labels of the conditions come before
    // those of the settings.
    const QList<QLabel*> labels = ProfileDetailViewController::labelColumnFields(
        {form.conditionsGrid(), form.settingsGrid()});
    QStringList texts;
    for (const QLabel* label : labels)
        texts.append(label->text());
    EXPECT_EQ(texts, (QStringList{u"Bandwidth:"_qs, u"Delay:"_qs, u"Packet loss:"_qs, u"Name:"_qs,
                                  u"Traffic scope:"_qs, u"Destinations:"_qs, u"Port:"_qs,
                                  u"Local network:"_qs, u"Notes:"_qs}));
    // The two grids share one computed width so that their labels line up; the conditions grid's
    // column is one less than that of the settings grid.
    EXPECT_EQ(form.settingsGrid()->columnMinimumWidth(0), form.labelColumnWidth());
    EXPECT_EQ(form.conditionsGrid()->columnMinimumWidth(0), form.labelColumnWidth() - 1);
}

TEST_F(ProfileDetailTests, TabMovesThroughTheFormAsItReads) {
    // With bandwidths, so that the unit pop-ups are enabled and take the focus.
    Profile limited = first;
    // Qt passes over disabled widgets when tabbing, and a unit pop-up without a bandwidth is
    // disabled.
    limited.downlink.bandwidth = Bandwidth{10, BandwidthUnit::mbps};
    limited.uplink.bandwidth = Bandwidth{2, BandwidthUnit::mbps};
    ASSERT_TRUE(models.profiles.update(limited).has_value());
    models.editor.setSelection(first.id);
    form.activateWindow();
    processEvents();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.nameField()->setFocus();
    // The order runs along the rows: the download field with its unit or stepper, then the upload
    // one, before the next row begins. The name field comes right before the first of these.
    const std::vector<QWidget*> expected{
        form.numberFields()[ProfileField::bandwidth(LD::downlink)],
        form.unitPopups().at(LD::downlink),
        form.numberFields()[ProfileField::bandwidth(LD::uplink)],
        form.unitPopups().at(LD::uplink),
        form.numberFields()[ProfileField::delay(LD::downlink)],
        form.steppers()[ProfileField::delay(LD::downlink)],
        form.numberFields()[ProfileField::delay(LD::uplink)],
    };
    for (QWidget* next : expected) {
        // Sent to whichever widget has the focus now, so one wrong step makes the following ones
        // fail as well; the first failure is the one to look at.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->accessibleName().toStdString();
    }
    // Jumps ahead here, so the fields between the upload delay and the port are not covered.
    form.portField()->setFocus();
    QTest::keyClick(form.portField(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form.protocolPopup());
    // From the last field of the form to the footer.
    form.notesField()->setFocus();
    // Tab has to leave the notes field and not insert a tab character into the text.
    QTest::keyClick(form.notesField(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form.duplicateButton());
}

TEST_F(ProfileDetailTests, NamesAndTypedTextsReadAsTyped) {
    models.editor.setSelection(first.id);
    processEvents();
    // These names look like markup. A label that interpreted them would drop or restyle parts of
    // the name, so they are checked wherever the form shows a name or a typed text.
    for (const QString& name : test::markupNames) {
        // No field being edited: each render fills them all.
        if (QWidget* focused = form.window()->focusWidget())
            focused->clearFocus();
        Profile named = first;
        named.name = name;
        ASSERT_TRUE(models.profiles.update(named).has_value()) << name.toStdString();
        processEvents();
        // Compares what the label shows to the user, not just the string stored in it.
        EXPECT_EQ(test::shownText(form.titleLabel()), name);
        EXPECT_EQ(form.nameField()->text(), name);

        // A destination that is no address: its issue quotes it in the mark's tooltip and in
        // the footer.
        ProfileDraft draft = draftOf(first.id);
        // The name doubles as a bad destination, which brings it into an issue message without
        // another list of texts.
        draft.destinationTexts = QStringList{name};
        showDraft(draft);
        const std::vector<ValidationIssue> issues = models.editor.issues(first.id);
        ASSERT_FALSE(issues.empty()) << name.toStdString();
        const QString message = issues.front().message;
        EXPECT_TRUE(message.contains(name)) << message.toStdString();
        EXPECT_EQ(test::shownToolTip(form.warnings()[ProfileField::destinations()]), message);
        EXPECT_EQ(test::shownText(form.statusLabel()), message);
        // Looks through the labels of the whole form, so one that the checks above do not name is
        // covered as well.
        EXPECT_EQ(test::labelsReadAsMarkup(&form), QStringList()) << name.toStdString();
        // Removes the issue and the bad destination, so the next name starts from the stored
        // profile.
        models.editor.discardDraft(first.id);
        processEvents();
    }
}

TEST_F(ProfileDetailTests, TheFieldBeingEditedKeepsItsTextAndCaret) {
    Profile other = custom(5, u"Other"_qs);
    ASSERT_TRUE(models.profiles.add(other).has_value());
    models.editor.setSelection(first.id);
    form.activateWindow();
    processEvents();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.nameField()->setFocus();
    // Typing at position 2 puts the letters inside the word: "Fi", "XY", "rst".
    form.nameField()->setCursorPosition(2);
    QTest::keyClicks(form.nameField(), u"XY"_qs);
    processEvents();
    ASSERT_EQ(form.nameField()->text(), u"FiXYrst"_qs);
    // A place in the middle of the text, as QLineEdit::setText() would move the caret to the end
    // and so give a rewrite away.
    form.nameField()->setCursorPosition(3);

    // Changes of the models re-render the form, but not the field being edited.
    (void)models.editor.setEnabled(false, other.id);
    models.activate(first);
    ProfileDraft sameText = draftOf(first.id);
    // Differs from the field on purpose: if the render wrote the draft's name into the field, the
    // text check below would fail.
    sameText.name = u"Something else"_qs;
    sameText.notes = u"New notes"_qs;
    showDraft(sameText);
    // The badge and the notes prove that a render took place, without which an unchanged name
    // field would mean nothing.
    EXPECT_TRUE(form.badge()->isVisible());
    EXPECT_EQ(form.notesField()->text(), u"New notes"_qs);
    EXPECT_EQ(form.nameField()->text(), u"FiXYrst"_qs);
    EXPECT_EQ(form.nameField()->cursorPosition(), 3);
    // The title shows the saved name meanwhile.
    EXPECT_EQ(form.titleLabel()->text(), u"First"_qs);

    // Another profile replaces it.
    models.editor.setSelection(other.id);
    processEvents();
    EXPECT_EQ(form.nameField()->text(), u"Other"_qs);
}

TEST_F(ProfileDetailTests, DuplicateEndsEditingAndAsksTheDelegate) {
    // Local to the test, so it is destroyed before the form, which belongs to the fixture. The
    // form must therefore not own it.
    DuplicateCounter delegate;
    form.setDelegate(&delegate);
    models.editor.setSelection(first.id);
    processEvents();
    form.duplicateButton()->click();
    EXPECT_EQ(delegate.count, 1);

    // Held weakly: once the delegate is gone the button does nothing.
    {
        // Destroyed at the closing brace while still set as the delegate, which leaves the form
        // without one.
        DuplicateCounter shortLived;
        form.setDelegate(&shortLived);
    }
    // Clicked with no delegate left: the form has to check for one before calling it.
    form.duplicateButton()->click();
    EXPECT_EQ(form.delegate(), nullptr);
}

} // namespace
} // namespace nimbrel

#include "ProfileDetailTests.moc"
