#pragma once

#include "Nimbrel/ProfilesWindow/ProfileSidebarModel.h"

#include <QRect>
#include <QString>

class QFont;
class QPainter;
class QStyleOptionViewItem;
class QWidget;

namespace nimbrel {

// One row of the profile list: the enable check box, the name over the summary, and a check
// mark on the active profile (mirrored in a right-to-left layout). A row is made from its item
// whenever it is needed (to paint it, to answer a click, a tool tip or an assistive technology) and
// never kept, so it always shows the item of the latest reload, and a list costs only the rows on
// the screen.
//
// For assistive technologies the row is one element named by its name, summary and states,
// with one action, "Enable" or "Disable", while the profile can be toggled.
class ProfileRowView {
public:
    // Where the row's parts are, for a row of the list at `rect`.
    struct Geometry {
        QRect checkbox;
        QRect name;
        QRect summary;
        QRect activeMark;
    };

    // The least heights of a group row and a profile row; larger fonts make taller rows.
    static constexpr int minimumHeaderHeight = 28;
    static constexpr int minimumRowHeight = 40;
    // The heights in the list's `font`: both lines whole, with room above and below.
    static int rowHeight(const QFont& font);
    static int headerHeight(const QFont& font);

    explicit ProfileRowView(const SidebarProfile& item);

    const SidebarProfile& item() const { return m_item; }
    QString name() const { return m_item.profile.name; }
    QString summary() const { return m_summary; }

    // The name, a line feed and the summary, as typed.
    QString toolTip() const;
    // "Enable <name>", the label of the check box.
    QString checkboxLabel() const;
    // The help of the check box: why a profile might be disabled, or why this one cannot be.
    QString checkboxHelp() const { return checkboxHelp(m_item.canToggle); }
    static QString checkboxHelp(bool canToggle);
    // The name, the summary, then "built-in", "disabled" and "active" as they apply.
    QString accessibleName() const;
    // The name of the row's action: "Enable", "Disable", or empty when the profile cannot be
    // toggled.
    QString toggleActionName() const;

    Geometry geometry(const QStyleOptionViewItem& option, const QWidget* widget) const;
    // `checkboxPressed`: the pointer holds the check box down.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QWidget* widget,
               bool checkboxPressed) const;

    // A group row: its title, a little lower than the middle.
    static void paintHeader(QPainter* painter, const QStyleOptionViewItem& option,
                            const QString& title);

private:
    const SidebarProfile& m_item;
    QString m_summary;
};

} // namespace nimbrel
