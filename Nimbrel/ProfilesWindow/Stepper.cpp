/*
 * Draws a two-part arrow button and turns clicks, arrow keys and accessibility actions into steps
 * of one bounded number. All three inputs meet in stepBy(), which clamps the value, repaints,
 * tells assistive technologies and then emits the signal, while setValue() only stores and
 * repaints. m_pressed is kept apart from the value: it exists for the highlight, set on a press
 * and cleared on a release. The accessibility object holds no state of its own and reads the
 * stepper each time it is asked.
 */
#include "Nimbrel/ProfilesWindow/Stepper.h"

#include "Nimbrel/Common/Colors.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace nimbrel {

namespace {

constexpr int stepperWidth = 15;
constexpr int stepperHeight = 22;

// What assistive technologies see of a stepper: a spin button with its value and range, whose
// increase and decrease actions step it as a click would.
class StepperAccessibility final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit StepperAccessibility(Stepper* stepper)
        : QAccessibleWidget(stepper, QAccessible::SpinBox) {
        addControllingSignal(QStringLiteral("stepped(double)"));
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        // The base class does not know about the value interface, so without this case the number
        // and its range would stay out of reach of assistive technologies.
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QStringList actionNames() const override { return {increaseAction(), decreaseAction()}; }
    void doAction(const QString& name) override {
        if (name == increaseAction())
            stepper()->stepBy(true);
        else if (name == decreaseAction())
            stepper()->stepBy(false);
    }

    QVariant currentValue() const override { return stepper()->value(); }
    // Values are changed by steps only, as the user would.
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return stepper()->maximum(); }
    QVariant minimumValue() const override { return stepper()->minimum(); }
    QVariant minimumStepSize() const override { return stepper()->increment(); }

private:
    Stepper* stepper() const { return static_cast<Stepper*>(widget()); }
};

// Qt asks installed factories by class name, which includes the namespace. Null for other classes
// lets Qt go on looking.
QAccessibleInterface* stepperAccessibility(const QString& className, QObject* object) {
    if (className == QLatin1String("nimbrel::Stepper") && object && object->isWidgetType())
        return new StepperAccessibility(static_cast<Stepper*>(object));
    return nullptr;
}

} // namespace

// A maximum below the minimum is raised to it, because std::clamp needs ordered bounds: 5 and 3
// give the range 5 to 5.
Stepper::Stepper(double minimum, double maximum, double increment, QWidget* parent)
    : QWidget(parent), m_minimum(minimum), m_maximum(std::max(minimum, maximum)),
      m_increment(increment), m_value(minimum) {
    // The initialiser of a local static runs once, so the factory is installed with the first
    // stepper and not again for later ones.
    static const bool accessibilityInstalled = [] {
        QAccessible::installFactory(stepperAccessibility);
        return true;
    }();
    Q_UNUSED(accessibilityInstalled);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(stepperWidth, stepperHeight);
    setCursor(Qt::ArrowCursor);
}

void Stepper::setValue(double value) {
    const double clamped = std::clamp(value, m_minimum, m_maximum);
    // Compared after clamping: at 10 in a range up to 10, a call with 12 changes nothing and
    // causes no repaint.
    if (clamped == m_value)
        return;
    m_value = clamped;
    update();
}

void Stepper::stepBy(bool up) {
    if (!isEnabled())
        return;
    // No wrapping: a step past a bound stops at the bound.
    m_value = std::clamp(m_value + (up ? m_increment : -m_increment), m_minimum, m_maximum);
    update();
    // The new value is stored before either notification, so a listener that calls value() gets
    // the stepped number.
    QAccessibleValueChangeEvent changed(this, m_value);
    QAccessible::updateAccessibility(&changed);
    Q_EMIT stepped(m_value);
}

QSize Stepper::sizeHint() const {
    return QSize(stepperWidth, stepperHeight);
}

void Stepper::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // At the fixed height of 22, y below 11 is the upper half and 11 or more the lower.
    m_pressed = event->position().y() < height() / 2.0 ? Half::up : Half::down;
    update();
    stepBy(m_pressed == Half::up);
}

void Stepper::mouseReleaseEvent(QMouseEvent* event) {
    m_pressed = Half::none;
    update();
    QWidget::mouseReleaseEvent(event);
}

void Stepper::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        stepBy(event->key() == Qt::Key_Up);
        // Accepted even when the value is at its bound, so the key does not pass on to the parent.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Stepper::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange)
        update();
}

void Stepper::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& palette = this->palette();
    const bool dark = colors::isDark(palette);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);

    QColor fill = palette.color(QPalette::Button);
    const QColor border = colors::controlOutline(palette);
    QColor arrow = colors::label(palette);
    if (!isEnabled())
        arrow = palette.color(QPalette::Disabled, QPalette::ButtonText);

    QPainterPath outline;
    outline.addRoundedRect(frame, 4, 4);
    painter.fillPath(outline, fill);
    if (m_pressed != Half::none) {
        QRectF half = frame;
        if (m_pressed == Half::up)
            half.setBottom(frame.center().y());
        else
            half.setTop(frame.center().y());
        painter.save();
        painter.setClipPath(outline);
        painter.fillRect(half, dark ? QColor(255, 255, 255, 40) : QColor(0, 0, 0, 30));
        painter.restore();
    }
    painter.setPen(QPen(border, 1));
    painter.drawPath(outline);
    painter.drawLine(QPointF(frame.left() + 2, frame.center().y()),
                     QPointF(frame.right() - 2, frame.center().y()));

    // Two small chevrons.
    painter.setPen(QPen(arrow, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const double cx = frame.center().x();
    // For the 15 by 22 stepper the frame is 21 high, so quarter is 5.25 and the chevrons centre on
    // 6.25 and 15.75.
    const double quarter = frame.height() / 4.0;
    const double up = frame.top() + quarter + 0.5;
    const double down = frame.bottom() - quarter - 0.5;
    painter.drawPolyline(QPolygonF{{cx - 3, up + 1.5}, {cx, up - 1.5}, {cx + 3, up + 1.5}});
    painter.drawPolyline(QPolygonF{{cx - 3, down - 1.5}, {cx, down + 1.5}, {cx + 3, down - 1.5}});

    if (hasFocus()) {
        // Inset to 1 from the widget's edge, the 2 wide pen covers 0 to 2 and is not cut off.
        painter.setPen(QPen(colors::accent(palette), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
}

} // namespace nimbrel
