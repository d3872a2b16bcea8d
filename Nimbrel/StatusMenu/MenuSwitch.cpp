#include "Nimbrel/StatusMenu/MenuSwitch.h"

#include "Nimbrel/Common/Colors.h"
#include "Nimbrel/StatusMenu/StatusMenuAccessibility.h"

#include <QAccessible>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include <cmath>

namespace nimbrel {

namespace {

// The opacity of everything a disabled switch draws.
constexpr qreal disabledOpacity = 0.45;

// The track's outline: its faint fill alone barely shows on the menu (about 1.5:1), so that an
// off switch would not show where it is. Styles paint menus in the palette's base or window
// colour, or near them; the outline stands out from both as much as the other controls' outlines
// do from the window.
QColor trackOutline(const QPalette& palette) {
    const QColor base = palette.color(QPalette::Base);
    const QColor window = palette.color(QPalette::Window);
    const QColor outline = colors::outlineAgainst(base, colors::controlOutlineContrast);
    if (colors::contrastRatio(outline, window) >= colors::controlOutlineContrast)
        return outline;
    return colors::outlineAgainst(window, colors::controlOutlineContrast);
}

} // namespace

MenuSwitch::MenuSwitch(QWidget* parent)
    : MenuSwitch(MotionPreference::system(), AnimationClock::system(), parent) {}

MenuSwitch::MenuSwitch(const MotionPreference& motion, const AnimationClock& clock, QWidget* parent)
    : QWidget(parent), m_motion(motion), m_clock(clock) {
    installStatusMenuAccessibility();
    resize(switchWidth, switchHeight);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    m_frameTimer.setInterval(frameInterval);
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_frameTimer, &QTimer::timeout, this, &MenuSwitch::step);
}

QSize MenuSwitch::sizeHint() const {
    return {switchWidth, switchHeight};
}

QSize MenuSwitch::minimumSizeHint() const {
    return sizeHint();
}

void MenuSwitch::setOn(bool on) {
    if (on == m_isOn)
        return;
    m_isOn = on;
    if (m_animatesNextChange && !m_motion.reduceMotion()) {
        startAnimation();
    } else {
        stopAnimation();
        m_position = target();
    }
    m_animatesNextChange = false;
    QAccessibleValueChangeEvent valueChange(this, m_isOn ? 1 : 0);
    QAccessible::updateAccessibility(&valueChange);
    update();
}

void MenuSwitch::setSwitchEnabled(bool enabled) {
    if (enabled == m_isEnabled)
        return;
    m_isEnabled = enabled;
    QAccessible::State changed;
    changed.disabled = true;
    QAccessibleStateChangeEvent stateChange(this, changed);
    QAccessible::updateAccessibility(&stateChange);
    update();
}

void MenuSwitch::startAnimation() {
    m_animationFrom = m_position;
    m_animationStart = m_clock.now();
    m_animationDuration = std::abs(target() - m_position) * fullTravelDuration;
    // A running animation simply follows the new values from where the knob is.
    if (!m_frameTimer.isActive())
        m_frameTimer.start();
}

void MenuSwitch::stopAnimation() {
    m_frameTimer.stop();
}

void MenuSwitch::step() {
    double t = 1;
    if (m_animationDuration > 0) {
        t = (m_clock.now() - m_animationStart) / m_animationDuration;
        if (!(t < 1))
            t = 1;
    }
    const double eased = 1 - std::pow(1 - t, 3);
    m_position = m_animationFrom + (target() - m_animationFrom) * eased;
    if (t >= 1) {
        m_position = target();
        stopAnimation();
    }
    update();
}

bool MenuSwitch::userToggle() {
    if (!m_isEnabled)
        return false;
    m_animatesNextChange = true;
    setOn(!m_isOn);
    m_onChange(m_isOn);
    return true;
}

bool MenuSwitch::accessibilityPerformPress() {
    return userToggle();
}

void MenuSwitch::mousePressEvent(QMouseEvent* event) {
    // Taken, so that the menu around the switch neither closes nor starts its own tracking.
    event->accept();
}

void MenuSwitch::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}

void MenuSwitch::mouseReleaseEvent(QMouseEvent* event) {
    // Taken also when disabled, so that the menu never triggers its item underneath.
    event->accept();
    if (event->button() == Qt::LeftButton)
        userToggle();
}

void MenuSwitch::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The menu closed mid-way: the knob waits at its end for the next opening.
    if (m_frameTimer.isActive()) {
        stopAnimation();
        m_position = target();
    }
}

void MenuSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal alpha = m_isEnabled ? 1.0 : disabledOpacity;
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = r.height() / 2;

    QPainterPath track;
    track.addRoundedRect(r, radius, radius);
    QColor trackColor = colors::label(palette());
    trackColor.setAlphaF(static_cast<float>(0.18 * alpha));
    painter.fillPath(track, trackColor);
    if (m_position > 0) {
        QColor accent = colors::accent(palette());
        accent.setAlphaF(static_cast<float>(std::clamp(m_position, 0.0, 1.0) * alpha));
        painter.fillPath(track, accent);
    }
    // The outline gives way to the accent as the switch turns on, which stands out by itself.
    if (m_position < 1) {
        QColor outline = trackOutline(palette());
        outline.setAlphaF(static_cast<float>((1 - std::clamp(m_position, 0.0, 1.0)) * alpha));
        painter.strokePath(track, QPen(outline, 1));
    }

    const qreal d = r.height() - 4;
    const qreal left = r.left() + 2;
    const qreal x = left + (r.right() - d - 2 - left) * m_position;
    const QRectF knob(x, r.top() + 2, d, d);
    // A soft shadow half a point below the knob: rings of fading black stand in for the blur.
    painter.setPen(Qt::NoPen);
    for (const auto& [grow, share] : {std::pair{1.5, 0.2}, {0.9, 0.3}, {0.4, 0.5}}) {
        QColor shadow(Qt::black);
        shadow.setAlphaF(static_cast<float>(0.25 * alpha * share));
        painter.setBrush(shadow);
        painter.drawEllipse(knob.translated(0, 0.5).adjusted(-grow, -grow, grow, grow));
    }
    QColor white(Qt::white);
    white.setAlphaF(static_cast<float>(alpha));
    painter.setBrush(white);
    painter.drawEllipse(knob);
}

} // namespace nimbrel
