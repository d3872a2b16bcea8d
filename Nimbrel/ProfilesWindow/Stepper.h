#pragma once

#include <QWidget>

namespace nimbrel {

// A pair of small arrow buttons beside a number field that move a value up or down by a fixed
// increment, within a range, without wrapping round. Separate from the field on purpose: the
// field may be empty (unlimited, or not yet typed), which a spin box cannot show.
//
// A click on the upper half steps up, on the lower half down; with keyboard focus (reached with
// Tab, a click does not take it) the Up and Down keys do the same. Each step by the user sets
// the value and emits `stepped`, even when the value is already at its bound; setting the
// value in code emits nothing.
class Stepper final : public QWidget {
    Q_OBJECT

public:
    Stepper(double minimum, double maximum, double increment, QWidget* parent = nullptr);

    double value() const { return m_value; }
    // Clamped to the range.
    void setValue(double value);
    double minimum() const { return m_minimum; }
    double maximum() const { return m_maximum; }
    double increment() const { return m_increment; }

    // One step by the user: up when `up`, else down.
    void stepBy(bool up);

    QSize sizeHint() const override;

Q_SIGNALS:
    void stepped(double value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    enum class Half { none, up, down };

    double m_minimum;
    double m_maximum;
    double m_increment;
    double m_value;
    Half m_pressed = Half::none;
};

} // namespace nimbrel
