#include "Nimbrel/ProfilesWindow/FooterButton.h"
#include "Nimbrel/ProfilesWindow/ProfileRowView.h"
#include "Nimbrel/ProfilesWindow/ProfileSidebarViewController.h"
#include "Nimbrel/ProfilesWindow/ProfilesWindowController.h"

#include "tests/App/ProfilesWindow/ProfilesWindowTestSupport.h"
#include "tests/App/ProfilesWindow/RecordingSidebarDelegate.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <QUndoStack>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

using test::builtIn;
using test::custom;
using test::processEvents;

const Profile first = custom(1, u"First"_qs);
const Profile second = custom(2, u"Second"_qs);

// A menu as its titles in order ("-" for a separator) and whether each item is enabled.
struct MenuItems {
    QStringList titles;
    QList<bool> enabled;
};

MenuItems items(const QMenu* menu) {
    MenuItems result;
    for (const QAction* action : menu->actions()) {
        result.titles.append(action->isSeparator() ? u"-"_qs : action->text());
        result.enabled.append(action->isEnabled());
    }
    return result;
}

class ProfileSidebarInteractionTests : public ::testing::Test {
protected:
    ProfileSidebarInteractionTests() {
        for (const Profile& profile : {first, second})
            EXPECT_TRUE(models.profiles.add(profile).has_value());
        sidebar->setDelegate(&delegate);
        window.resize(320, 800);
        sidebar->resize(320, 800);
        processEvents();
    }

    ProfileRowView* rowView(const QUuid& id) const {
        QTreeWidgetItem* row = sidebar->row(id);
        return row ? qobject_cast<ProfileRowView*>(sidebar->outlineView()->itemWidget(row, 0))
                   : nullptr;
    }

    // Leaves `keep` the only enabled profile.
    void disableAllBut(const QUuid& keep) {
        for (const auto& list : {models.editor.builtInProfiles(), models.editor.customProfiles()}) {
            for (const Profile& profile : list) {
                if (profile.id != keep) {
                    ASSERT_TRUE(models.editor.setEnabled(false, profile.id));
                }
            }
        }
        processEvents();
    }

    void press(Qt::Key key, const QString& text, Qt::KeyboardModifiers modifiers = {},
               quint32 nativeModifiers = 0) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, 0, 0, nativeModifiers, text);
        QCoreApplication::sendEvent(sidebar->outlineView(), &event);
        processEvents();
    }

    QUndoStack& undo() { return *window.undoStack(); }

    test::EditorModels models;
    ProfilesWindow window;
    ProfileSidebarViewController* sidebar =
        new ProfileSidebarViewController(models.editor, &window);
    test::RecordingSidebarDelegate delegate;
};

TEST_F(ProfileSidebarInteractionTests, RowShowsCheckboxNameSummaryAndActiveMark) {
    ASSERT_TRUE(models.editor.setEnabled(false, second.id));
    models.activate(builtIn(1));
    processEvents();

    ProfileRowView* active = rowView(builtIn(1).id);
    ASSERT_NE(active, nullptr);
    EXPECT_TRUE(active->checkbox()->isChecked());
    EXPECT_TRUE(active->checkbox()->isEnabled());
    EXPECT_TRUE(active->checkbox()->text().isEmpty());
    EXPECT_EQ(active->checkbox()->accessibleName(), u"Enable "_qs + builtIn(1).name);
    const QString help =
        u"Disabled profiles aren\u2019t in the menu bar menu, so they can\u2019t be "
        u"turned on."_qs;
    EXPECT_EQ(active->checkbox()->toolTip(), help);
    EXPECT_EQ(active->checkbox()->accessibleDescription(), help);
    EXPECT_EQ(active->nameLabel()->text(), builtIn(1).name);
    EXPECT_EQ(active->summaryLabel()->text(), builtIn(1).summary());
    EXPECT_FALSE(active->activeMark()->isHidden());
    const QString tip = builtIn(1).name + u"\n"_qs + builtIn(1).summary();
    EXPECT_EQ(active->toolTip(), tip);
    EXPECT_EQ(active->nameLabel()->toolTip(), tip);
    EXPECT_EQ(active->summaryLabel()->toolTip(), tip);
    EXPECT_EQ(active->accessibleName(),
              builtIn(1).name + u", "_qs + builtIn(1).summary() + u", built-in, active"_qs);

    ProfileRowView* disabled = rowView(second.id);
    ASSERT_NE(disabled, nullptr);
    EXPECT_FALSE(disabled->checkbox()->isChecked());
    EXPECT_TRUE(disabled->activeMark()->isHidden());
    EXPECT_EQ(disabled->accessibleName(),
              second.name + u", "_qs + second.summary() + u", disabled"_qs);

    // One element with the toggle as its action: "Disable" for an enabled row, "Enable" for a
    // disabled one; performing it asks for the opposite state.
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(disabled);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->text(QAccessible::Name), disabled->accessibleName());
    ASSERT_NE(element->actionInterface(), nullptr);
    EXPECT_TRUE(element->actionInterface()->actionNames().contains(u"Enable"_qs));
    EXPECT_FALSE(element->actionInterface()->actionNames().contains(u"Disable"_qs));
    element->actionInterface()->doAction(u"Enable"_qs);
    EXPECT_TRUE(models.editor.isEnabled(second.id));
    processEvents();
    QAccessibleInterface* enabled = QAccessible::queryAccessibleInterface(rowView(second.id));
    EXPECT_TRUE(enabled->actionInterface()->actionNames().contains(u"Disable"_qs));
}

TEST_F(ProfileSidebarInteractionTests, TheLastEnabledProfileCannotBeDisabled) {
    disableAllBut(first.id);
    window.show();
    models.editor.setSelection(first.id);
    processEvents();
    const std::size_t undoCount = static_cast<std::size_t>(undo().count());

    ProfileRowView* row = rowView(first.id);
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->checkbox()->isEnabled());
    EXPECT_EQ(row->checkbox()->toolTip(), u"At least one profile must be enabled."_qs);
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(row);
    EXPECT_FALSE(element->actionInterface()->actionNames().contains(u"Disable"_qs));

    // By click on the checkbox.
    QTest::mouseClick(row->checkbox(), Qt::LeftButton);
    processEvents();
    EXPECT_TRUE(models.editor.isEnabled(first.id));

    // By Space.
    press(Qt::Key_Space, u" "_qs);
    EXPECT_TRUE(models.editor.isEnabled(first.id));

    // By menu: the item is there, disabled; triggering it anyway changes nothing.
    sidebar->rebuildActionMenu();
    const MenuItems pullDown = items(sidebar->actionButton()->menu());
    ASSERT_EQ(pullDown.titles.value(1), u"Disable Profile"_qs);
    EXPECT_FALSE(pullDown.enabled.value(1));
    sidebar->toggleEnabled();
    EXPECT_TRUE(models.editor.isEnabled(first.id));

    // Asked directly, the library refuses: the list is reloaded and no undo is registered.
    sidebar->setEnabled(false, first.id);
    EXPECT_TRUE(models.editor.isEnabled(first.id));
    EXPECT_TRUE(rowView(first.id)->checkbox()->isChecked());
    EXPECT_EQ(static_cast<std::size_t>(undo().count()), undoCount);
}

TEST_F(ProfileSidebarInteractionTests, UndoAndRedoKeepTheFirstActionName) {
    window.show();
    processEvents();
    // Unchecking a profile disables it and names the undo "Disable Profile".
    QTest::mouseClick(rowView(second.id)->checkbox(), Qt::LeftButton);
    EXPECT_FALSE(models.editor.isEnabled(second.id));
    ASSERT_EQ(undo().count(), 1);
    EXPECT_EQ(undo().undoText(), u"Disable Profile"_qs);

    undo().undo();
    EXPECT_TRUE(models.editor.isEnabled(second.id));
    EXPECT_EQ(undo().redoText(), u"Disable Profile"_qs);
    undo().redo();
    EXPECT_FALSE(models.editor.isEnabled(second.id));
    EXPECT_EQ(undo().undoText(), u"Disable Profile"_qs);

    // Space on a disabled profile enables it, under "Enable Profile".
    models.editor.setSelection(second.id);
    processEvents();
    press(Qt::Key_Space, u" "_qs);
    EXPECT_TRUE(models.editor.isEnabled(second.id));
    EXPECT_EQ(undo().undoText(), u"Enable Profile"_qs);
    undo().undo();
    EXPECT_FALSE(models.editor.isEnabled(second.id));
    EXPECT_EQ(undo().redoText(), u"Enable Profile"_qs);
}

TEST_F(ProfileSidebarInteractionTests, AnUndoTheLibraryRefusesReloadsAndLeavesTheHistory) {
    sidebar->setEnabled(false, second.id);
    ASSERT_EQ(undo().count(), 1);
    // The profile goes away before the undo.
    ASSERT_TRUE(models.profiles.remove(second.id).has_value());
    processEvents();
    undo().undo();
    EXPECT_EQ(undo().count(), 0);
    EXPECT_FALSE(undo().canRedo());

    // Outside a profiles window the change is made without undo.
    ProfileSidebarViewController loose(models.editor);
    loose.setEnabled(false, first.id);
    EXPECT_FALSE(models.editor.isEnabled(first.id));
    EXPECT_EQ(undo().count(), 0);
}

TEST_F(ProfileSidebarInteractionTests, SpaceTogglesOnlyWithoutModifiers) {
    models.editor.setSelection(second.id);
    processEvents();
    struct Case {
        const char* name;
        Qt::KeyboardModifiers modifiers;
        quint32 nativeModifiers;
    };
    const Case held[] = {
        {"Control", Qt::ControlModifier, 0x4},
        {"Alt", Qt::AltModifier, 0x8},
        {"Shift", Qt::ShiftModifier, 0x1},
        {"Meta", Qt::MetaModifier, 0x40},
        {"Caps Lock", {}, ProfileOutlineView::capsLockMask},
    };
    for (const Case& c : held) {
        models.editor.setSelection(second.id);
        processEvents();
        press(Qt::Key_Space, u" "_qs, c.modifiers, c.nativeModifiers);
        EXPECT_TRUE(models.editor.isEnabled(second.id)) << c.name;
    }
    EXPECT_EQ(undo().count(), 0);

    models.editor.setSelection(second.id);
    processEvents();
    press(Qt::Key_Space, u" "_qs);
    EXPECT_FALSE(models.editor.isEnabled(second.id));

    // Without a selected row Space toggles nothing.
    models.editor.setSelection(std::nullopt);
    processEvents();
    press(Qt::Key_Space, u" "_qs);
    EXPECT_FALSE(models.editor.isEnabled(second.id));
    EXPECT_EQ(undo().count(), 1);
}

TEST_F(ProfileSidebarInteractionTests, DeleteAndBackspaceDeleteWithAnyModifiers) {
    struct Case {
        Qt::Key key;
        QString text;
        Qt::KeyboardModifiers modifiers;
    };
    const Case cases[] = {
        {Qt::Key_Delete, u"\x7f"_qs, {}},
        {Qt::Key_Backspace, u"\b"_qs, {}},
        {Qt::Key_Delete, u"\x7f"_qs, Qt::ShiftModifier},
        {Qt::Key_Backspace, {}, Qt::ControlModifier | Qt::AltModifier},
        {Qt::Key_Delete, {}, Qt::MetaModifier},
    };
    // A built-in profile too: the window controller refuses that one itself.
    models.editor.setSelection(builtIn(0).id);
    processEvents();
    for (const Case& c : cases)
        press(c.key, c.text, c.modifiers);
    EXPECT_EQ(delegate.calls.size(), std::size(cases));
    EXPECT_EQ(delegate.calls.count(u"deleteSelectedProfile"_qs), delegate.calls.size());

    // No selected row: neither callback.
    delegate.calls.clear();
    models.editor.setSelection(std::nullopt);
    processEvents();
    press(Qt::Key_Delete, u"\x7f"_qs);
    press(Qt::Key_Backspace, u"\b"_qs);
    EXPECT_TRUE(delegate.calls.isEmpty());

    // Without a delegate nothing is asked of anyone.
    models.editor.setSelection(first.id);
    processEvents();
    sidebar->setDelegate<test::RecordingSidebarDelegate>(nullptr);
    press(Qt::Key_Delete, u"\x7f"_qs);
    EXPECT_TRUE(delegate.calls.isEmpty());
}

TEST_F(ProfileSidebarInteractionTests, ThePullDownFollowsTheSelectionEachTimeItOpens) {
    QMenu* menu = sidebar->actionButton()->menu();
    ASSERT_NE(menu, nullptr);
    models.editor.setSelection(std::nullopt);
    processEvents();
    menu->popup(QPoint(0, 0));
    MenuItems shown = items(menu);
    EXPECT_EQ(shown.titles, (QStringList{u"Duplicate"_qs, u"Disable Profile"_qs, u"-"_qs,
                                         u"Import Profiles\u2026"_qs, u"Export Profile\u2026"_qs}));
    EXPECT_EQ(shown.enabled, (QList<bool>{false, false, true, true, false}));
    EXPECT_EQ(menu->actions().front()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_D));
    menu->hide();

    // Opened again with a disabled custom profile selected.
    ASSERT_TRUE(models.editor.setEnabled(false, second.id));
    models.editor.setSelection(second.id);
    processEvents();
    menu->popup(QPoint(0, 0));
    shown = items(menu);
    EXPECT_EQ(shown.titles,
              (QStringList{u"Duplicate"_qs, u"Enable Profile"_qs, u"-"_qs,
                           u"Import Profiles\u2026"_qs, u"Export \u201cSecond\u201d\u2026"_qs}));
    EXPECT_EQ(shown.enabled, (QList<bool>{true, true, true, true, true}));

    // The items reach the delegate.
    const QStringList expected{u"duplicateSelectedProfile"_qs, u"presentImportPanel"_qs,
                               u"presentExportPanel"_qs};
    for (int index : {0, 3, 4})
        menu->actions().at(index)->trigger();
    EXPECT_EQ(delegate.calls, expected);
    menu->actions().at(1)->trigger();
    EXPECT_TRUE(models.editor.isEnabled(second.id));
    menu->hide();

    // An unsaved edit with issues makes Duplicate unavailable.
    ProfileDraft broken = *models.editor.draft(second.id);
    broken.name = QString();
    models.editor.edit(broken);
    processEvents();
    menu->popup(QPoint(0, 0));
    EXPECT_FALSE(menu->actions().front()->isEnabled());
    menu->hide();
    ASSERT_TRUE(sidebar->prepareContextMenu(sidebar->row(second.id)));
    EXPECT_FALSE(sidebar->contextMenu()->actions().front()->isEnabled());
}

TEST_F(ProfileSidebarInteractionTests, ContextMenusPerRowKind) {
    // A built-in row: selected by the click, no Delete.
    ASSERT_TRUE(sidebar->prepareContextMenu(sidebar->row(builtIn(3).id)));
    EXPECT_EQ(models.editor.selection(), builtIn(3).id);
    const QString exportBuiltIn = u"Export \u201c"_qs + builtIn(3).name + u"\u201d\u2026"_qs;
    EXPECT_EQ(items(sidebar->contextMenu()).titles,
              (QStringList{u"Duplicate"_qs, u"Disable Profile"_qs, u"-"_qs, exportBuiltIn}));

    // A custom row adds a separator and "Delete…", which asks the delegate.
    ASSERT_TRUE(sidebar->prepareContextMenu(sidebar->row(first.id)));
    EXPECT_EQ(models.editor.selection(), first.id);
    const MenuItems shown = items(sidebar->contextMenu());
    EXPECT_EQ(shown.titles,
              (QStringList{u"Duplicate"_qs, u"Disable Profile"_qs, u"-"_qs,
                           u"Export \u201cFirst\u201d\u2026"_qs, u"-"_qs, u"Delete\u2026"_qs}));
    sidebar->contextMenu()->actions().last()->trigger();
    EXPECT_EQ(delegate.calls, QStringList{u"deleteSelectedProfile"_qs});

    // A group header or empty space: no menu, and the selection stays.
    processEvents();
    EXPECT_FALSE(sidebar->prepareContextMenu(sidebar->customHeaderRow()));
    EXPECT_TRUE(sidebar->contextMenu()->actions().isEmpty());
    EXPECT_FALSE(sidebar->prepareContextMenu(nullptr));
    EXPECT_TRUE(sidebar->contextMenu()->actions().isEmpty());
    EXPECT_EQ(models.editor.selection(), first.id);
}

TEST_F(ProfileSidebarInteractionTests, ARightClickOpensTheMenuOnlyOverAProfileRow) {
    window.show();
    processEvents();
    ProfileOutlineView* outline = sidebar->outlineView();
    const auto rightClick = [&](const QPoint& at) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, outline->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(outline->viewport(), &event);
        processEvents();
        const bool opened = sidebar->contextMenu()->isVisible();
        sidebar->contextMenu()->hide();
        return opened;
    };
    EXPECT_TRUE(rightClick(outline->visualItemRect(sidebar->row(second.id)).center()));
    EXPECT_EQ(models.editor.selection(), second.id);
    EXPECT_FALSE(rightClick(outline->visualItemRect(sidebar->builtInHeaderRow()).center()));
    EXPECT_FALSE(rightClick(QPoint(40, outline->viewport()->height() - 5)));
}

TEST_F(ProfileSidebarInteractionTests, RowsChangedWhileAMenuIsOpenAreRebuiltWhenItCloses) {
    window.show();
    processEvents();
    ASSERT_TRUE(sidebar->prepareContextMenu(sidebar->row(first.id)));
    sidebar->contextMenu()->popup(QPoint(0, 0));
    processEvents();

    // A change under the open menu: the items follow at once, the rows wait.
    ASSERT_TRUE(models.editor.setEnabled(false, second.id));
    processEvents();
    EXPECT_TRUE(sidebar->contextMenu()->isVisible());
    EXPECT_FALSE(sidebar->customItems()[1].enabled);
    EXPECT_TRUE(rowView(second.id)->checkbox()->isChecked());

    sidebar->contextMenu()->hide();
    processEvents();
    ASSERT_NE(rowView(second.id), nullptr);
    EXPECT_FALSE(rowView(second.id)->checkbox()->isChecked());
    EXPECT_EQ(sidebar->outlineView()->selectedItems().value(0), sidebar->row(first.id));
}

TEST_F(ProfileSidebarInteractionTests, FooterButtonsAskTheDelegate) {
    sidebar->addButton()->click();
    models.editor.setSelection(first.id);
    processEvents();
    ASSERT_TRUE(sidebar->removeButton()->isEnabled());
    sidebar->removeButton()->click();
    EXPECT_EQ(delegate.calls, (QStringList{u"createNewProfile"_qs, u"deleteSelectedProfile"_qs}));
    EXPECT_EQ(sidebar->addButton()->toolTip(), u"New Profile"_qs);
    EXPECT_EQ(sidebar->removeButton()->accessibleName(), u"Delete Profile"_qs);
    EXPECT_EQ(sidebar->actionButton()->toolTip(), u"More Actions"_qs);
}

} // namespace
} // namespace nimbrel
