#pragma once

#include "Nimbrel/Welcome/WelcomeSymbols.h"

#include <QWidget>

namespace nimbrel {

// A large symbol in the accent colour at the top of the set-up page. Decoration only.
class HeroSymbol final : public QWidget {
    Q_OBJECT

public:
    static constexpr int symbolSide = 64;
    static constexpr int frameHeight = 96;

    explicit HeroSymbol(WelcomeSymbol symbol, QWidget* parent = nullptr);

    WelcomeSymbol symbol() const { return m_symbol; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    WelcomeSymbol m_symbol;
};

// A symbol drawn into a transparent image of `side` points at the pixel ratio.
QImage welcomeSymbolImage(WelcomeSymbol symbol, int side, const QColor& primary,
                          const QColor& secondary, qreal devicePixelRatio);

} // namespace nimbrel
