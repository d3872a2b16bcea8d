#include "Nimbrel/ProfilesWindow/ProfileRowView.h"

#include "Nimbrel/Common/Colors.h"
#include "Nimbrel/Common/ElidingLabel.h"
#include "NimbrelCore/Support/Localized.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionViewItem>
#include <QWidget>

#include <algorithm>

namespace nimbrel {

namespace {

// From the row's leading edge to the check box, and from its trailing edge to the mark.
constexpr int leadingInset = 10;
constexpr int trailingInset = 4;
constexpr int checkboxToText = 8;
constexpr int textToMark = 6;
constexpr int lineSpacing = 2;
constexpr int checkmarkSide = 11;
// Between the two lines and the row's top and bottom edges, and around a group's title.
constexpr int verticalPadding = 4;
constexpr int headerPadding = 6;

QFont summaryFont(const QFont& base) {
    QFont small = base;
    small.setPointSizeF(base.pointSizeF() - 1.5);
    return small;
}

QFont headerFont(const QFont& base) {
    QFont font = base;
    font.setWeight(QFont::DemiBold);
    font.setPointSizeF(base.pointSizeF() - 1);
    return font;
}

const QStyle* styleOf(const QWidget* widget) {
    return widget ? widget->style() : QApplication::style();
}

// A check mark filling `rect`, drawn with a semibold stroke.
void paintCheckmark(QPainter* painter, const QRectF& rect, const QColor& color) {
    const qreal side = rect.width();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(color, side * 0.16, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(rect.left() + side * 0.12, rect.top() + side * 0.55);
    path.lineTo(rect.left() + side * 0.40, rect.top() + side * 0.82);
    path.lineTo(rect.left() + side * 0.88, rect.top() + side * 0.18);
    painter->drawPath(path);
    painter->restore();
}

// A single line of text, cut at its end when it does not fit; drawn as typed (no markup, no
// mnemonics), from the row's leading edge and in the text's own direction.
void paintLine(QPainter* painter, const QRect& rect, const QFont& font, const QColor& color,
               const QString& text, Qt::LayoutDirection direction) {
    const QFontMetrics metrics(font);
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    painter->setFont(font);
    painter->setPen(color);
    painter->drawText(rect,
                      ElidingLabel::lineFlags(Qt::AlignLeft | Qt::AlignVCenter, direction, line),
                      metrics.elidedText(line, Qt::ElideRight, rect.width()));
}

} // namespace

ProfileRowView::ProfileRowView(const SidebarProfile& item)
    : m_item(item), m_summary(item.profile.summary()) {}

QString ProfileRowView::toolTip() const {
    return name() + QLatin1Char('\n') + m_summary;
}

QString ProfileRowView::checkboxLabel() const {
    return localized("Enable %1").arg(name());
}

QString ProfileRowView::checkboxHelp(bool canToggle) {
    return canToggle
               ? localized("Disabled profiles aren\u2019t in the tray menu, so they can\u2019t be "
                           "turned on.")
               : localized("At least one profile must be enabled.");
}

QString ProfileRowView::accessibleName() const {
    QStringList description{name(), m_summary};
    if (m_item.profile.isBuiltIn())
        description.append(localized("built-in"));
    if (!m_item.enabled)
        description.append(localized("disabled"));
    if (m_item.active)
        description.append(localized("active"));
    return description.join(QStringLiteral(", "));
}

QString ProfileRowView::toggleActionName() const {
    if (!m_item.canToggle)
        return {};
    return m_item.enabled ? localized("Disable") : localized("Enable");
}

int ProfileRowView::rowHeight(const QFont& font) {
    const int lines =
        QFontMetrics(font).height() + lineSpacing + QFontMetrics(summaryFont(font)).height();
    return std::max(minimumRowHeight, lines + 2 * verticalPadding);
}

int ProfileRowView::headerHeight(const QFont& font) {
    return std::max(minimumHeaderHeight,
                    QFontMetrics(headerFont(font)).height() + 2 * headerPadding);
}

ProfileRowView::Geometry ProfileRowView::geometry(const QStyleOptionViewItem& option,
                                                  const QWidget* widget) const {
    const QStyle* style = styleOf(widget);
    const QRect row = option.rect;
    const QSize box(style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, widget),
                    style->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, widget));

    Geometry geometry;
    // Centred, half a point up when it cannot be centred exactly.
    geometry.checkbox = QRect(
        QPoint(row.left() + leadingInset, row.top() + (row.height() - box.height() - 1) / 2), box);
    geometry.activeMark =
        QRect(row.right() - trailingInset - checkmarkSide + 1,
              row.top() + (row.height() - checkmarkSide) / 2, checkmarkSide, checkmarkSide);

    // The two lines sit together in the middle of the row, between the box and the mark (the
    // mark takes room only on the active row).
    const int textLeft = geometry.checkbox.right() + 1 + checkboxToText;
    const int textRight =
        m_item.active ? geometry.activeMark.left() - textToMark : row.right() - trailingInset + 1;
    const int width = std::max(1, textRight - textLeft);
    const int nameHeight = QFontMetrics(option.font).height();
    const int summaryHeight = QFontMetrics(summaryFont(option.font)).height();
    const int top = row.top() + (row.height() - nameHeight - lineSpacing - summaryHeight) / 2;
    geometry.name = QRect(textLeft, top, width, nameHeight);
    geometry.summary = QRect(textLeft, top + nameHeight + lineSpacing, width, summaryHeight);

    // Laid out from the left above; a right-to-left row is its mirror image, the check box on
    // the right, as Qt mirrors its own item views.
    for (QRect* part :
         {&geometry.checkbox, &geometry.name, &geometry.summary, &geometry.activeMark})
        *part = QStyle::visualRect(option.direction, row, *part);
    return geometry;
}

void ProfileRowView::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QWidget* widget, bool checkboxPressed) const {
    const QStyle* style = styleOf(widget);
    const Geometry parts = geometry(option, widget);
    const QPalette& palette = option.palette;
    const bool isSelected = option.state.testFlag(QStyle::State_Selected);
    const QColor primary =
        isSelected ? palette.color(QPalette::HighlightedText) : colors::label(palette);
    const QColor secondary =
        isSelected ? palette.color(QPalette::HighlightedText) : colors::secondaryLabel(palette);

    painter->save();
    QStyleOptionButton box;
    box.rect = parts.checkbox;
    box.state = (m_item.enabled ? QStyle::State_On : QStyle::State_Off);
    if (m_item.canToggle)
        box.state |= QStyle::State_Enabled;
    if (checkboxPressed && m_item.canToggle)
        box.state |= QStyle::State_Sunken;
    box.palette = palette;
    // A box filled with the list's own background would vanish in a dark palette: there it is
    // filled with the button colour instead.
    if (colors::isDark(palette)) {
        box.palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    }
    if (!m_item.canToggle)
        box.palette.setCurrentColorGroup(QPalette::Disabled);
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, widget);

    paintLine(painter, parts.name, option.font, primary, name(), option.direction);
    paintLine(painter, parts.summary, summaryFont(option.font), secondary, m_summary,
              option.direction);
    if (m_item.active)
        paintCheckmark(painter, parts.activeMark, secondary);
    painter->restore();
}

void ProfileRowView::paintHeader(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QString& title) {
    // In from the leading edge and a little below the row's middle.
    const QRect text = QStyle::visualRect(option.direction, option.rect,
                                          option.rect.adjusted(leadingInset, 4, 0, 0));
    painter->save();
    paintLine(painter, text, headerFont(option.font), colors::secondaryLabel(option.palette), title,
              option.direction);
    painter->restore();
}

} // namespace nimbrel
