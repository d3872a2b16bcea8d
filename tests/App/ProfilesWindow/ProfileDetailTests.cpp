#include "Nimbrel/Common/ElidingLabel.h"
#include "Nimbrel/Common/RecordingAnnouncer.h"
#include "Nimbrel/ProfilesWindow/ProfileDetailViewController.h"

#include "tests/App/ProfilesWindow/ProfilesWindowTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

using test::builtIn;
using test::custom;
using test::processEvents;

const Profile first = custom(1, u"First"_qs);

// Counts the Duplicate button's requests.
class DuplicateCounter final : public QObject, public ProfileDetailDelegate {
    Q_OBJECT
public:
    void duplicateSelectedProfile() override { ++count; }
    int count = 0;
};

class ProfileDetailTests : public ::testing::Test {
protected:
    ProfileDetailTests() {
        EXPECT_TRUE(models.profiles.add(first).has_value());
        form.resize(640, 660);
        form.show();
        processEvents();
    }

    test::EditorModels models;
    RecordingAnnouncer announcer;
    ProfileDetailViewController form{models.editor, announcer};
};

TEST_F(ProfileDetailTests, EveryControlExistsFromTheStart) {
    test::EditorModels fresh;
    fresh.editor.setSelection(std::nullopt);
    ProfileDetailViewController empty(fresh.editor, announcer);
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
    EXPECT_TRUE(empty.warnings().isEmpty());
}

TEST_F(ProfileDetailTests, WithoutASelectionThePlaceholderShows) {
    models.editor.setSelection(first.id);
    processEvents();
    ASSERT_EQ(form.displayedID(), first.id);
    EXPECT_TRUE(form.content()->isVisible());
    EXPECT_FALSE(form.placeholder()->isVisible());

    models.editor.setSelection(std::nullopt);
    processEvents();
    EXPECT_EQ(form.displayedID(), std::nullopt);
    EXPECT_FALSE(form.content()->isVisible());
    EXPECT_TRUE(form.placeholder()->isVisible());
    EXPECT_FALSE(form.duplicateButton()->isVisible());
    EXPECT_FALSE(form.statusIcon()->isVisible());
    EXPECT_TRUE(form.statusLabel()->text().isEmpty());
    // Centred in the pane.
    EXPECT_EQ(form.placeholder()->geometry(), form.rect());
    EXPECT_TRUE(announcer.announcements.empty());
}

TEST_F(ProfileDetailTests, ADeletedSelectionEmptiesTheForm) {
    models.editor.setSelection(first.id);
    processEvents();
    // Removed behind the editor's back: the selection still names it.
    ASSERT_TRUE(models.profiles.remove(first.id).has_value());
    processEvents();
    EXPECT_EQ(models.editor.selection(), first.id);
    EXPECT_EQ(form.displayedID(), std::nullopt);
    EXPECT_TRUE(form.placeholder()->isVisible());
}

TEST_F(ProfileDetailTests, TheHeaderNamesTheProfileItsKindAndState) {
    struct Case {
        QUuid id;
        bool disable;
        bool activate;
        QString title;
        QString subtitle;
    };
    const Case cases[] = {
        {first.id, false, false, u"First"_qs, u"Custom profile \u00B7 Off"_qs},
        {builtIn(1).id, false, false, builtIn(1).name, u"Built-in profile \u00B7 Off"_qs},
        {first.id, true, false, u"First"_qs, u"Custom profile \u00B7 Disabled"_qs},
        {first.id, false, true, u"First"_qs,
         u"Custom profile \u00B7 Conditioning nbnone0 (nbnone0)"_qs},
    };
    for (const Case& c : cases) {
        (void)models.editor.setEnabled(!c.disable, first.id);
        if (c.activate)
            models.activate(first);
        models.editor.setSelection(c.id);
        processEvents();
        EXPECT_EQ(form.titleLabel()->text(), c.title);
        EXPECT_EQ(form.subtitleLabel()->text(), c.subtitle);
        EXPECT_EQ(form.badge()->isVisible(), c.activate);
        EXPECT_EQ(form.tile()->size(), QSize(40, 40));
    }
}

TEST_F(ProfileDetailTests, TheTitleShowsTheSavedNameAndCutsALongOne) {
    models.editor.setSelection(first.id);
    processEvents();
    ProfileDraft typing = *models.editor.draft(first.id);
    typing.name = u"Typed but not saved"_qs;
    models.editor.edit(typing);
    processEvents();
    EXPECT_EQ(form.titleLabel()->text(), u"First"_qs);

    Profile longName = first;
    longName.name = QString(60, QLatin1Char('W'));
    ASSERT_TRUE(models.profiles.update(longName).has_value());
    models.editor.discardDraft(first.id);
    processEvents();
    EXPECT_EQ(form.titleLabel()->text(), longName.name);
    EXPECT_LE(form.width(), 640);
    EXPECT_TRUE(form.titleLabel()->displayedText().endsWith(QChar(0x2026)));
}

TEST_F(ProfileDetailTests, TheFooterShowsAndAnnouncesTheFirstIssueOnce) {
    models.editor.setSelection(first.id);
    processEvents();
    EXPECT_FALSE(form.statusIcon()->isVisible());

    ProfileDraft broken = *models.editor.draft(first.id);
    broken.name = QString();
    models.editor.edit(broken);
    processEvents();
    const std::vector<ValidationIssue> issues = models.editor.issues(first.id);
    ASSERT_FALSE(issues.empty());
    EXPECT_TRUE(form.statusIcon()->isVisible());
    EXPECT_EQ(form.statusLabel()->text(), issues.front().message);
    ASSERT_EQ(announcer.announcements.size(), 1u);
    EXPECT_EQ(announcer.announcements[0].text, issues.front().message);
    EXPECT_EQ(announcer.announcements[0].priority, AnnouncementPriority::high);
    EXPECT_FALSE(form.duplicateButton()->isEnabled());

    // The same message on the next run is not announced again; once cleared it is.
    models.editor.edit(broken);
    processEvents();
    EXPECT_EQ(announcer.announcements.size(), 1u);
    models.editor.discardDraft(first.id);
    processEvents();
    EXPECT_FALSE(form.statusIcon()->isVisible());
    EXPECT_TRUE(form.duplicateButton()->isEnabled());
    models.editor.edit(broken);
    processEvents();
    EXPECT_EQ(announcer.announcements.size(), 2u);
}

TEST_F(ProfileDetailTests, DuplicateEndsEditingAndAsksTheDelegate) {
    DuplicateCounter delegate;
    form.setDelegate(&delegate);
    models.editor.setSelection(first.id);
    processEvents();
    form.duplicateButton()->click();
    EXPECT_EQ(delegate.count, 1);

    // Held weakly: once the delegate is gone the button does nothing.
    {
        DuplicateCounter shortLived;
        form.setDelegate(&shortLived);
    }
    form.duplicateButton()->click();
    EXPECT_EQ(form.delegate(), nullptr);
}

} // namespace
} // namespace nimbrel

#include "ProfileDetailTests.moc"
