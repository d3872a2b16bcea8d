#pragma once

#include "NimbrelCore/AppModels/StatusMenuModel.h"

#include <QLabel>
#include <QWidget>

#include <functional>

namespace nimbrel {

class ElidingLabel;
class MenuSwitch;
class AnimationClock;
class MotionPreference;

// The first row of the status menu: the application's name, under it the status line (with a
// warning triangle when it is a warning) and at the right the switch that turns conditioning on
// and off from inside the open menu. Shows what a StatusMenuModel says.
class MenuHeaderView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int headerWidth = 300;
    static constexpr int headerHeight = 46;

    explicit MenuHeaderView(QWidget* parent = nullptr);
    MenuHeaderView(const MotionPreference& motion, const AnimationClock& clock,
                   QWidget* parent = nullptr);

    // Called with the switch's new state after the user flipped it.
    void setOnToggle(std::function<void(bool)> onToggle) { m_onToggle = std::move(onToggle); }

    // Shows the model's status line, its warning, and the switch's state and enabling. A new
    // switch state never animates.
    void update(const StatusMenuModel& model);
    // Repainting keeps its usual name.
    using QWidget::update;

    QLabel& title() const { return *m_title; }
    ElidingLabel& status() const { return *m_status; }
    QLabel& warning() const { return *m_warning; }
    MenuSwitch& toggle() const { return *m_toggle; }

    QSize sizeHint() const override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build(const MotionPreference& motion, const AnimationClock& clock);
    void applyPalette();

    std::function<void(bool)> m_onToggle = [](bool) {};
    QLabel* m_title = nullptr;
    ElidingLabel* m_status = nullptr;
    QLabel* m_warning = nullptr;
    MenuSwitch* m_toggle = nullptr;
};

} // namespace nimbrel
