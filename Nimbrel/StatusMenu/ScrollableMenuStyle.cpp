#include "Nimbrel/StatusMenu/ScrollableMenuStyle.h"

#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QPointer>

#include <functional>

namespace nimbrel {

namespace {

constexpr char scrollableProperty[] = "nimbrelScrollableMenu";

// Watches a scrollable menu for the application's change of style: the menu then follows the
// new style, and the proxy goes over it once the change is complete.
class StyleChangeWatcher final : public QObject {
public:
    StyleChangeWatcher(QMenu& menu, std::function<void()> onChange)
        : QObject(&menu), m_onChange(std::move(onChange)) {
        menu.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::StyleChange)
            m_onChange();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onChange;
};

} // namespace

ScrollableMenuStyle::ScrollableMenuStyle(QStyle* applicationStyle)
    : QProxyStyle(applicationStyle) {}

void ScrollableMenuStyle::makeScrollable(QMenu& menu) {
    if (isScrollable(&menu))
        return;
    menu.setProperty(scrollableProperty, true);
    proxyApplicationStyle();
    // A menu decides whether it scrolls when it is made and when its style changes.
    QEvent change(QEvent::StyleChange);
    QCoreApplication::sendEvent(&menu, &change);
    new StyleChangeWatcher(menu, [] {
        // Not inside QApplication::setStyle(), which is still telling every widget.
        QMetaObject::invokeMethod(qApp, &ScrollableMenuStyle::proxyApplicationStyle,
                                  Qt::QueuedConnection);
    });
}

bool ScrollableMenuStyle::isScrollable(const QWidget* widget) {
    return widget && widget->property(scrollableProperty).toBool();
}

void ScrollableMenuStyle::proxyApplicationStyle() {
    QStyle* current = QApplication::style();
    if (!current || qobject_cast<ScrollableMenuStyle*>(current))
        return;
    // The application lets go of its style without deleting it (it deletes only a style it
    // still owns), and the proxy owns it from now on.
    QApplication::setStyle(new ScrollableMenuStyle(current));
}

int ScrollableMenuStyle::styleHint(StyleHint hint, const QStyleOption* option,
                                   const QWidget* widget, QStyleHintReturn* returnData) const {
    if (hint == SH_Menu_Scrollable && isScrollable(widget))
        return 1;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

} // namespace nimbrel
