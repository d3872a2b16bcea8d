#include "Nimbrel/StatusMenu/ProfileMenuRowView.h"

#include "Nimbrel/Common/Colors.h"
#include "Nimbrel/Common/ElidingLabel.h"
#include "Nimbrel/StatusMenu/ProfileMenuList.h"
#include "Nimbrel/StatusMenu/ProfileRowIcon.h"
#include "Nimbrel/StatusMenu/StatusMenuAccessibility.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionMenuItem>
#include <QVBoxLayout>

#include <algorithm>

namespace nimbrel {

namespace {

// Between the row's text and its top and bottom edges.
constexpr int verticalPadding = 4;

void setTextColor(QLabel& label, const QColor& color) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, color);
    label.setPalette(palette);
}

} // namespace

ProfileMenuRowView::ProfileMenuRowView(const StatusMenuModel::ProfileItem& item, bool isEnabled,
                                       QWidget* parent)
    : QWidget(parent), m_item(item), m_isEnabled(isEnabled) {
    installStatusMenuAccessibility();
    resize(rowWidth, preferredHeight());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_icon = new ProfileRowIconView;
    m_title = new ElidingLabel;
    m_title->setFont(titleFont());
    m_subtitle = new ElidingLabel;
    m_subtitle->setFont(subtitleFont());
    for (QLabel* label : {static_cast<QLabel*>(m_title), static_cast<QLabel*>(m_subtitle)})
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

    auto* textColumn = new QVBoxLayout;
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(0);
    textColumn->addWidget(m_title);
    textColumn->addWidget(m_subtitle);

    m_content = new QWidget(this);
    m_content->setMaximumWidth(maximumContentWidth);
    auto* content = new QHBoxLayout(m_content);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(10);
    content->addWidget(m_icon, 0, Qt::AlignVCenter);
    content->addLayout(textColumn, 1);

    // Layouts mirror themselves in a right-to-left language: the icon leads there on the right.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 0, 14, 0);
    row->addWidget(m_content, 1, Qt::AlignVCenter);

    // The menu highlights the row under the pointer only when it sees the pointer move. Qt drops
    // a move without buttons at the first widget that does not track the mouse, so the row
    // tracks it, hands each move on to the menu, and keeps its labels out of the way.
    setMouseTracking(true);
    m_content->setAttribute(Qt::WA_TransparentForMouseEvents);

    update(item, isEnabled);
}

QFont ProfileMenuRowView::titleFont() {
    return QApplication::font("QMenu");
}

QFont ProfileMenuRowView::subtitleFont() {
    const QFont menuFont = titleFont();
    QFont small = menuFont;
    small.setPointSizeF(std::max(menuFont.pointSizeF() - 2, 6.0));
    return small;
}

int ProfileMenuRowView::preferredHeight() {
    // The two lines and the icon, with room above and below so that the style's highlight does
    // not touch them.
    const int lines = QFontMetrics(titleFont()).height() + QFontMetrics(subtitleFont()).height();
    return std::max(
        {minimumRowHeight, lines + 2 * verticalPadding, profileRowIconSize + 2 * verticalPadding});
}

QSize ProfileMenuRowView::sizeHint() const {
    // A fixed width: long names are cut at their end instead of widening the menu.
    return {rowWidth, preferredHeight()};
}

void ProfileMenuRowView::update(const StatusMenuModel::ProfileItem& item, bool isEnabled) {
    m_item = item;
    m_isEnabled = isEnabled;
    m_icon->setFlags(item.isActive, item.isSelected, isEnabled);
    m_title->setText(item.title);
    m_subtitle->setText(item.subtitle);
    setToolTip(item.subtitle);
    applyColors();
    QWidget::update();
}

bool ProfileMenuRowView::isHighlighted() const {
    const auto* list = qobject_cast<const ProfileMenuList*>(parentWidget());
    return m_isEnabled && list && list->isHighlighted(*this);
}

void ProfileMenuRowView::applyColors() {
    // The menu's palette: its disabled group for a row that cannot be chosen, its highlighted
    // text on the style's highlight.
    const QPalette colours = palette();
    if (!m_isEnabled) {
        setTextColor(*m_title, colors::disabledControlText(colours));
        setTextColor(*m_subtitle, colors::disabledControlText(colours));
    } else if (isHighlighted()) {
        const QColor selected = colors::selectedMenuItemText(colours);
        QColor dimmed = selected;
        dimmed.setAlphaF(0.8f);
        setTextColor(*m_title, selected);
        setTextColor(*m_subtitle, dimmed);
    } else {
        setTextColor(*m_title, colors::label(colours));
        setTextColor(*m_subtitle, colors::secondaryLabel(colours));
    }
}

void ProfileMenuRowView::paintEvent(QPaintEvent*) {
    if (!isHighlighted())
        return;
    // The style's own highlight of a menu item, as the menu draws it behind its other items.
    QWidget* menu = enclosingMenu();
    QStyleOptionMenuItem option;
    option.initFrom(this);
    option.state |= QStyle::State_Enabled | QStyle::State_Selected;
    option.menuItemType = QStyleOptionMenuItem::Normal;
    option.checkType = QStyleOptionMenuItem::NotCheckable;
    option.menuRect = rect();
    option.maxIconWidth = 0;
    option.reservedShortcutWidth = 0;
    option.font = font();
    QPainter painter(this);
    style()->drawControl(QStyle::CE_MenuItem, &option, &painter, menu ? menu : this);
}

void ProfileMenuRowView::mouseMoveEvent(QMouseEvent* event) {
    // Left to the menu, which keeps the highlight.
    event->ignore();
}

void ProfileMenuRowView::mouseReleaseEvent(QMouseEvent* event) {
    // Taken whatever the row's state: a release left to the menu would trigger the row's item
    // too, choosing the profile twice (or choosing a row that is disabled).
    event->accept();
    if (event->button() == Qt::LeftButton)
        choose();
}

QMenu* ProfileMenuRowView::enclosingMenu() const {
    for (QWidget* widget = parentWidget(); widget; widget = widget->parentWidget()) {
        if (auto* menu = qobject_cast<QMenu*>(widget))
            return menu;
    }
    return nullptr;
}

void ProfileMenuRowView::choose() {
    if (!m_isEnabled)
        return;
    // The menu closes first, so that whatever the choice opens comes up over a closed menu.
    if (QMenu* menu = enclosingMenu())
        menu->hide();
    m_onChoose();
}

void ProfileMenuRowView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    switch (event->type()) {
    case QEvent::EnabledChange:
        // The menu item's enabled flag must not reach the row (it governs only the keyboard
        // path): a disabled widget would lose its clicks to the menu; the row's own flag decides.
        if (!QWidget::isEnabled())
            setEnabled(true);
        break;
    case QEvent::PaletteChange:
        applyColors();
        break;
    default:
        break;
    }
}

} // namespace nimbrel
