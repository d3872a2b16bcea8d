#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QRectF>
#include <QWidget>

namespace nimbrel {

// The side of a profile row's icon, in device-independent pixels.
inline constexpr int profileRowIconSize = 26;

// Paints a profile row's icon into `rect`: a filled circle (the accent colour for the active
// profile, grey for the selected one, a faint fill for any other) with the wave glyph on it,
// white on the selected profile's circle. A disabled icon is painted at 45 % opacity, circle and
// glyph together. Returns true.
bool drawProfileRowIcon(QPainter& painter, bool isActive, bool isSelected, bool isEnabled,
                        const QRectF& rect, const QPalette& palette);

// Strokes the glyph (two waves and a right-pointing arrow, drawn on an 18 x 18 grid with y
// growing upwards) in `color`, scaled to the width of `rect`.
void drawWaveGlyph(QPainter& painter, const QColor& color, const QRectF& rect);

// The icon as a 26-point view, painted from its three flags whenever it is drawn, so that it is
// sharp on any screen and keeps no bitmap.
class ProfileRowIconView final : public QWidget {
    Q_OBJECT

public:
    explicit ProfileRowIconView(QWidget* parent = nullptr);

    void setFlags(bool isActive, bool isSelected, bool isEnabled);
    bool isActive() const { return m_isActive; }
    bool isSelected() const { return m_isSelected; }
    bool isIconEnabled() const { return m_isEnabled; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_isActive = false;
    bool m_isSelected = false;
    bool m_isEnabled = true;
};

// The icon as an image of 26 points at the given pixel ratio.
QImage profileRowIconImage(bool isActive, bool isSelected, bool isEnabled, const QPalette& palette,
                           qreal devicePixelRatio = 1.0);

} // namespace nimbrel
