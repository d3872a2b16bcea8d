#pragma once

#include "Nimbrel/Welcome/WelcomeSymbols.h"

#include <QWidget>

class QLabel;

namespace nimbrel {

// One thing the application does: a symbol in the accent colour, a title and a wrapping
// detail. Assistive technologies read the row as one element.
class FeatureRow final : public QWidget {
    Q_OBJECT

public:
    static constexpr int symbolColumnWidth = 40;

    FeatureRow(WelcomeSymbol symbol, const QString& title, const QString& detail,
               QWidget* parent = nullptr);

    WelcomeSymbol symbol() const { return m_symbol; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* detailLabel() const { return m_detail; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyStyle();

    WelcomeSymbol m_symbol;
    QWidget* m_symbolView;
    QLabel* m_title;
    QLabel* m_detail;
};

} // namespace nimbrel
