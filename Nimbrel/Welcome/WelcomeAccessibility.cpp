/*
 * Tags widgets with dynamic properties and answers Qt's accessibility queries from those tags.
 * Each public function makes sure the factory is installed, then writes the kind and the texts;
 * the factory reads the kind when Qt asks for a widget's interface. Qt caches the interface it
 * gets for an object, so a widget has to be tagged before the first query.
 */
#include "Nimbrel/Welcome/WelcomeAccessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace nimbrel::welcomeAccessibility {

namespace {

const char* const kindProperty = "nimbrelAccessibleKind";
const char* const valueProperty = "nimbrelAccessibleValue";
constexpr int singleElement = 1;
constexpr int decorative = 2;
constexpr int heading = 3;

// An element without children whose name and value the widget's properties give.
class SingleElement final : public QAccessibleWidget {
public:
    SingleElement(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    // The four child queries have to agree: no count, no child, no index, no hit at a point.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value)
            return widget()->property(valueProperty).toString();
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override {
        // The kind is read again on each query, while the role stays as the constructor set it.
        QAccessible::State state = QAccessibleWidget::state();
        if (widget()->property(kindProperty).toInt() == decorative)
            state.invisible = true;
        return state;
    }
};

QAccessibleInterface* factory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    const int kind = widget->property(kindProperty).toInt();
    if (kind == singleElement)
        return new SingleElement(widget, QAccessible::StaticText);
    if (kind == decorative)
        return new SingleElement(widget, QAccessible::NoRole);
    if (kind == heading)
        return new SingleElement(widget, QAccessible::Heading);
    // Null for an untagged widget lets Qt go on to its other factories.
    return nullptr;
}

void installFactory() {
    // The static's initializer runs once per process, so tagging many widgets registers the
    // factory a single time.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

} // namespace

void makeSingleElement(QWidget* widget, const QString& label, const QString& value) {
    installFactory();
    widget->setProperty(kindProperty, singleElement);
    widget->setProperty(valueProperty, value);
    widget->setAccessibleName(label);
    widget->setAccessibleDescription(value);
}

void makeHeading(QWidget* widget, const QString& text) {
    installFactory();
    widget->setProperty(kindProperty, heading);
    widget->setAccessibleName(text);
}

void makeDecorative(QWidget* widget) {
    installFactory();
    widget->setProperty(kindProperty, decorative);
    widget->setAccessibleName(QString());
}

} // namespace nimbrel::welcomeAccessibility
