#pragma once

#include <QProxyStyle>

class QMenu;

namespace nimbrel {

// The application's own style, except that a menu made scrollable here scrolls when it is
// taller than its screen, instead of being laid out in several columns. The status menu keeps
// itself within the screen by scrolling its list of profiles; this is what keeps it one column
// on a screen too small even for its fixed items.
//
// It proxies the style the application has (no second instance of the desktop's style, so the
// menu draws exactly as the application's other menus do), and proxies the new one when the
// application changes its style. Every other widget sees the application's style unchanged.
class ScrollableMenuStyle final : public QProxyStyle {
    Q_OBJECT

public:
    // Marks `menu` and puts the proxy over the application's style, if it is not there yet.
    static void makeScrollable(QMenu& menu);
    static bool isScrollable(const QWidget* widget);

    int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;

private:
    // Takes over `applicationStyle`, as QApplication::setStyle() then takes over the proxy.
    explicit ScrollableMenuStyle(QStyle* applicationStyle);
    // Puts a proxy over the application's current style unless it is one already.
    static void proxyApplicationStyle();
};

} // namespace nimbrel
