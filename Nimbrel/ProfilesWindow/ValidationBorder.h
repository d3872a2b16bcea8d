#pragma once

#include <QWidget>

namespace nimbrel {

// The red outline that marks a control whose value has a validation issue: a child of the
// control that covers it, follows its size and lets every mouse event through. Width 0 draws
// nothing.
class ValidationBorder final : public QWidget {
    Q_OBJECT

public:
    // Becomes a child of `control`.
    explicit ValidationBorder(QWidget* control);

    int borderWidth() const { return m_borderWidth; }
    void setBorderWidth(int width);
    // The system red at 60 % opacity.
    QColor borderColor() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int m_borderWidth = 0;
};

} // namespace nimbrel
