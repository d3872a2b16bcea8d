/*
 * Drives the profile sidebar as a user or an assistive technology would, with clicks, keys, menus,
 * tool tips and accessibility elements, and also checks what is painted. The tests act on the
 * list's viewport or the sidebar and then compare the editor model, the undo history and the
 * recorded delegate calls. Changes to profiles go straight to the editor model, while requests
 * such as deleting or importing go to the delegate. The rows are rebuilt later, from queued
 * events, so a test has to process events between changing something and reading a row. Painting
 * and positions need a shown window, which each test opens for itself.
 */
#include "Nimbrel/ProfilesWindow/FooterButton.h"
#include "Nimbrel/ProfilesWindow/ProfileRowDelegate.h"
#include "Nimbrel/ProfilesWindow/ProfileRowView.h"
#include "Nimbrel/ProfilesWindow/ProfileSidebarViewController.h"
#include "Nimbrel/ProfilesWindow/ProfilesWindowController.h"

#include "tests/App/ProfilesWindow/ProfilesWindowTestSupport.h"
#include "tests/App/ProfilesWindow/RecordingSidebarDelegate.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>
#include <QUndoStack>

#include <map>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

using test::builtIn;
using test::custom;
using test::processEvents;

// This and the next profile are the two custom rows the fixture starts with, in this order.
const Profile first = custom(1, u"First"_qs);
const Profile second = custom(2, u"Second"_qs);

// A menu as its titles in order ("-" for a separator) and whether each item is enabled.
struct MenuItems {
    // Both lists have one entry per action, separators included, so the same index refers to the
    // same item in each.
    QStringList titles;
    QList<bool> enabled;
};

MenuItems items(const QMenu* menu) {
    MenuItems result;
    for (const QAction* action : menu->actions()) {
        // Separators are kept so that indexes match those of menu->actions().
        result.titles.append(action->isSeparator() ? u"-"_qs : action->text());
        result.enabled.append(action->isEnabled());
    }
    return result;
}

// Places the sidebar in a profiles window, whose undo stack records its changes, with two custom
// profiles after the built-in ones.
class ProfileSidebarInteractionTests : public ::testing::Test {
protected:
    ProfileSidebarInteractionTests() {
        for (const Profile& profile : {first, second})
            EXPECT_TRUE(models.profiles.add(profile).has_value());
        sidebar->setDelegate(&delegate);
        // The size is set before anything is shown. At 800 pixels high the starting rows leave
        // empty space below them, which the right-click test uses.
        window.resize(320, 800);
        sidebar->resize(320, 800);
        processEvents();
    }

    ProfileOutlineView* outline() const { return sidebar->outlineView(); }

    // A profile's row as assistive technologies get it from the list.
    QAccessibleInterface* rowElement(const QUuid& id) const {
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(outline());
        // Positions count the rows as shown, group rows included, and match the child indexes of
        // the list's element. A negative one means the row isn't shown.
        const int position = outline()->shownPosition(sidebar->row(id));
        return list && position >= 0 ? list->child(position) : nullptr;
    }
    // The row's check box as assistive technologies get it.
    QAccessibleInterface* checkboxElement(const QUuid& id) const {
        QAccessibleInterface* row = rowElement(id);
        // The check box is the first child of a profile's row.
        return row ? row->child(0) : nullptr;
    }
    bool isChecked(const QUuid& id) const {
        QAccessibleInterface* box = checkboxElement(id);
        // Also false when the row or its box can't be found. Where that matters, a test checks
        // checkboxElement for null first.
        return box && box->state().checked;
    }
    bool canClickCheckbox(const QUuid& id) const {
        QAccessibleInterface* box = checkboxElement(id);
        return box && !box->state().disabled;
    }
    QStringList rowActions(const QUuid& id) const {
        QAccessibleInterface* row = rowElement(id);
        // A row without an action interface gives an empty list, the same as one with no actions.
        return row && row->actionInterface() ? row->actionInterface()->actionNames()
                                             : QStringList();
    }

    // Where a row's parts are painted in the list's viewport.
    ProfileRowView::Geometry geometry(const QUuid& id) const {
        // Measures with the option and widget the list itself uses, so font and layout direction
        // are taken into account.
        const QModelIndex row = sidebar->row(id);
        return ProfileRowView(*sidebar->model()->item(row))
            .geometry(outline()->rowOption(row), outline());
    }
    QPoint checkboxCentre(const QUuid& id) const {
        const QModelIndex row = sidebar->row(id);
        // Asks the delegate for the box and not ProfileRowView, so a click goes where the delegate
        // places it. Another test checks that both agree.
        return outline()->rowDelegate()->checkboxRect(outline()->rowOption(row), row).center();
    }
    void clickCheckbox(const QUuid& id) {
        // A real mouse event on the viewport, so the list has to find the box under the pointer
        // itself.
        QTest::mouseClick(outline()->viewport(), Qt::LeftButton, {}, checkboxCentre(id));
        processEvents();
    }

    // The tool tip at a point of the list as it reads on the screen; none when there is none.
    std::optional<QString> toolTipAt(QPoint point) {
        QWidget* viewport = outline()->viewport();
        QHelpEvent event(QEvent::ToolTip, point, viewport->mapToGlobal(point));
        // Events start out accepted. Clearing that first means an accepted event afterwards was
        // really taken by the list.
        event.ignore();
        QCoreApplication::sendEvent(viewport, &event);
        const QString tip = QToolTip::text();
        // The text is read before this. Hiding the tip keeps it from being mistaken for the answer
        // to the next call.
        QToolTip::hideText();
        if (!event.isAccepted())
            return std::nullopt;
        // Plain text is returned as it is. Rich text goes through a document, so that escaped
        // characters and paragraphs come back as the user would read them.
        if (!Qt::mightBeRichText(tip))
            return tip;
        QTextDocument document;
        document.setHtml(tip);
        QStringList lines;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            lines.append(block.text());
        return lines.join(u'\n');
    }

    // The columns of a part of the list's painting that hold anything but the row's
    // background: the extent of what is drawn there; empty when nothing is.
    std::pair<int, int> inkColumns(const QUuid& id, const QRect& part) const {
        // Paints the viewport afresh into an image. Positions in the list serve directly as pixel
        // positions, which takes a device pixel ratio of one.
        const QImage image = outline()->viewport()->grab().toImage();
        const QRect row = outline()->visualRect(sidebar->row(id));
        // The sample comes from just inside the top right corner, so nothing may be drawn at that
        // pixel.
        const QRgb background = image.pixel(row.right() - 1, row.top() + 1);
        // Stays at -1 when no column holds ink, which is how callers recognise an empty part.
        int first = -1;
        int last = -1;
        // Goes through the columns from left to right and leaves each one at its first differing
        // pixel. Ink in columns 12 and 15 only gives {12, 15}: gaps between letters count as part
        // of the extent.
        for (int x = part.left(); x <= part.right(); ++x) {
            for (int y = part.top(); y <= part.bottom(); ++y) {
                if (image.pixel(x, y) != background) {
                    first = first < 0 ? x : first;
                    last = x;
                    break;
                }
            }
        }
        return {first, last};
    }
    bool paintsIn(const QUuid& id, const QRect& part) const {
        return inkColumns(id, part).first >= 0;
    }

    // Leaves `keep` the only enabled profile.
    void disableAllBut(const QUuid& keep) {
        // The braces copy both lists, so disabling profiles inside the loop can't disturb the
        // iteration.
        for (const auto& list : {models.editor.builtInProfiles(), models.editor.customProfiles()}) {
            for (const Profile& profile : list) {
                // The kept profile must be enabled beforehand. Otherwise the last of the others
                // would be the only enabled one, and disabling it would be refused.
                if (profile.id != keep) {
                    ASSERT_TRUE(models.editor.setEnabled(false, profile.id));
                }
            }
        }
        processEvents();
    }

    void press(Qt::Key key, const QString& text, Qt::KeyboardModifiers modifiers = {},
               quint32 nativeModifiers = 0) {
        // Built by hand because the native modifiers must be set, the only place where Caps Lock
        // shows. It goes straight to the list, so the list needs no focus.
        QKeyEvent event(QEvent::KeyPress, key, modifiers, 0, 0, nativeModifiers, text);
        QCoreApplication::sendEvent(sidebar->outlineView(), &event);
        processEvents();
    }

    QUndoStack& undo() { return *window.undoStack(); }

    // Declared before the window, which owns the sidebar, so the editor outlives the sidebar that
    // refers to it.
    test::EditorModels models;
    ProfilesWindow window;
    // The window is the parent: it deletes the sidebar and is where the sidebar finds its undo
    // history.
    ProfileSidebarViewController* sidebar =
        new ProfileSidebarViewController(models.editor, &window);
    test::RecordingSidebarDelegate delegate;
};

TEST_F(ProfileSidebarInteractionTests, RowShowsCheckboxNameSummaryAndActiveMark) {
    // Gives the test one disabled row to set against the active one.
    ASSERT_TRUE(models.editor.setEnabled(false, second.id));
    models.activate(builtIn(1));
    window.show();
    processEvents();

    const QUuid active = builtIn(1).id;
    ASSERT_NE(checkboxElement(active), nullptr);
    EXPECT_TRUE(isChecked(active));
    EXPECT_TRUE(canClickCheckbox(active));
    EXPECT_EQ(checkboxElement(active)->role(), QAccessible::CheckBox);
    EXPECT_EQ(checkboxElement(active)->text(QAccessible::Name), u"Enable "_qs + builtIn(1).name);
    const QString help =
        u"Disabled profiles aren\u2019t in the tray menu, so they can\u2019t be turned on."_qs;
    EXPECT_EQ(toolTipAt(checkboxCentre(active)), help);
    EXPECT_EQ(checkboxElement(active)->text(QAccessible::Description), help);
    // The box has no title of its own: the name follows it.
    const ProfileRowView::Geometry parts = geometry(active);
    // QRect::right() is the last pixel inside the box, so one is added to get past it and then 8
    // of spacing. A box from 10 to 25 puts the name at 34.
    EXPECT_EQ(parts.name.left(), parts.checkbox.right() + 1 + 8);
    EXPECT_LT(parts.name.bottom(), parts.summary.top());

    // The name over the summary, and the check mark of the active profile.
    const QModelIndex row = sidebar->row(active);
    EXPECT_EQ(row.data(Qt::DisplayRole).toString(), builtIn(1).name);
    EXPECT_EQ(row.data(ProfileSidebarModel::SummaryRole).toString(), builtIn(1).summary());
    EXPECT_TRUE(paintsIn(active, parts.checkbox));
    EXPECT_TRUE(paintsIn(active, parts.name));
    EXPECT_TRUE(paintsIn(active, parts.summary));
    EXPECT_TRUE(paintsIn(active, parts.activeMark));
    const QString tip = builtIn(1).name + u"\n"_qs + builtIn(1).summary();
    EXPECT_EQ(toolTipAt(parts.name.center()), tip);
    EXPECT_EQ(toolTipAt(parts.summary.center()), tip);
    EXPECT_EQ(toolTipAt(outline()->visualRect(row).center()), tip);
    // The accessible name spells out what sighted users get from the group, the check box and the
    // check mark: kind and state follow the name and the summary.
    EXPECT_EQ(rowElement(active)->text(QAccessible::Name),
              builtIn(1).name + u", "_qs + builtIn(1).summary() + u", built-in, active"_qs);
    EXPECT_EQ(rowElement(active)->role(), QAccessible::ListItem);
    // A group row has no tool tip.
    EXPECT_EQ(toolTipAt(outline()->visualRect(sidebar->builtInHeaderRow()).center()), std::nullopt);

    const QUuid disabled = second.id;
    EXPECT_FALSE(isChecked(disabled));
    EXPECT_TRUE(canClickCheckbox(disabled));
    // The place for the mark exists in each profile row's geometry, but it stays blank unless the
    // profile is active.
    EXPECT_FALSE(paintsIn(disabled, geometry(disabled).activeMark));
    EXPECT_EQ(rowElement(disabled)->text(QAccessible::Name),
              second.name + u", "_qs + second.summary() + u", disabled"_qs);

    // One element with the toggle as its action: "Disable" for an enabled row, "Enable" for a
    // disabled one; performing it asks for the opposite state.
    EXPECT_EQ(rowActions(disabled), QStringList{u"Enable"_qs});
    EXPECT_EQ(rowActions(active), QStringList{u"Disable"_qs});
    rowElement(disabled)->actionInterface()->doAction(u"Enable"_qs);
    EXPECT_TRUE(models.editor.isEnabled(second.id));
    // The elements belong to the rows, so the action's new name can be read only after the reload.
    processEvents();
    EXPECT_EQ(rowActions(disabled), QStringList{u"Disable"_qs});
    EXPECT_TRUE(isChecked(disabled));
}

TEST_F(ProfileSidebarInteractionTests, TheListHasOneElementPerRowInTheOrderShown) {
    window.show();
    processEvents();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(outline());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->text(QAccessible::Name), u"Profiles"_qs);
    // "Built-in", its nine profiles, "Custom", its two.
    ASSERT_EQ(list->childCount(), 13);
    QStringList names;
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface* row = list->child(i);
        ASSERT_NE(row, nullptr);
        // Index and child must be exact opposites, since assistive technologies walk the list both
        // ways.
        EXPECT_EQ(list->indexOfChild(row), i);
        EXPECT_EQ(row->parent(), list);
        // Keeps the part before the first comma, which drops the summary and state from a
        // profile's name and leaves a group title whole.
        names.append(row->text(QAccessible::Name).section(u", "_qs, 0, 0));
    }
    EXPECT_EQ(names.value(0), u"Built-in"_qs);
    EXPECT_EQ(names.value(1), builtIn(0).name);
    EXPECT_EQ(names.value(10), u"Custom"_qs);
    EXPECT_EQ(names.value(12), second.name);
    // Group rows are titles: no action, not selectable, no check box.
    EXPECT_TRUE(list->child(0)->actionInterface()->actionNames().isEmpty());
    EXPECT_FALSE(list->child(0)->state().selectable);
    EXPECT_EQ(list->child(0)->childCount(), 0);

    // The selected row is the selected and, with the list focused, the focused element.
    models.editor.setSelection(first.id);
    processEvents();
    window.activateWindow();
    // Makes the window active for Qt even where no window manager does so.
    QApplication::setActiveWindow(&window);
    outline()->setFocus();
    EXPECT_TRUE(rowElement(first.id)->state().selected);
    EXPECT_FALSE(rowElement(second.id)->state().selected);
    // Whether the list really gets the focus depends on the platform, so these two checks run only
    // when it did.
    if (outline()->hasFocus()) {
        EXPECT_EQ(list->focusChild(), rowElement(first.id));
        EXPECT_TRUE(rowElement(first.id)->state().focused);
    }
    const QRect rect = outline()->visualRect(sidebar->row(first.id));
    const QPoint middle = outline()->viewport()->mapToGlobal(rect.center());
    // Accessibility works in screen coordinates, hence the mapping of the row's centre.
    EXPECT_EQ(list->childAt(middle.x(), middle.y()), rowElement(first.id));
    EXPECT_EQ(rowElement(first.id)->rect().center(), middle);

    // After a reload the old elements say they are gone; the list answers with new ones.
    QAccessibleInterface* before = rowElement(second.id);
    QAccessibleInterface* boxBefore = checkboxElement(second.id);
    ASSERT_TRUE(before->isValid());
    ASSERT_TRUE(boxBefore->isValid());
    ASSERT_TRUE(models.editor.setEnabled(false, second.id));
    processEvents();
    // The old element must still answer this call after its row is gone; saying that it is invalid
    // is its last duty.
    EXPECT_FALSE(before->isValid());
    EXPECT_TRUE(rowElement(second.id)->isValid());
    EXPECT_EQ(rowElement(second.id)->text(QAccessible::Name),
              second.name + u", "_qs + second.summary() + u", disabled"_qs);

    // The check box element toggles like a click on it.
    QAccessibleInterface* box = checkboxElement(second.id);
    EXPECT_FALSE(box->state().checked);
    ASSERT_TRUE(
        box->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(models.editor.isEnabled(second.id));
}

TEST_F(ProfileSidebarInteractionTests, NoRowHasAWidgetOfItsOwn) {
    // Enough profiles to scroll: a reload costs the rows on the screen, not all of them.
    for (int i = 3; i < 60; ++i)
        ASSERT_TRUE(models.profiles.add(custom(i, u"Profile %1"_qs.arg(i))).has_value());
    window.show();
    processEvents();
    // Nine built-in rows, two group rows and 59 custom ones, 70 in all.
    EXPECT_EQ(outline()->shownRowCount(), 9 + 2 + 59);
    // The rows are painted and not built from child widgets, so their number adds no widgets to
    // the viewport.
    EXPECT_TRUE(outline()->viewport()->findChildren<QWidget*>().isEmpty());
}

TEST_F(ProfileSidebarInteractionTests, AReloadKeepsTheListWhereItWasScrolled) {
    for (int i = 3; i < 60; ++i)
        ASSERT_TRUE(models.profiles.add(custom(i, u"Profile %1"_qs.arg(i))).has_value());
    window.show();
    // The selected row is at the very top. A reload that scrolled to the selection would therefore
    // be plain to see.
    models.editor.setSelection(builtIn(0).id);
    processEvents();
    QScrollBar* scroller = outline()->verticalScrollBar();
    // If the list didn't scroll, the rest of the test would pass without showing anything.
    ASSERT_GT(scroller->maximum(), 0);
    scroller->setValue(scroller->maximum());
    const int scrolled = scroller->value();

    // A change that reloads the list, and a click on a check box of a row scrolled to.
    models.activate(second);
    processEvents();
    EXPECT_EQ(scroller->value(), scrolled);
    // The last custom profile is the bottom row, so its box is in view after scrolling to the end.
    const Profile last = models.editor.customProfiles().back();
    clickCheckbox(last.id);
    EXPECT_FALSE(models.editor.isEnabled(last.id));
    EXPECT_EQ(scroller->value(), scrolled);
    // The selection stays, off the screen.
    EXPECT_EQ(outline()->selectionModel()->selectedRows().value(0), sidebar->row(builtIn(0).id));
}

TEST_F(ProfileSidebarInteractionTests, ARowPressedAndDraggedAfterTheReloadOfItsSelectionDrags) {
    window.show();
    processEvents();
    std::vector<QUuid> dragged;
    // Replaces the list's source of drag data, so each attempt to start a drag is recorded by the
    // id of its row.
    outline()->dragData = [&](const QModelIndex& row) -> std::unique_ptr<QMimeData> {
        if (const auto profile = sidebar->profile(row))
            dragged.push_back(profile->id);
        // Nothing to carry: a drag would not return offscreen until it ended.
        return nullptr;
    };
    const QPoint start = outline()->visualRect(sidebar->row(second.id)).center();
    QTest::mousePress(outline()->viewport(), Qt::LeftButton, {}, start);
    // The press selected the row; the reload this causes comes before the pointer moves.
    processEvents();
    // The press alone selects. The rows have been rebuilt by now, so anything the list remembered
    // about the pressed row must survive that.
    EXPECT_EQ(models.editor.selection(), second.id);
    // Moves 12 pixels, past Qt's default drag distance of 10. The left button is passed as held,
    // since a move without it is no drag.
    QMouseEvent move(QEvent::MouseMove, start + QPoint(0, 12),
                     outline()->viewport()->mapToGlobal(start + QPoint(0, 12)), Qt::NoButton,
                     Qt::LeftButton, {});
    QCoreApplication::sendEvent(outline()->viewport(), &move);
    QTest::mouseRelease(outline()->viewport(), Qt::LeftButton, {}, start + QPoint(0, 12));
    // Exactly one drag, for the row that was pressed before the reload.
    EXPECT_EQ(dragged, std::vector<QUuid>{second.id});

    // A press on the check box does not start a drag.
    dragged.clear();
    const QPoint box = checkboxCentre(first.id);
    QTest::mousePress(outline()->viewport(), Qt::LeftButton, {}, box);
    // Twenty pixels is well beyond the drag distance, so only the place of the press can keep a
    // drag from starting.
    QMouseEvent away(QEvent::MouseMove, box + QPoint(20, 0),
                     outline()->viewport()->mapToGlobal(box + QPoint(20, 0)), Qt::NoButton,
                     Qt::LeftButton, {});
    QCoreApplication::sendEvent(outline()->viewport(), &away);
    QTest::mouseRelease(outline()->viewport(), Qt::LeftButton, {}, box + QPoint(20, 0));
    EXPECT_TRUE(dragged.empty());
    // Released away from the box: nothing toggled.
    EXPECT_TRUE(models.editor.isEnabled(first.id));
}

TEST_F(ProfileSidebarInteractionTests, NamesReadAsTyped) {
    // Names that look like markup or hold an ampersand. A label that guesses at rich text or
    // access keys would show them differently.
    const QString names[] = {u"<b>x</b>"_qs, u"a & b"_qs, u"<img src=x>"_qs, u"R&D <fast>"_qs};
    // Starts at 10 to stay clear of the numbers 1 and 2 used by the fixture's profiles.
    int number = 10;
    for (const QString& name : names)
        ASSERT_TRUE(models.profiles.add(custom(number++, name)).has_value());
    window.show();
    processEvents();
    for (const Profile& profile : models.editor.customProfiles()) {
        if (profile.id == first.id || profile.id == second.id)
            continue;
        SCOPED_TRACE(profile.name.toStdString());
        const ProfileRowView::Geometry parts = geometry(profile.id);
        // The tool tip reads as typed.
        EXPECT_EQ(toolTipAt(parts.name.center()), profile.name + u"\n"_qs + profile.summary());
        // What is painted is as wide as the typed text: no tag is read, no "&" taken for the
        // mark of an access key.
        const auto [left, right] = inkColumns(profile.id, parts.name);
        ASSERT_GE(left, 0);
        const int typedWidth = QFontMetrics(outline()->font()).horizontalAdvance(profile.name);
        // Ink may start and end a little inside or outside the text's advance, hence the 3 pixels.
        // With "<b>x</b>" read as markup only one letter would be painted, far outside that.
        EXPECT_NEAR(right - left + 1, typedWidth, 3);
        EXPECT_TRUE(rowElement(profile.id)->text(QAccessible::Name).startsWith(profile.name));

        // The context menu shows the name with its "&" as typed.
        ASSERT_TRUE(sidebar->prepareContextMenu(sidebar->row(profile.id)));
        // Index 3 follows Duplicate, the enable item and a separator.
        const QString exportTitle = sidebar->contextMenu()->actions().at(3)->text();
        // No access key means that the ampersand was doubled: "R&D" must stand in the title as
        // "R&&D". The next check turns the pairs back and compares with the typed name.
        EXPECT_TRUE(QKeySequence::mnemonic(exportTitle).isEmpty());
        EXPECT_EQ(QString(exportTitle).replace(u"&&"_qs, u"&"_qs),
                  u"Export \u201c"_qs + profile.name + u"\u201d\u2026"_qs);
        // Opening the menu selected the row. The reload that follows must be over before the next
        // name is measured.
        processEvents();
    }
}

TEST_F(ProfileSidebarInteractionTests, TheLastEnabledProfileCannotBeDisabled) {
    disableAllBut(first.id);
    window.show();
    models.editor.setSelection(first.id);
    processEvents();
    // Taken after the other profiles were disabled, so only entries added by the attempts below
    // would change it.
    const std::size_t undoCount = static_cast<std::size_t>(undo().count());

    EXPECT_FALSE(canClickCheckbox(first.id));
    EXPECT_EQ(toolTipAt(checkboxCentre(first.id)), u"At least one profile must be enabled."_qs);
    EXPECT_EQ(checkboxElement(first.id)->text(QAccessible::Description),
              u"At least one profile must be enabled."_qs);
    EXPECT_FALSE(rowActions(first.id).contains(u"Disable"_qs));
    // With no action on offer, an assistive technology can't ask for the change either.
    EXPECT_TRUE(checkboxElement(first.id)->actionInterface()->actionNames().isEmpty());

    // By click on the checkbox.
    clickCheckbox(first.id);
    EXPECT_TRUE(models.editor.isEnabled(first.id));

    // By Space.
    press(Qt::Key_Space, u" "_qs);
    EXPECT_TRUE(models.editor.isEnabled(first.id));

    // By menu: the item is there, disabled; triggering it anyway changes nothing.
    sidebar->rebuildActionMenu();
    // Rebuilding fills the menu without opening it.
    const MenuItems pullDown = items(sidebar->actionButton()->menu());
    ASSERT_EQ(pullDown.titles.value(1), u"Disable Profile"_qs);
    EXPECT_FALSE(pullDown.enabled.value(1));
    // Calls the handler itself, since a disabled menu item would not trigger.
    sidebar->toggleEnabled();
    EXPECT_TRUE(models.editor.isEnabled(first.id));

    // Asked directly, the library refuses: the list is reloaded and no undo is registered.
    sidebar->setEnabled(false, first.id);
    EXPECT_TRUE(models.editor.isEnabled(first.id));
    // The box must show the library's state again and not the one that was asked for.
    EXPECT_TRUE(isChecked(first.id));
    // A refused change leaves nothing to undo.
    EXPECT_EQ(static_cast<std::size_t>(undo().count()), undoCount);
}

TEST_F(ProfileSidebarInteractionTests, UndoAndRedoKeepTheFirstActionName) {
    window.show();
    processEvents();
    // Unchecking a profile disables it and names the undo "Disable Profile"; the click does
    // not select the row.
    clickCheckbox(second.id);
    EXPECT_FALSE(models.editor.isEnabled(second.id));
    // A click on the box is not a click on the row, so a user can tick profiles without losing the
    // selected one.
    EXPECT_NE(models.editor.selection(), second.id);
    ASSERT_EQ(undo().count(), 1);
    EXPECT_EQ(undo().undoText(), u"Disable Profile"_qs);
    EXPECT_FALSE(isChecked(second.id));

    undo().undo();
    EXPECT_TRUE(models.editor.isEnabled(second.id));
    // Undoing this entry enables the profile, yet its name still tells what the user did first.
    // The text is not worked out again from the current state.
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
    // Goes back to disabled; the entry keeps "Enable Profile" for the redo.
    undo().undo();
    EXPECT_FALSE(models.editor.isEnabled(second.id));
    EXPECT_EQ(undo().redoText(), u"Enable Profile"_qs);
}

TEST_F(ProfileSidebarInteractionTests, AClickOnTheDrawnCheckboxTogglesInEitherDirection) {
    struct Case {
        Qt::LayoutDirection direction;
        // Zero keeps the font the list started with.
        int points;
    };
    // Every case starts from this font, so the size of one case doesn't carry over to the next.
    const QFont normal = outline()->font();
    window.show();
    for (const Case& layout :
         {Case{Qt::LeftToRight, 0}, Case{Qt::RightToLeft, 0}, Case{Qt::RightToLeft, 16}}) {
        SCOPED_TRACE(::testing::Message()
                     << (layout.direction == Qt::LeftToRight ? "left to right" : "right to left")
                     << ", " << layout.points << " pt");
        window.setLayoutDirection(layout.direction);
        QFont font = normal;
        if (layout.points > 0)
            font.setPointSize(layout.points);
        outline()->setFont(font);
        // Another row is selected on purpose: if a click on the second row's box selected that
        // row, it would show.
        models.editor.setSelection(first.id);
        processEvents();
        outline()->scrollTo(sidebar->row(second.id));
        processEvents();

        // The box is painted on the row's leading side, and a click there toggles the profile
        // off and on again without selecting the row.
        const QRect row = outline()->visualRect(sidebar->row(second.id));
        // The whole row must be in view, or the painted box and the click point could fall outside
        // the viewport.
        ASSERT_TRUE(outline()->viewport()->rect().contains(row));
        const QRect box = geometry(second.id).checkbox;
        ASSERT_TRUE(paintsIn(second.id, box));
        // One line for both directions: the box lies left of the centre exactly when the layout
        // runs left to right.
        EXPECT_EQ(box.center().x() < row.center().x(), layout.direction == Qt::LeftToRight);
        // The place that takes the click must be the place where the box is painted.
        EXPECT_EQ(checkboxCentre(second.id), box.center());
        EXPECT_EQ(toolTipAt(box.center()), ProfileRowView::checkboxHelp(true));
        QTest::mouseClick(outline()->viewport(), Qt::LeftButton, {}, box.center());
        processEvents();
        EXPECT_FALSE(models.editor.isEnabled(second.id));
        EXPECT_FALSE(isChecked(second.id));
        QTest::mouseClick(outline()->viewport(), Qt::LeftButton, {}, box.center());
        processEvents();
        EXPECT_TRUE(models.editor.isEnabled(second.id));
        EXPECT_TRUE(isChecked(second.id));
        // Two clicks have left the profile enabled as before, which the next case needs.
        EXPECT_EQ(models.editor.selection(), first.id);

        // The same place on the other side of the row is no check box: it selects the row.
        const QPoint opposite(row.left() + row.right() - box.center().x(), box.center().y());
        QTest::mouseClick(outline()->viewport(), Qt::LeftButton, {}, opposite);
        processEvents();
        EXPECT_TRUE(models.editor.isEnabled(second.id));
        EXPECT_EQ(models.editor.selection(), second.id);
    }
}

TEST_F(ProfileSidebarInteractionTests, ARowsLinesReadTheSameInEitherDirection) {
    // Whole-pixel advances, so that a line lands on the same pixels at either edge.
    QFont font = outline()->font();
    font.setHintingPreference(QFont::PreferFullHinting);
    outline()->setFont(font);
    // A summary that starts with numbers ("30 / 15 Mbps · …").
    const QUuid id = builtIn(0).id;
    // Numbers at the start are what right-to-left text order can move to the other end, so the
    // summary must begin with one for the test to mean anything.
    ASSERT_TRUE(builtIn(0).summary().front().isDigit());
    window.show();
    // Selects a different row, so the measured row is painted on the plain background in both
    // passes.
    models.editor.setSelection(first.id);
    std::map<Qt::LayoutDirection, std::vector<QImage>> lines;
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        window.setLayoutDirection(direction);
        processEvents();
        const QImage image = outline()->viewport()->grab().toImage();
        const QRect row = outline()->visualRect(sidebar->row(id));
        const ProfileRowView::Geometry parts = geometry(id);
        // The name comes first and the summary second in both directions, so the stored images
        // match by position.
        for (const QRect& part : {parts.name, parts.summary}) {
            const auto [first, last] = inkColumns(id, part);
            ASSERT_GE(first, 0);
            // From the leading edge, next to the check box.
            if (direction == Qt::LeftToRight)
                EXPECT_LT(first - parts.checkbox.right(), 16);
            else
                EXPECT_LT(parts.checkbox.left() - last, 16);
            EXPECT_TRUE(row.contains(part));
            // Cuts the image down to the ink. The two directions can then be compared although the
            // text sits at opposite edges.
            lines[direction].push_back(
                image.copy(QRect(first, part.top(), last - first + 1, part.height())));
        }
    }
    // Equal pixels show that the pieces of each line keep their order and that only the position
    // changes.
    EXPECT_EQ(lines[Qt::LeftToRight], lines[Qt::RightToLeft])
        << "the name and the summary in the same order";
}

TEST_F(ProfileSidebarInteractionTests, AnUndoTheLibraryRefusesReloadsAndLeavesTheHistory) {
    // Records the change that the undo below will try to take back.
    sidebar->setEnabled(false, second.id);
    ASSERT_EQ(undo().count(), 1);
    // The profile goes away before the undo.
    ASSERT_TRUE(models.profiles.remove(second.id).has_value());
    // Lets the sidebar drop the row, so the undo meets a profile that neither the library nor the
    // list has.
    processEvents();
    undo().undo();
    // The count includes undone entries, so zero means that the entry has left the stack and can't
    // be redone.
    EXPECT_EQ(undo().count(), 0);
    EXPECT_FALSE(undo().canRedo());

    // Outside a profiles window the change is made without undo.
    ProfileSidebarViewController loose(models.editor);
    // This sidebar has no window around it and so no undo stack, but the change itself must still
    // be made.
    loose.setEnabled(false, first.id);
    EXPECT_FALSE(models.editor.isEnabled(first.id));
    EXPECT_EQ(undo().count(), 0);
}

TEST_F(ProfileSidebarInteractionTests, SpaceTogglesOnlyWithoutModifiers) {
    models.editor.setSelection(second.id);
    processEvents();
    struct Case {
        // Names the case in the failure message.
        const char* name;
        Qt::KeyboardModifiers modifiers;
        quint32 nativeModifiers;
    };
    // Caps Lock has no Qt modifier, so that case can be told only by its native mask. The others
    // set both, as a real key event would.
    const Case held[] = {
        {"Control", Qt::ControlModifier, 0x4},
        {"Alt", Qt::AltModifier, 0x8},
        {"Shift", Qt::ShiftModifier, 0x1},
        {"Meta", Qt::MetaModifier, 0x40},
        {"Caps Lock", {}, ProfileOutlineView::capsLockMask},
    };
    for (const Case& c : held) {
        // Selects the row anew for each case, in case the key before has moved the selection.
        models.editor.setSelection(second.id);
        processEvents();
        press(Qt::Key_Space, u" "_qs, c.modifiers, c.nativeModifiers);
        EXPECT_TRUE(models.editor.isEnabled(second.id)) << c.name;
    }
    // Checked as well as the state, because a double toggle would leave the profile enabled but
    // add entries.
    EXPECT_EQ(undo().count(), 0);

    models.editor.setSelection(second.id);
    processEvents();
    // The same key without modifiers does toggle, which shows that the cases above were stopped by
    // the modifier and not by the setup.
    press(Qt::Key_Space, u" "_qs);
    EXPECT_FALSE(models.editor.isEnabled(second.id));

    // Without a selected row Space toggles nothing.
    models.editor.setSelection(std::nullopt);
    processEvents();
    press(Qt::Key_Space, u" "_qs);
    EXPECT_FALSE(models.editor.isEnabled(second.id));
    // Still the one entry from the plain Space above.
    EXPECT_EQ(undo().count(), 1);
}

TEST_F(ProfileSidebarInteractionTests, ArrowKeysMoveTheSelectionPastGroupRows) {
    window.show();
    // Starts one row above the last built-in profile, so the steps cross the "Custom" group row.
    models.editor.setSelection(builtIn(7).id);
    processEvents();
    // Each step comes back as a reload, which keeps the row the keys reached. The second step
    // lands on the "Custom" group row, which leaves the selection where it was.
    const std::pair<Qt::Key, QUuid> steps[] = {
        {Qt::Key_Down, builtIn(8).id}, {Qt::Key_Down, builtIn(8).id}, {Qt::Key_Down, first.id},
        {Qt::Key_Down, second.id},     {Qt::Key_Up, first.id},
    };
    for (const auto& [key, expected] : steps) {
        press(key, {});
        EXPECT_EQ(models.editor.selection(), expected);
        // The model and the view must agree after each reload, or the next arrow key would start
        // from the wrong row.
        EXPECT_EQ(outline()->selectionModel()->selectedRows().value(0), sidebar->row(expected));
    }
}

TEST_F(ProfileSidebarInteractionTests, DeleteAndBackspaceDeleteWithAnyModifiers) {
    struct Case {
        Qt::Key key;
        // Some cases leave the text empty, so the keys must be recognised by their key code and
        // not by a character.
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
    // The number of calls matched the number of presses above; this adds that each of them was a
    // delete.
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
    // A bare nullptr has no type from which to deduce the template argument, so it is spelled out.
    sidebar->setDelegate<test::RecordingSidebarDelegate>(nullptr);
    press(Qt::Key_Delete, u"\x7f"_qs);
    EXPECT_TRUE(delegate.calls.isEmpty());
}

TEST_F(ProfileSidebarInteractionTests, ThePullDownFollowsTheSelectionEachTimeItOpens) {
    QMenu* menu = sidebar->actionButton()->menu();
    ASSERT_NE(menu, nullptr);
    models.editor.setSelection(std::nullopt);
    processEvents();
    // The items are brought up to date when the menu opens, so it has to be opened and not just
    // read.
    menu->popup(QPoint(0, 0));
    MenuItems shown = items(menu);
    EXPECT_EQ(shown.titles, (QStringList{u"Duplicate"_qs, u"Disable Profile"_qs, u"-"_qs,
                                         u"Import Profiles\u2026"_qs, u"Export Profile\u2026"_qs}));
    // With nothing selected only the import makes sense. The separator counts as enabled, which
    // gives the second true.
    EXPECT_EQ(shown.enabled, (QList<bool>{false, false, true, true, false}));
    EXPECT_EQ(menu->actions().front()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_D));
    menu->hide();

    // Opened again with a disabled custom profile selected.
    ASSERT_TRUE(models.editor.setEnabled(false, second.id));
    // The selected profile is both disabled and custom, which changes the titles of the enable and
    // export items.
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
    // Skips the separator at 2 and the enable item at 1. That one is handled by the sidebar itself
    // and never reaches the delegate.
    for (int index : {0, 3, 4})
        menu->actions().at(index)->trigger();
    EXPECT_EQ(delegate.calls, expected);
    menu->actions().at(1)->trigger();
    EXPECT_TRUE(models.editor.isEnabled(second.id));
    menu->hide();

    // An unsaved edit with issues makes Duplicate unavailable.
    ProfileDraft broken = *models.editor.draft(second.id);
    // An empty name is an issue, so this draft can't be saved and there is no valid profile to
    // copy.
    broken.name = QString();
    models.editor.edit(broken);
    processEvents();
    menu->popup(QPoint(0, 0));
    EXPECT_FALSE(menu->actions().front()->isEnabled());
    menu->hide();
    // The context menu is built for the same selection and has to follow the same rule.
    ASSERT_TRUE(sidebar->prepareContextMenu(sidebar->row(second.id)));
    EXPECT_FALSE(sidebar->contextMenu()->actions().front()->isEnabled());
}

TEST_F(ProfileSidebarInteractionTests, ContextMenusPerRowKind) {
    // A built-in row: selected by the click, no Delete.
    ASSERT_TRUE(sidebar->prepareContextMenu(sidebar->row(builtIn(3).id)));
    // The menu acts on the selected profile, so opening it on a row selects that row first.
    EXPECT_EQ(models.editor.selection(), builtIn(3).id);
    const QString exportBuiltIn = u"Export \u201c"_qs + builtIn(3).name + u"\u201d\u2026"_qs;
    // Unlike the pull-down, this menu has no import item, since importing doesn't concern the
    // clicked row.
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
    // The items of the last menu are gone, so they can't be triggered for a row that wasn't
    // clicked.
    EXPECT_TRUE(sidebar->contextMenu()->actions().isEmpty());
    EXPECT_FALSE(sidebar->prepareContextMenu(QModelIndex()));
    EXPECT_TRUE(sidebar->contextMenu()->actions().isEmpty());
    EXPECT_EQ(models.editor.selection(), first.id);
}

TEST_F(ProfileSidebarInteractionTests, ARightClickOpensTheMenuOnlyOverAProfileRow) {
    window.show();
    processEvents();
    ProfileOutlineView* outline = sidebar->outlineView();
    // Sends the event to the viewport, as a mouse does, and tells whether the menu opened. It
    // hides the menu again, so each call starts with it closed.
    const auto rightClick = [&](const QPoint& at) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, outline->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(outline->viewport(), &event);
        processEvents();
        const bool opened = sidebar->contextMenu()->isVisible();
        sidebar->contextMenu()->hide();
        return opened;
    };
    EXPECT_TRUE(rightClick(outline->visualRect(sidebar->row(second.id)).center()));
    EXPECT_EQ(models.editor.selection(), second.id);
    EXPECT_FALSE(rightClick(outline->visualRect(sidebar->builtInHeaderRow()).center()));
    // Five pixels above the bottom edge there is only empty space, because the few rows end well
    // before it.
    EXPECT_FALSE(rightClick(QPoint(40, outline->viewport()->height() - 5)));
}

TEST_F(ProfileSidebarInteractionTests, RowsChangedWhileAMenuIsOpenAreRebuiltWhenItCloses) {
    window.show();
    processEvents();
    ASSERT_TRUE(sidebar->prepareContextMenu(sidebar->row(first.id)));
    // Opened by hand, because preparing the menu only fills it.
    sidebar->contextMenu()->popup(QPoint(0, 0));
    processEvents();

    // A change under the open menu: the items follow at once, the rows wait.
    ASSERT_TRUE(models.editor.setEnabled(false, second.id));
    processEvents();
    EXPECT_TRUE(sidebar->contextMenu()->isVisible());
    // The sidebar's data is already new while the row on the screen is still the old one.
    // Rebuilding now could pull the row away from under the open menu.
    EXPECT_FALSE(sidebar->customItems()[1].enabled);
    EXPECT_TRUE(isChecked(second.id));

    // Closing the menu is what lets the waiting rebuild run.
    sidebar->contextMenu()->hide();
    processEvents();
    // A missing box would also read as unchecked, so its presence is checked first.
    ASSERT_NE(checkboxElement(second.id), nullptr);
    EXPECT_FALSE(isChecked(second.id));
    // The row that the menu was opened on is still selected after the late rebuild.
    EXPECT_EQ(outline()->selectionModel()->selectedRows().value(0), sidebar->row(first.id));
}

TEST_F(ProfileSidebarInteractionTests, FooterButtonsAskTheDelegate) {
    sidebar->addButton()->click();
    models.editor.setSelection(first.id);
    processEvents();
    // A click on a disabled button does nothing, so this makes a missing call below easier to
    // explain.
    ASSERT_TRUE(sidebar->removeButton()->isEnabled());
    sidebar->removeButton()->click();
    EXPECT_EQ(delegate.calls, (QStringList{u"createNewProfile"_qs, u"deleteSelectedProfile"_qs}));
    EXPECT_EQ(sidebar->addButton()->toolTip(), u"New Profile"_qs);
    EXPECT_EQ(sidebar->removeButton()->accessibleName(), u"Delete Profile"_qs);
    EXPECT_EQ(sidebar->actionButton()->toolTip(), u"More Actions"_qs);
}

TEST_F(ProfileSidebarInteractionTests, LargeFontsGiveWholeRowsAndRightToLeftMirrorsThem) {
    // Two sizes that need more room than the minimum row. The larger one stays set for the
    // right-to-left checks below.
    for (const int points : {14, 16}) {
        QFont large = outline()->font();
        large.setPointSize(points);
        outline()->setFont(large);
        processEvents();
        const QRect row = outline()->visualRect(sidebar->row(first.id));
        const ProfileRowView::Geometry parts = geometry(first.id);
        // The minimum is only a floor: the row has to grow with the font or the text would be cut
        // off.
        EXPECT_GT(row.height(), ProfileRowView::minimumRowHeight) << points;
        EXPECT_GE(parts.name.height(), QFontMetrics(large).height()) << points;
        EXPECT_TRUE(row.contains(parts.name)) << points;
        EXPECT_TRUE(row.contains(parts.summary)) << points;
        // The summary starts no higher than the name's last pixel row, so larger lines don't run
        // into each other.
        EXPECT_GE(parts.summary.top(), parts.name.bottom()) << points;
    }

    // Set on the list alone, so the mirroring must follow the list's own direction and not the
    // window's.
    outline()->setLayoutDirection(Qt::RightToLeft);
    processEvents();
    const QRect row = outline()->visualRect(sidebar->row(first.id));
    const ProfileRowView::Geometry parts = geometry(first.id);
    EXPECT_GT(parts.checkbox.left(), row.center().x()) << "the check box on the right";
    // Mirrored, the name has to end before the box begins, the opposite of its place in
    // left-to-right layout.
    EXPECT_LT(parts.name.right(), parts.checkbox.left());
}

} // namespace
} // namespace nimbrel
