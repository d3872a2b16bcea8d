#include "Nimbrel/Common/ControlOutlineStyle.h"

#include "Nimbrel/Common/Colors.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QStyleOption>
#include <QTextEdit>

#include <optional>

namespace nimbrel {

namespace {

// Set while a control draws with the outline palette: Fusion draws parts of a control through
// the proxy again (a combo box's button, an item's check box), and those already have it.
thread_local bool drawingWithOutlinePalette = false;

// Draws `option` as its own type, with `palette`, if it is an `Option`.
template <typename Option, typename Draw>
bool drawAs(const QStyleOption* option, const QPalette& palette, const Draw& draw) {
    const auto* typed = qstyleoption_cast<const Option*>(option);
    if (!typed)
        return false;
    Option copy(*typed);
    copy.palette = palette;
    draw(static_cast<const QStyleOption*>(&copy));
    return true;
}

template <typename Draw>
void drawWithPalette(const QStyleOption* option, const QPalette& palette, const Draw& draw) {
    drawingWithOutlinePalette = true;
    // The most derived types first: a cast to a base type also accepts its derived ones.
    (drawAs<QStyleOptionViewItem>(option, palette, draw) ||
     drawAs<QStyleOptionButton>(option, palette, draw) ||
     drawAs<QStyleOptionFrame>(option, palette, draw) ||
     drawAs<QStyleOptionComboBox>(option, palette, draw) ||
     drawAs<QStyleOptionSpinBox>(option, palette, draw) ||
     drawAs<QStyleOptionToolButton>(option, palette, draw) ||
     drawAs<QStyleOptionComplex>(option, palette, draw) ||
     drawAs<QStyleOption>(option, palette, draw));
    drawingWithOutlinePalette = false;
}

bool isTextArea(const QWidget* widget) {
    return qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QTextEdit*>(widget);
}

// What the control draws on: an item view's check box on the view's base colour, every other
// control on the window. A frame is a control's outline only around a text area.
std::optional<QPalette::ColorRole> outlinedBackground(QStyle::PrimitiveElement element,
                                                      const QWidget* widget) {
    switch (element) {
    case QStyle::PE_Frame:
        return isTextArea(widget) ? std::optional(QPalette::Window) : std::nullopt;
    case QStyle::PE_IndicatorItemViewItemCheck:
        return QPalette::Base;
    case QStyle::PE_IndicatorCheckBox:
    case QStyle::PE_IndicatorRadioButton:
    case QStyle::PE_FrameLineEdit:
    case QStyle::PE_PanelLineEdit:
    case QStyle::PE_PanelButtonCommand:
    case QStyle::PE_PanelButtonBevel:
    case QStyle::PE_FrameButtonBevel:
    case QStyle::PE_FrameDefaultButton:
    case QStyle::PE_PanelButtonTool:
    case QStyle::PE_IndicatorButtonDropDown:
        return QPalette::Window;
    default:
        return std::nullopt;
    }
}

bool isOutlined(QStyle::ComplexControl control) {
    return control == QStyle::CC_ComboBox || control == QStyle::CC_SpinBox;
}

} // namespace

ControlOutlineStyle::ControlOutlineStyle(QStyle* applicationStyle)
    : QProxyStyle(applicationStyle) {}

void ControlOutlineStyle::install() {
    QStyle* current = QApplication::style();
    for (QStyle* style = current; style;) {
        if (qobject_cast<ControlOutlineStyle*>(style))
            return;
        const auto* proxy = qobject_cast<QProxyStyle*>(style);
        style = proxy ? proxy->baseStyle() : nullptr;
    }
    if (!current)
        return;
    // The application lets go of its style without deleting it (it deletes only a style it
    // still owns), and the proxy owns it from now on.
    QApplication::setStyle(new ControlOutlineStyle(current));
}

bool ControlOutlineStyle::drawsFusionOutlines() const {
    const QStyle* style = baseStyle();
    while (const auto* proxy = qobject_cast<const QProxyStyle*>(style))
        style = proxy->baseStyle();
    return style && style->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0;
}

QPalette ControlOutlineStyle::outlinePalette(const QPalette& palette,
                                             QPalette::ColorRole background) {
    QPalette adjusted = palette;
    for (const QPalette::ColorGroup group :
         {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor behind = palette.color(group, background);
        const QColor outline = colors::outlineAgainst(behind, colors::controlOutlineContrast);
        // Fusion outlines a control in the window colour darkened by 40% (a radio button by
        // 50%, a check box then lightened by 10%). The window colour given is the one whose
        // palest such outline is `outline` where it must be darker than the background, and
        // whose darkest is `outline` where it must be lighter.
        const bool lighter =
            colors::contrastRatio(outline, Qt::white) < colors::contrastRatio(behind, Qt::white);
        adjusted.setColor(group, QPalette::Window,
                          lighter ? outline.lighter(150) : outline.lighter(140).darker(110));
    }
    return adjusted;
}

void ControlOutlineStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                        QPainter* painter, const QWidget* widget) const {
    const std::optional<QPalette::ColorRole> background = outlinedBackground(element, widget);
    if (!background || !option || drawingWithOutlinePalette || !drawsFusionOutlines()) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    drawWithPalette(option, outlinePalette(option->palette, *background),
                    [&](const QStyleOption* adjusted) {
                        QProxyStyle::drawPrimitive(element, adjusted, painter, widget);
                    });
}

void ControlOutlineStyle::drawComplexControl(ComplexControl control,
                                             const QStyleOptionComplex* option, QPainter* painter,
                                             const QWidget* widget) const {
    if (!isOutlined(control) || !option || drawingWithOutlinePalette || !drawsFusionOutlines()) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    drawWithPalette(option, outlinePalette(option->palette, QPalette::Window),
                    [&](const QStyleOption* adjusted) {
                        QProxyStyle::drawComplexControl(
                            control, qstyleoption_cast<const QStyleOptionComplex*>(adjusted),
                            painter, widget);
                    });
}

} // namespace nimbrel
