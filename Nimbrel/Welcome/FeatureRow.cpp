/*
 * Lays out a symbol beside a title and a wrapping detail, and keeps them in step with the row's
 * font and palette. The constructor builds the children and calls applyStyle(), which
 * changeEvent() calls again when either changes. The symbol stores no picture: each paint takes
 * its size from the font and its colour from the palette.
 */
#include "Nimbrel/Welcome/FeatureRow.h"

#include "Nimbrel/Common/Colors.h"
#include "Nimbrel/Common/TextStyles.h"
#include "Nimbrel/Welcome/HeroSymbol.h"
#include "Nimbrel/Welcome/WelcomeAccessibility.h"

#include <QEvent>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace nimbrel {

namespace {

// The row's symbol at the size of the title text style, centred in its column.
class FeatureSymbolView final : public QWidget {
public:
    FeatureSymbolView(WelcomeSymbol symbol, QWidget* parent) : QWidget(parent), m_symbol(symbol) {
        setFixedWidth(FeatureRow::symbolColumnWidth);
    }

    // The side follows the font: a title font of 20 pixels gives 28. QFontInfo yields pixels even
    // where the font was set in points.
    int symbolSide() const { return QFontInfo(textStyles::title(font())).pixelSize() + 8; }
    QSize sizeHint() const override { return {FeatureRow::symbolColumnWidth, symbolSide()}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QColor accent = colors::accent(palette());
        const int side = symbolSide();
        const QImage image = welcomeSymbolImage(m_symbol, side, accent,
                                                hierarchicalSecondary(accent), devicePixelRatioF());
        // A side of 28 in the column of 40 starts at x = 6, at the top edge.
        painter.drawImage(QPointF((width() - side) / 2.0, 0), image);
    }

private:
    WelcomeSymbol m_symbol;
};

} // namespace

FeatureRow::FeatureRow(WelcomeSymbol symbol, const QString& title, const QString& detail,
                       QWidget* parent)
    : QWidget(parent), m_symbol(symbol), m_symbolView(new FeatureSymbolView(symbol, this)),
      m_title(new QLabel(title, this)), m_detail(new QLabel(detail, this)) {
    // Without this QLabel guesses the format, and text that looks like markup would be rendered as
    // such.
    m_title->setTextFormat(Qt::PlainText);
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setWordWrap(true);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    texts->addWidget(m_title);
    texts->addWidget(m_detail);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addWidget(m_symbolView, 0, Qt::AlignTop);
    row->addLayout(texts, 1);

    welcomeAccessibility::makeSingleElement(this, title + QStringLiteral(", ") + detail);
    applyStyle();
}

void FeatureRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        applyStyle();
}

// The labels get their own font and colours here, so they must be set again when the row's change.
// That changes only the children, so changeEvent() is not entered again.
void FeatureRow::applyStyle() {
    m_title->setFont(textStyles::headline(font()));
    QPalette detailPalette = m_detail->palette();
    detailPalette.setColor(QPalette::WindowText, colors::secondaryLabel(palette()));
    m_detail->setPalette(detailPalette);
    // The symbol's size hint depends on the font, so the layout has to ask for it anew.
    m_symbolView->updateGeometry();
    m_symbolView->update();
}

} // namespace nimbrel
