#pragma once

#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

#include <functional>

namespace nimbrel {

class ProfileSidebarModel;

// Paints the rows of the profile list (a profile row as ProfileRowView draws it, a group row
// as its title), gives them their heights, shows their tool tips as typed, and turns a click on
// a row's check box into a toggle request. No row has a widget of its own.
class ProfileRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    // Called with the row and the enabled state the user asked for.
    using ToggleHandler = std::function<void(const QModelIndex& row, bool enabled)>;

    ProfileRowDelegate(const ProfileSidebarModel& model, QObject* parent = nullptr);

    void setToggleHandler(ToggleHandler handler) { m_onToggle = std::move(handler); }

    // The area of a row's check box that takes clicks; empty for a group row.
    QRect checkboxRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    // The tool tip at a point of a row, as typed: the check box's help over the check box, else
    // the name and summary; empty for a group row.
    QString toolTip(const QStyleOptionViewItem& option, const QModelIndex& index,
                    QPoint point) const;

    // Lets go of a check box held down by a press whose release fell outside every row; true
    // when one was held.
    bool cancelPress();

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    const ProfileSidebarModel& m_model;
    ToggleHandler m_onToggle;
    // The row whose check box the pointer holds down.
    QPersistentModelIndex m_pressed;
};

} // namespace nimbrel
