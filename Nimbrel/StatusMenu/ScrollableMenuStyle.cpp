#include "Nimbrel/StatusMenu/ScrollableMenuStyle.h"

namespace nimbrel {

// Without a base style, the proxy draws with the application's style.
ScrollableMenuStyle::ScrollableMenuStyle() = default;

int ScrollableMenuStyle::styleHint(StyleHint hint, const QStyleOption* option,
                                   const QWidget* widget, QStyleHintReturn* returnData) const {
    if (hint == SH_Menu_Scrollable)
        return 1;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

} // namespace nimbrel
