/*
 * Derives text styles from a base font by multiplying its pixel size by a fixed ratio and setting
 * a weight.
 */
#include "Nimbrel/Common/TextStyles.h"

#include <QFontInfo>

#include <algorithm>
#include <cmath>

namespace nimbrel::textStyles {

namespace {

// A style `ratio` times the body text's size.
QFont scaled(const QFont& base, double ratio, QFont::Weight weight = QFont::Normal) {
    QFont font = base;
    // QFont::pixelSize() is -1 for a font set in points; QFontInfo gives pixels.
    const int bodyPixels = QFontInfo(base).pixelSize();
    // Body 13 times 22/13 gives 22.
    font.setPixelSize(std::max(1, int(std::lround(bodyPixels * ratio))));
    font.setWeight(weight);
    return font;
}

} // namespace

QFont largeTitle(const QFont& base) {
    return scaled(base, 2.0, QFont::Bold);
}

QFont title3(const QFont& base) {
    return scaled(base, 15.0 / 13.0);
}

QFont title(const QFont& base) {
    return scaled(base, 22.0 / 13.0);
}

QFont headline(const QFont& base) {
    return scaled(base, 1.0, QFont::DemiBold);
}

QFont callout(const QFont& base) {
    return scaled(base, 12.0 / 13.0);
}

} // namespace nimbrel::textStyles
