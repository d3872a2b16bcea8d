/*
 * Derives the interface's colours from a QPalette: the fainter label shades are the window text
 * colour at a lower alpha, while red, green and orange are fixed pairs chosen by isDark(). The
 * contrast functions compare relative luminance, and outlineAgainst() uses them to search for a
 * blend with black or white that just reaches a ratio. No state is kept, so a changed palette
 * counts from the next call.
 */
#include "Nimbrel/Common/Colors.h"

#include <algorithm>
#include <cmath>

namespace nimbrel::colors {

namespace {

// Replaces the alpha rather than scaling it: a colour that was already translucent loses its own
// value.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// Undoes the sRGB curve, which is linear near black and a power above that: 0.5 becomes about
// 0.214.
double channelLuminance(double value) {
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double relativeLuminance(const QColor& color) {
    return 0.2126 * channelLuminance(color.redF()) + 0.7152 * channelLuminance(color.greenF()) +
           0.0722 * channelLuminance(color.blueF());
}

// Blends the 8-bit channels: a share of 0.25 from 200 to 0 gives 150.
QColor mixed(const QColor& from, const QColor& to, double share) {
    const auto channel = [share](int a, int b) {
        return static_cast<int>(std::lround(a + (b - a) * share));
    };
    return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()),
                  channel(from.blue(), to.blue()));
}

} // namespace

// The larger luminance goes on top, so the order of the arguments does not matter; the 0.05 also
// keeps the divisor above zero for black.
double contrastRatio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor outlineAgainst(const QColor& background, double ratio) {
    const QColor opaque = background.toRgb();
    // Black reaches `ratio` against any background whose luminance is at least this.
    const double darkest = ratio * 0.05 - 0.05;
    // With a ratio of 3.6 the limit is 0.13: a background of luminance 0.2 goes towards black, one
    // of 0.05 towards white.
    const QColor extreme =
        relativeLuminance(opaque) >= darkest ? QColor(Qt::black) : QColor(Qt::white);
    if (contrastRatio(opaque, extreme) < ratio)
        return extreme;
    // The least share of the extreme that reaches the ratio; the contrast grows with the share.
    double low = 0;
    // This end is known to reach the ratio, at first by the check above, so the result never falls
    // short. Sixteen halvings leave a gap of 1/65536, finer than one 8-bit channel step.
    double high = 1;
    for (int step = 0; step < 16; ++step) {
        const double share = (low + high) / 2;
        if (contrastRatio(opaque, mixed(opaque, extreme, share)) >= ratio)
            high = share;
        else
            low = share;
    }
    return mixed(opaque, extreme, high);
}

QColor controlOutline(const QPalette& palette) {
    return outlineAgainst(palette.color(QPalette::Window), controlOutlineContrast);
}

bool isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor accent(const QPalette& palette) {
    return palette.color(QPalette::Highlight);
}

QColor label(const QPalette& palette) {
    return palette.color(QPalette::WindowText);
}

QColor secondaryLabel(const QPalette& palette) {
    return withAlpha(label(palette), isDark(palette) ? 0.55 : 0.5);
}

QColor tertiaryLabel(const QPalette& palette) {
    return withAlpha(label(palette), isDark(palette) ? 0.25 : 0.26);
}

QColor systemRed(const QPalette& palette) {
    return isDark(palette) ? QColor(255, 69, 58) : QColor(255, 59, 48);
}

QColor systemGreen(const QPalette& palette) {
    return isDark(palette) ? QColor(48, 209, 88) : QColor(52, 199, 89);
}

QColor systemGray(const QPalette&) {
    return QColor(142, 142, 147);
}

QColor systemOrange(const QPalette& palette) {
    return isDark(palette) ? QColor(255, 159, 10) : QColor(255, 149, 0);
}

QColor quaternaryLabel(const QPalette& palette) {
    return withAlpha(label(palette), 0.1);
}

QColor disabledControlText(const QPalette& palette) {
    const QColor own = palette.color(QPalette::Disabled, QPalette::WindowText);
    // Alpha is compared too, so a disabled colour that differs only in opacity is kept.
    if (own.rgba() != label(palette).rgba())
        return own;
    // A palette whose disabled group repeats the normal text (one colour set for every group)
    // would draw what cannot be used as if it could: the text faded instead.
    return withAlpha(label(palette), 0.25);
}

// Names the Active group, so the palette's current group plays no part, unlike in label() and
// accent().
QColor selectedMenuItemText(const QPalette& palette) {
    return palette.color(QPalette::Active, QPalette::HighlightedText);
}

QColor separator(const QPalette& palette) {
    return withAlpha(label(palette), isDark(palette) ? 0.2 : 0.15);
}

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

} // namespace nimbrel::colors
