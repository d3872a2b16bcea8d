/*
 * Each profile row is drawn and hit-tested through a short-lived ProfileRowView built from the
 * model's item, so painting, clicks and tool tips share one geometry. A click on a check box spans
 * two events: editorEvent keeps the pressed row in m_pressed, paint draws that box sunken, and the
 * release clears it and may call the toggle handler. The handler only receives a request; nothing
 * here writes to the model.
 */
#include "Nimbrel/ProfilesWindow/ProfileRowDelegate.h"

#include "Nimbrel/Common/PlainToolTip.h"
#include "Nimbrel/ProfilesWindow/ProfileRowView.h"
#include "Nimbrel/ProfilesWindow/ProfileSidebarModel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace nimbrel {

namespace {

// A little more than the box itself takes clicks, as a check box button does.
constexpr int clickMargin = 2;

bool isLeftButton(const QEvent* event) {
    return static_cast<const QMouseEvent*>(event)->button() == Qt::LeftButton;
}

// In the viewport's coordinates, the same ones option.rect uses, so the point can be tested
// against checkboxRect directly.
QPoint positionOf(const QEvent* event) {
    return static_cast<const QMouseEvent*>(event)->position().toPoint();
}

} // namespace

ProfileRowDelegate::ProfileRowDelegate(const ProfileSidebarModel& model, QObject* parent)
    : QStyledItemDelegate(parent), m_model(model) {}

// The geometry is already mirrored for right-to-left rows, so the margin is simply added on all
// four sides. With a 16 by 16 indicator in a 40 high row at (0, 0), the box starts at (10, 11) and
// the click area is 20 by 20 from (8, 9).
QRect ProfileRowDelegate::checkboxRect(const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const {
    const SidebarProfile* item = m_model.item(index);
    if (!item)
        return {};
    return ProfileRowView(*item)
        .geometry(option, option.widget)
        .checkbox.adjusted(-clickMargin, -clickMargin, clickMargin, clickMargin);
}

QString ProfileRowDelegate::toolTip(const QStyleOptionViewItem& option, const QModelIndex& index,
                                    QPoint point) const {
    const SidebarProfile* item = m_model.item(index);
    if (!item)
        return {};
    const ProfileRowView row(*item);
    return checkboxRect(option, index).contains(point) ? row.checkboxHelp() : row.toolTip();
}

// Asks for no repaint itself; the result tells the caller whether a box was drawn sunken. A held
// row that has since been removed from the model counts as not held, because its persistent index
// has become invalid.
bool ProfileRowDelegate::cancelPress() {
    if (!m_pressed.isValid())
        return false;
    m_pressed = QPersistentModelIndex();
    return true;
}

void ProfileRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    // The style's empty item: the selection, and the focus frame of the current row; the row
    // draws its own parts over it.
    QStyleOptionViewItem empty = option;
    empty.features = QStyleOptionViewItem::None;
    empty.text.clear();
    empty.icon = QIcon();
    const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &empty, painter, option.widget);

    if (const SidebarHeader* header = m_model.header(index)) {
        ProfileRowView::paintHeader(painter, option, header->title);
    } else if (const SidebarProfile* item = m_model.item(index)) {
        const bool pressed = m_pressed.isValid() && m_pressed == index;
        ProfileRowView(*item).paint(painter, option, option.widget, pressed);
    }
}

// Font line heights of 16 and 13 give 16 + 2 + 13 + 8 = 39 for a profile row, so the minimum of 40
// applies.
QSize ProfileRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    // A height without a valid width would be ignored.
    return QSize(1, m_model.header(index) ? ProfileRowView::headerHeight(option.font)
                                          : ProfileRowView::rowHeight(option.font));
}

bool ProfileRowDelegate::editorEvent(QEvent* event, QAbstractItemModel*,
                                     const QStyleOptionViewItem& option, const QModelIndex& index) {
    const SidebarProfile* item = m_model.item(index);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // The second press of a quick pair arrives as a double click; without this case every other
    // fast click would be lost.
    case QEvent::MouseButtonDblClick:
        // The box takes the press, so the row is not selected by it; a box that cannot be
        // changed takes it too and does nothing.
        if (!item || !isLeftButton(event) ||
            !checkboxRect(option, index).contains(positionOf(event)))
            return false;
        if (item->canToggle)
            m_pressed = index;
        return true;
    case QEvent::MouseButtonRelease: {
        if (!m_pressed.isValid())
            return false;
        // Compared before the next line clears the index. Releasing another button also ends the
        // hold, without a toggle.
        const bool sameRow = m_pressed == index;
        m_pressed = QPersistentModelIndex();
        // The whole viewport, since the release may fall on a different row than the one drawn
        // sunken.
        if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget))
            view->viewport()->update();
        if (!item || !sameRow || !isLeftButton(event) ||
            !checkboxRect(option, index).contains(positionOf(event)))
            return true;
        // The box never changes by itself: the list shows what the model took at its reload.
        if (m_onToggle)
            m_onToggle(index, !item->enabled);
        return true;
    }
    default:
        return false;
    }
}

bool ProfileRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                   const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (!event || !view || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString text = toolTip(option, index, event->pos());
    // A group row has no text; hiding removes a tip still showing from a neighbouring row.
    if (text.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    const QRect box = checkboxRect(option, index);
    // The tip lasts while the pointer stays in this rectangle, so moving between box and text lets
    // the other tip appear.
    QToolTip::showText(event->globalPos(), plainToolTip(text), view->viewport(),
                       box.contains(event->pos()) ? box : option.rect);
    event->accept();
    return true;
}

} // namespace nimbrel
