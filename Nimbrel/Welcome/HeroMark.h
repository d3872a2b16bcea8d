#pragma once

#include "NimbrelCore/AppModels/StatusMenuModel.h"

#include <QImage>
#include <QWidget>

namespace nimbrel {

// The application's mark at the top of the introduction: the tray icon's glyph for `icon`,
// in white on a rounded square of the accent colour, with a soft shadow. Decoration only.
class HeroMark final : public QWidget {
    Q_OBJECT

public:
    static constexpr int side = 96;
    static constexpr int glyphSide = 64;

    explicit HeroMark(StatusMenuModel::Icon icon, QWidget* parent = nullptr);

    StatusMenuModel::Icon icon() const { return m_icon; }
    // The mark without its shadow, at the given pixel ratio.
    QImage image(qreal devicePixelRatio = 1.0) const;

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintMark(QPainter& painter, qreal devicePixelRatio) const;

    StatusMenuModel::Icon m_icon;
};

} // namespace nimbrel
