#pragma once

#include "NimbrelCore/AppModels/StatusMenuModel.h"

#include <QAccessible>
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <QWidgetAction>

#include <functional>
#include <vector>

class QAccessibleInterface;
class QKeyEvent;
class QMenu;
class QScrollBar;

namespace nimbrel {

class ProfileMenuRowView;

// The profile rows of the status menu: one column that shows as many rows as the menu has room
// for and scrolls through the others. Only the rows on screen exist as views; scrolling shows
// other profiles in them, so a menu of five hundred profiles costs what a menu of twenty does.
//
// The list is one item of its menu. While it is the menu's highlighted item, one of its rows is
// highlighted: the row under the pointer, or the one the arrow keys moved to. The arrow keys
// move through the rows and leave the list at either end; Return triggers the list's menu item
// (the keyboard path of the highlighted row); a click on a row chooses it.
class ProfileMenuList final : public QWidget {
    Q_OBJECT

public:
    // Shows `items`, at most `maximumVisibleRows` of them at once (at least one).
    ProfileMenuList(std::vector<StatusMenuModel::ProfileItem> items, bool rowsAreEnabled,
                    int maximumVisibleRows, QWidget* parent = nullptr);
    ~ProfileMenuList() override;

    // The same profiles with new values, shown in the same row views.
    void update(std::vector<StatusMenuModel::ProfileItem> items, bool rowsAreEnabled);
    // Repainting keeps its usual name.
    using QWidget::update;

    const std::vector<StatusMenuModel::ProfileItem>& items() const { return m_items; }
    bool rowsAreEnabled() const { return m_rowsAreEnabled; }

    // The row views on screen, top to bottom, and the index of the profile in the first.
    const std::vector<QPointer<ProfileMenuRowView>>& rowViews() const { return m_rows; }
    int firstShownIndex() const { return m_first; }
    // Whether there are more profiles than rows.
    bool scrolls() const;
    // Scrolls as little as needed to show the profile at `index`.
    void scrollToShow(int index);
    QScrollBar& scrollBar() const { return *m_scrollBar; }

    // The highlighted profile (while the list is its menu's highlighted item), or -1.
    int currentIndex() const { return m_current; }
    void setCurrentIndex(int index);
    const StatusMenuModel::ProfileItem* currentItem() const;
    // Enabled, showing the current profile, and the list is its menu's highlighted item.
    bool isHighlighted(const ProfileMenuRowView& row) const;
    // The profile at `index` is enabled, current, and the list is its menu's highlighted item.
    bool hasKeyboardHighlight(int index) const;

    // The row view showing the profile at `index`; none while it is scrolled out of view.
    ProfileMenuRowView* rowViewShowing(int index) const;
    // The profile under `position` (in the list's coordinates), or -1.
    int indexAt(QPoint position) const;

    // The menu the list is part of.
    QMenu* menu() const;
    // The accessible item of the profile at `index`, made when first asked for; none for an
    // index outside the list.
    QAccessibleInterface* accessibleRow(int index) const;
    // What assistive technologies read as a profile's value: "active", "selected" or nothing.
    static QString accessibleValue(const StatusMenuModel::ProfileItem& item);
    // Chooses the profile at `index` as a click on its row does; false, doing nothing, while the
    // rows are disabled.
    bool pressRow(int index);

    // The menu item this list is the view of.
    QWidgetAction* menuItem() const { return m_menuItem; }
    void setMenuItem(QWidgetAction* item);

    // Called with the profile's id when the user clicks its row (after the menu was told to
    // close), or presses it through accessibility.
    void setOnChoose(std::function<void(const QUuid&)> onChoose) {
        m_onChoose = std::move(onChoose);
    }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // The highlighted profile changed, or the rows show other profiles: row highlights may
    // have changed.
    void highlightMayHaveChanged();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int rowsWidth() const;
    void showFrom(int first);
    // Tells assistive technologies that the profile at `index` now has the keyboard highlight.
    void announceFocus(int index);
    // Tells them what changed between `old` and the items shown now.
    void announceChanges(const std::vector<StatusMenuModel::ProfileItem>& old, bool wasEnabled);
    // Moves the highlight as a key asks; false when the key leaves the list (or is no move).
    bool handleKey(const QKeyEvent& event);
    void moveTo(int index);
    void enteredFromMenu();

    std::vector<StatusMenuModel::ProfileItem> m_items;
    bool m_rowsAreEnabled = true;
    int m_rowHeight = 0;
    // The accessible items made so far, by profile index (0: none yet).
    mutable std::vector<QAccessible::Id> m_accessibleRows;
    int m_first = 0;
    int m_current = -1;
    std::vector<QPointer<ProfileMenuRowView>> m_rows;
    QScrollBar* m_scrollBar = nullptr;
    QPointer<QWidgetAction> m_menuItem;
    QPointer<QMenu> m_watchedMenu;
    // The last key the menu handled itself: it may be the one that moves into the list.
    int m_keyForMenu = 0;
    int m_wheelDelta = 0;
    std::function<void(const QUuid&)> m_onChoose = [](const QUuid&) {};
};

// The menu item whose view is the list of profile rows. The list keeps its rows' own enabling:
// the item's enabled flag governs only the keyboard path through the menu.
class ProfileMenuListAction final : public QWidgetAction {
    Q_OBJECT

public:
    explicit ProfileMenuListAction(ProfileMenuList* list, QObject* parent = nullptr);
    ProfileMenuList* list() const { return m_list; }

private:
    QPointer<ProfileMenuList> m_list;
};

} // namespace nimbrel
