#pragma once

#include <QColor>
#include <QPixmap>
#include <QToolButton>

#include <functional>

namespace nimbrel {

// A borderless image button of the bar under the profile list. Its symbol is drawn in the
// label colour while it is enabled and in the tertiary label colour while it is disabled, and
// follows the palette between light and dark.
class FooterButton final : public QToolButton {
    Q_OBJECT

public:
    // Draws the symbol in a colour at a side length and pixel ratio.
    using Symbol = std::function<QPixmap(int side, const QColor& color, qreal devicePixelRatio)>;

    FooterButton(Symbol symbol, const QString& title, QWidget* parent = nullptr);

    // The colour the symbol is drawn in now.
    QColor tint() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void updateTint();

    Symbol m_symbol;
};

} // namespace nimbrel
