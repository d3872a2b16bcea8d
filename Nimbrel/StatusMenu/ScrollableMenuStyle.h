#pragma once

#include <QProxyStyle>

namespace nimbrel {

// The application's style, except that a menu taller than its screen scrolls instead of being
// laid out in several columns. The status menu keeps itself within the screen by scrolling its
// list of profiles; this is what keeps it one column on a screen too small even for its fixed
// items.
class ScrollableMenuStyle final : public QProxyStyle {
    Q_OBJECT

public:
    ScrollableMenuStyle();

    int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

} // namespace nimbrel
