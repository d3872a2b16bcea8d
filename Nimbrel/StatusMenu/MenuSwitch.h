#pragma once

#include "Nimbrel/Common/MotionPreference.h"
#include "Nimbrel/StatusMenu/AnimationClock.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace nimbrel {

// A small on/off switch drawn in code, for use inside an open menu: a rounded track that fills
// with the accent colour as a round knob slides from left (off) to right (on). A click or an
// accessibility press flips it and reports the new state; the menu around it neither closes nor
// triggers. Only a flip by the user animates, and not when the user asked for reduced motion;
// a state set by the program jumps.
class MenuSwitch final : public QWidget {
    Q_OBJECT

public:
    // Width and height, in device-independent pixels.
    static constexpr int switchWidth = 32;
    static constexpr int switchHeight = 18;
    // Seconds for the knob's full travel; a part of the way takes its share.
    static constexpr double fullTravelDuration = 0.2;
    // The frame interval of the knob's animation, in milliseconds.
    static constexpr int frameInterval = 16;

    explicit MenuSwitch(QWidget* parent = nullptr);
    MenuSwitch(const MotionPreference& motion, const AnimationClock& clock,
               QWidget* parent = nullptr);

    // Called with the new state after each flip by the user.
    void setOnChange(std::function<void(bool)> onChange) { m_onChange = std::move(onChange); }

    bool isOn() const { return m_isOn; }
    // Animates when a user flip asked for it and motion is not reduced; otherwise the knob jumps.
    void setOn(bool on);

    // A disabled switch ignores clicks and presses and is drawn faded. Kept apart from the
    // widget's own enabled state, which a menu may set for its own reasons.
    bool isSwitchEnabled() const { return m_isEnabled; }
    void setSwitchEnabled(bool enabled);

    // 0 with the knob at the left (off), 1 at the right (on); in between while it moves.
    qreal position() const { return m_position; }
    bool isAnimating() const { return m_frameTimer.isActive(); }

    // What assistive technologies read: a help text (the status line).
    QString accessibilityHelp() const { return m_accessibilityHelp; }
    void setAccessibilityHelp(const QString& help) { m_accessibilityHelp = help; }

    // Flips the switch as a click does; false, doing nothing, when it is disabled.
    bool accessibilityPerformPress();

    // One frame of the knob's animation (the frame timer calls it).
    void step();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool userToggle();
    void startAnimation();
    void stopAnimation();
    qreal target() const { return m_isOn ? 1.0 : 0.0; }

    const MotionPreference& m_motion;
    const AnimationClock& m_clock;
    std::function<void(bool)> m_onChange = [](bool) {};
    bool m_isOn = false;
    bool m_isEnabled = true;
    qreal m_position = 0;
    bool m_animatesNextChange = false;
    QTimer m_frameTimer;
    double m_animationStart = 0;
    qreal m_animationFrom = 0;
    double m_animationDuration = 0;
    QString m_accessibilityHelp;
};

} // namespace nimbrel
