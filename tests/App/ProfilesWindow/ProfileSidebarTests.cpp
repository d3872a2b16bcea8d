/*
 * Drives a real sidebar over the editor model and checks that its rows, its selection and its
 * delete button agree with that model. Changes go two ways: a test alters the model and runs
 * processEvents() before it reads the list, or it acts on the list and expects the model to have
 * changed at once. The two custom profiles share fixed ids across the tests, so rows can be looked
 * up by id. Tests that click also resize and show the sidebar first, because a click needs real
 * row geometry.
 */
#include "Nimbrel/ProfilesWindow/FooterButton.h"
#include "Nimbrel/ProfilesWindow/ProfileSidebarViewController.h"

#include "tests/App/ProfilesWindow/ProfilesWindowTestSupport.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

using test::builtIn;
using test::custom;
using test::processEvents;

const Profile first = custom(1, u"First"_qs);
const Profile second = custom(2, u"Second"_qs);

class ProfileSidebarTests : public ::testing::Test {
protected:
    // ASSERT_TRUE in a void helper ends only the helper. If an add failed, the calling test would
    // be marked as failed but would still run on with fewer rows.
    void addCustomProfiles() {
        for (const Profile& profile : {first, second})
            ASSERT_TRUE(models.profiles.add(profile).has_value());
        processEvents();
    }

    // Gives an id only when exactly one row is selected and that row stands for a profile. No
    // selection, several selected rows and a selected group row all come back as nullopt.
    std::optional<QUuid> selectedRowID() const {
        const QModelIndexList selected = sidebar.outlineView()->selectionModel()->selectedRows();
        if (selected.size() != 1)
            return std::nullopt;
        const auto profile = sidebar.profile(selected.front());
        return profile ? std::optional<QUuid>(profile->id) : std::nullopt;
    }

    // Declared before the sidebar, which is built on models.editor; members are destroyed in
    // reverse order, so the editor outlives the sidebar.
    test::EditorModels models;
    ProfileSidebarViewController sidebar{models.editor};
};

TEST_F(ProfileSidebarTests, TheCustomGroupIsShownOnlyWhileThereAreCustomProfiles) {
    ProfileOutlineView* outline = sidebar.outlineView();
    const ProfileSidebarModel* rows = sidebar.model();
    ASSERT_EQ(rows->rowCount(), 1);
    // At the top level there is one group row, and the nine built-in profiles are its children.
    EXPECT_EQ(rows->rowCount(sidebar.builtInHeaderRow()), 9);
    EXPECT_FALSE(sidebar.customHeaderRow().isValid());
    // 1 group row + 9 profiles = 10, which holds only if the built-in group starts expanded.
    EXPECT_EQ(outline->shownRowCount(), 10);

    const std::optional<QUuid> added = models.editor.newProfile();
    ASSERT_TRUE(added.has_value());
    processEvents();
    ASSERT_EQ(rows->rowCount(), 2);
    ASSERT_TRUE(sidebar.customHeaderRow().isValid());
    // The group row appears together with its first profile and has to be open already, or the new
    // row would be hidden.
    EXPECT_EQ(rows->rowCount(sidebar.customHeaderRow()), 1);
    EXPECT_TRUE(outline->isExpanded(sidebar.customHeaderRow()));
    EXPECT_TRUE(outline->isExpanded(sidebar.builtInHeaderRow()));
    // The new profile is selected in the model, so its row is selected in the list.
    EXPECT_EQ(selectedRowID(), added);

    (void)models.editor.remove(*added);
    // The removed profile was the only custom one, so its group row must go with it and the top
    // level is back to one row.
    processEvents();
    EXPECT_EQ(rows->rowCount(), 1);
    EXPECT_FALSE(sidebar.customHeaderRow().isValid());
    EXPECT_TRUE(sidebar.customItems().empty());
}

TEST_F(ProfileSidebarTests, GroupRowsCannotBeSelectedOrFolded) {
    addCustomProfiles();
    ProfileOutlineView* outline = sidebar.outlineView();
    EXPECT_FALSE(outline->rootIsDecorated());
    EXPECT_FALSE(outline->itemsExpandable());
    for (const QModelIndex& header : {sidebar.builtInHeaderRow(), sidebar.customHeaderRow()}) {
        ASSERT_TRUE(header.isValid());
        EXPECT_FALSE(header.flags().testFlag(Qt::ItemIsSelectable));
        // A group row is in the same model as the profiles but has no profile behind it, which is
        // how callers tell the two apart.
        EXPECT_EQ(sidebar.profile(header), std::nullopt);
    }

    // The sidebar needs a size and has to be shown before visualRect() gives a usable place for
    // the click.
    sidebar.resize(300, 800);
    sidebar.show();
    models.editor.setSelection(first.id);
    processEvents();
    // A click on the "Custom" header leaves the selection where it was.
    const QRect header = outline->visualRect(sidebar.customHeaderRow());
    // Item views take mouse events on their viewport, and visualRect() is in viewport coordinates,
    // so the two fit together without mapping.
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, header.center());
    processEvents();
    EXPECT_EQ(models.editor.selection(), first.id);
    EXPECT_EQ(selectedRowID(), first.id);
}

TEST_F(ProfileSidebarTests, SelectionGoesBothWaysWithoutAnEcho) {
    addCustomProfiles();
    // Created after the profiles are added, so the counts below include only the changes made from
    // here on.
    QSignalSpy selectionChanges(&models.editor, &ProfileEditorModel::selectionChanged);

    // From the model to the list.
    models.editor.setSelection(second.id);
    processEvents();
    EXPECT_EQ(selectedRowID(), second.id);
    EXPECT_EQ(selectionChanges.count(), 1);

    // From the list to the model: exactly one change, and the reload it causes re-selects the
    // same row without writing the model again.
    sidebar.outlineView()->setCurrentIndex(sidebar.row(first.id));
    // Read before processEvents(): the list has to write its selection to the model directly, not
    // with the later reload.
    EXPECT_EQ(models.editor.selection(), first.id);
    EXPECT_EQ(selectionChanges.count(), 2);
    processEvents();
    EXPECT_EQ(selectedRowID(), first.id);
    // Still 2 after the reload. A sidebar that wrote the re-selected row back to the model would
    // make it 3.
    EXPECT_EQ(selectionChanges.count(), 2);

    // A reload for another reason (the active profile changes) keeps the row selected and
    // tells the model nothing.
    models.activate(second);
    processEvents();
    EXPECT_EQ(selectedRowID(), first.id);
    EXPECT_EQ(selectionChanges.count(), 2);
    // Items come in the order the profiles were added, so index 1 is the second profile and index
    // 0 the first.
    EXPECT_TRUE(sidebar.customItems()[1].active);
    EXPECT_FALSE(sidebar.customItems()[0].active);
}

TEST_F(ProfileSidebarTests, ClickingBelowTheRowsClearsTheSelection) {
    sidebar.resize(300, 800);
    sidebar.show();
    models.editor.setSelection(builtIn(2).id);
    processEvents();
    ASSERT_EQ(selectedRowID(), builtIn(2).id);

    ProfileOutlineView* outline = sidebar.outlineView();
    // Five pixels above the bottom edge. The 800-pixel height leaves empty space under the rows,
    // and the assertion makes sure that no row lies at this point.
    const QPoint below(40, outline->viewport()->height() - 5);
    ASSERT_FALSE(outline->indexAt(below).isValid());
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, below);
    // As with a chosen row, the model is cleared during the click itself; the list is looked at
    // after the events have run.
    EXPECT_EQ(models.editor.selection(), std::nullopt);
    processEvents();
    EXPECT_EQ(selectedRowID(), std::nullopt);
}

TEST_F(ProfileSidebarTests, TheDeleteButtonIsEnabledOnlyForAListedCustomProfile) {
    addCustomProfiles();
    // A well-formed id that no profile has, so the model has a selection for which the list has no
    // row.
    const QUuid unknown = QUuid::fromString(u"DDDDDDDD-0000-4000-8000-000000000000"_qs);
    const std::pair<std::optional<QUuid>, bool> cases[] = {
        {first.id, true},
        {builtIn(0).id, false},
        {std::nullopt, false},
        {unknown, false},
    };
    for (const auto& [selection, enabled] : cases) {
        models.editor.setSelection(selection);
        processEvents();
        EXPECT_EQ(sidebar.removeButton()->isEnabled(), enabled);
        // The built-in case is left out on purpose: its button is disabled too, but its row exists
        // and may stay selected.
        if (!selection || *selection == unknown) {
            EXPECT_FALSE(sidebar.outlineView()->selectionModel()->hasSelection());
        }
    }
    // A disabled button draws its symbol in the tertiary colour.
    const QColor disabledTint = sidebar.removeButton()->tint();
    // The loop ended with the unknown id selected, so the tint taken above belongs to the disabled
    // button. Selecting a custom profile enables it, and the tint must differ.
    models.editor.setSelection(first.id);
    processEvents();
    EXPECT_NE(sidebar.removeButton()->tint(), disabledTint);
}

TEST_F(ProfileSidebarTests, ItemsCarryTheEnabledAndToggleStates) {
    addCustomProfiles();
    ASSERT_TRUE(models.editor.setEnabled(false, second.id));
    processEvents();
    ASSERT_EQ(sidebar.customItems().size(), 2u);
    EXPECT_TRUE(sidebar.customItems()[0].enabled);
    EXPECT_FALSE(sidebar.customItems()[1].enabled);
    EXPECT_TRUE(sidebar.customItems()[1].canToggle);
    // Items are the same item when they are about the same profile.
    SidebarProfile changed = sidebar.customItems()[0];
    // Both the active state and the name are changed, so a comparison of all members would call
    // the two items different.
    changed.active = !changed.active;
    changed.profile.name = u"Renamed"_qs;
    EXPECT_EQ(changed, sidebar.customItems()[0]);
    EXPECT_FALSE(sidebar.customItems()[0] == sidebar.customItems()[1]);
}

} // namespace
} // namespace nimbrel
