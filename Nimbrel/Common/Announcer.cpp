#include "Nimbrel/Common/Announcer.h"

#include <QAccessible>
#include <QAccessibleEvent>
#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

namespace nimbrel {

Announcer& Announcer::system() {
    static AccessibilityAnnouncer announcer;
    return announcer;
}

void AccessibilityAnnouncer::announce(const QString& text, QObject* source,
                                      AnnouncementPriority priority) {
    if (text.isEmpty() || !QAccessible::isActive())
        return;
    QObject* target = source ? source : QCoreApplication::instance();
    auto* widget = qobject_cast<QWidget*>(target);
    if (!widget)
        return;
    // The description carries the text for the alert only; the widget's own description is
    // given back right after the event went out.
    const QString previous = widget->accessibleDescription();
    widget->setAccessibleDescription(text);
    QAccessibleEvent event(widget, priority == AnnouncementPriority::high
                                       ? QAccessible::Alert
                                       : QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
    widget->setAccessibleDescription(previous);
}

} // namespace nimbrel
