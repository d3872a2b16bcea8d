#pragma once

#include <QLabel>

namespace nimbrel {

// A one-line label that cuts a text too long for its width at the end with an ellipsis,
// instead of growing its window; the full text stays its accessible name. The text starts at the
// label's leading edge (the right one in a right-to-left layout) and reads in its own direction,
// as a plain label reads it: "30 / 15 Mbps" stays in that order in a right-to-left layout, and a
// right-to-left name keeps its order in a left-to-right one.
class ElidingLabel final : public QLabel {
    Q_OBJECT

public:
    explicit ElidingLabel(const QString& text = QString(), QWidget* parent = nullptr);

    // The drawing flags of one line of plain `text` that way: `alignment` taken in `layout`,
    // the text's own direction, a single line.
    static int lineFlags(Qt::Alignment alignment, Qt::LayoutDirection layout, const QString& text);

    QSize minimumSizeHint() const override;
    // The text as drawn at the current width.
    QString displayedText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace nimbrel
