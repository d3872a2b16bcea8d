#pragma once

#include <QAbstractButton>

namespace nimbrel {

class MotionPreference;
class ProgressSpinner;

// The large default button of a welcome page, filled with the accent colour. While busy it
// shows a spinner before its title and cannot be pressed, neither by a click nor by the
// default key. Its label is at most 280 wide.
class PrimaryButton final : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int labelWidth = 280;
    static constexpr int horizontalPadding = 18;
    static constexpr int bodyHeight = 40;
    // Room around the button for its keyboard focus ring.
    static constexpr int focusMargin = 3;

    explicit PrimaryButton(const MotionPreference& motion, QWidget* parent = nullptr);

    // A busy button is disabled whatever `enabled` says.
    void setContent(const QString& title, bool isBusy, bool enabled);
    bool isBusy() const { return m_busy; }
    ProgressSpinner* spinner() const { return m_spinner; }

    // Presses the button as the default key (Return) does: only when it can be pressed.
    // Returns whether it was pressed.
    bool activateAsDefault();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QFont labelFont() const;
    void placeSpinner();

    bool m_busy = false;
    ProgressSpinner* m_spinner;
};

} // namespace nimbrel
