#pragma once

#include <QColor>
#include <QWidget>

class QTimer;

namespace nimbrel {

class MotionPreference;

// An indeterminate progress spinner of the small control size: twelve spokes whose brightness
// turns while it is shown. When the user asks for less motion it stands still.
class ProgressSpinner final : public QWidget {
    Q_OBJECT

public:
    static constexpr int side = 16;

    explicit ProgressSpinner(const MotionPreference& motion, QWidget* parent = nullptr);

    // The spokes' colour; none (invalid): the palette's text colour.
    void setColor(const QColor& color);
    // The brightest spoke, 0 to 11.
    int step() const { return m_step; }
    bool isTurning() const;

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void advance();

    const MotionPreference& m_motion;
    QColor m_color;
    QTimer* m_timer;
    int m_step = 0;
};

} // namespace nimbrel
