#pragma once

#include <QLabel>

namespace nimbrel {

// A one-line label that cuts a text too long for its width at the end with an ellipsis,
// instead of growing its window; the full text stays its accessible name.
class ElidingLabel final : public QLabel {
    Q_OBJECT

public:
    explicit ElidingLabel(const QString& text = QString(), QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    // The text as drawn at the current width.
    QString displayedText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace nimbrel
