#pragma once

#include <QPalette>
#include <QProxyStyle>

namespace nimbrel {

// The application's style, except that the outlines of its controls (check boxes, radio
// buttons, text fields and areas, buttons, combo boxes, spin boxes) stand out from what they sit
// on by at least 3:1. Fusion, the style Qt draws with on desktops without a Qt style of their
// own, darkens the window colour into those outlines: in a dark palette that is an outline
// barely darker than the window (about 1.2:1), and even in its own light palette one of about
// 2:1. Other styles are left to draw as they do, and so are tabs, which Fusion fills with the
// colour it outlines them from.
//
// It proxies the style the application has, as ScrollableMenuStyle does, so that every widget
// keeps its look but for the outline's colour.
class ControlOutlineStyle final : public QProxyStyle {
    Q_OBJECT

public:
    // Takes over `applicationStyle`, as QApplication::setStyle() then takes over the proxy.
    explicit ControlOutlineStyle(QStyle* applicationStyle);
    // Puts the proxy over the application's current style, if it is not there yet.
    static void install();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;

    // `palette` with window colours from which Fusion derives outlines of at least
    // colors::controlOutlineContrast against `background` (a role of `palette`).
    static QPalette outlinePalette(const QPalette& palette, QPalette::ColorRole background);

private:
    bool drawsFusionOutlines() const;
};

} // namespace nimbrel
