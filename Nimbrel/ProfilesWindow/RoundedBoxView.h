#pragma once

#include <QColor>
#include <QPalette>
#include <QWidget>

namespace nimbrel {

// A box with rounded corners (radius 8), a faint fill and a one-point border that frames a
// group of controls. Its colours follow the palette at every paint, so a change between light
// and dark takes effect without rebuilding the box.
class RoundedBoxView final : public QWidget {
    Q_OBJECT

public:
    explicit RoundedBoxView(QWidget* parent = nullptr);

    static QColor fillColor(const QPalette& palette);
    static QColor borderColor(const QPalette& palette);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
};

} // namespace nimbrel
