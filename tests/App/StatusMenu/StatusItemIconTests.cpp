#include "Nimbrel/Common/StatusIcon.h"

#include "tests/App/StatusMenu/StatusMenuTestSupport.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <vector>

namespace nimbrel {
namespace {

using Icon = StatusMenuModel::Icon;

int alphaAt(const QImage& image, double x, double y) {
    return test::alphaAtUp(image, x, y, statusIconSize);
}

TEST(StatusItemIconTests, StraightLinesWhileOffOrFailingAndWavesWhileConditioning) {
    for (Icon icon : {Icon::off, Icon::problem}) {
        const QImage image = statusIconImage(icon, 4);
        // Clear of the problem slash's band.
        EXPECT_GT(alphaAt(image, 12, 14), 200);
        EXPECT_GT(alphaAt(image, 6, 4), 200);
        EXPECT_LT(alphaAt(image, 12, 12), 20);
    }
    for (Icon icon : {Icon::active, Icon::waitingForNetwork}) {
        const QImage image = statusIconImage(icon, 4);
        EXPECT_LT(alphaAt(image, 9, 14), 20);
        EXPECT_LT(alphaAt(image, 9, 4), 20);
    }
    // The active waves dip to 12 and rise to 6 at their middle.
    const QImage active = statusIconImage(Icon::active, 4);
    EXPECT_GT(alphaAt(active, 9, 12), 200);
    EXPECT_GT(alphaAt(active, 9, 6), 200);
    // Every variant has the arrow: its shaft and its head pointing right.
    for (Icon icon : {Icon::off, Icon::active, Icon::waitingForNetwork, Icon::problem}) {
        const QImage image = statusIconImage(icon, 4);
        EXPECT_GT(alphaAt(image, 6, 9), 200);
        EXPECT_GT(alphaAt(image, 13, 10), 200);
        EXPECT_GT(alphaAt(image, 13, 8), 200);
        EXPECT_LT(alphaAt(image, 15.5, 9), 20);
    }
}

TEST(StatusItemIconTests, WaitingDashesItsWaves) {
    const QImage waiting = statusIconImage(Icon::waitingForNetwork, 4);
    const QImage active = statusIconImage(Icon::active, 4);
    int gaps = 0;
    int solid = 0;
    // Along the start of the lower wave, where it runs nearly level at y 4.
    for (double x = 2.6; x < 6; x += 0.125) {
        solid += alphaAt(active, x, 4.05) > 100 ? 1 : 0;
        gaps += alphaAt(waiting, x, 4.05) < 40 ? 1 : 0;
    }
    EXPECT_EQ(solid, 28);
    EXPECT_GT(gaps, 0);
}

TEST(StatusItemIconTests, TheProblemSlashRunsFromTopLeftToBottomRight) {
    const QImage problem = statusIconImage(Icon::problem, 4);
    // From (3.5, 16) to (14.5, 2): at y 15.2 it is near x 4.13, its mirror image is empty.
    const auto slashX = [](double y) { return 3.5 + (16 - y) * 11.0 / 14.0; };
    EXPECT_GT(alphaAt(problem, slashX(15.2), 15.2), 200);
    EXPECT_LT(alphaAt(problem, 18 - slashX(15.2), 15.2), 20);
    EXPECT_GT(alphaAt(problem, slashX(2.8), 2.8), 200);
    EXPECT_LT(alphaAt(problem, 18 - slashX(2.8), 2.8), 20);
}

TEST(StatusItemIconTests, TheProblemSlashClearsABandThroughTheLines) {
    const QImage problem = statusIconImage(Icon::problem, 4);
    const QImage off = statusIconImage(Icon::off, 4);
    // Where the slash crosses the upper and the lower line.
    for (const double y : {14.0, 4.0}) {
        const double crossing = 3.5 + (16 - y) * 11.0 / 14.0;
        EXPECT_GT(alphaAt(problem, crossing, y), 200) << y;
        // 1.3 points to either side lies 1 point from the slash: outside its 0.75 half width,
        // inside the cleared band's 1.75.
        EXPECT_GT(alphaAt(off, crossing + 1.3, y), 200) << y;
        EXPECT_LT(alphaAt(problem, crossing + 1.3, y), 30) << y;
        EXPECT_LT(alphaAt(problem, crossing - 1.3, y), 30) << y;
        // Beyond the band the line goes on.
        EXPECT_GT(alphaAt(problem, crossing + 2.8, y), 200) << y;
    }
}

// The tray's icon at a pixel ratio, as a panel of the given colour shows it.
QImage onPanel(Icon icon, qreal ratio, QColor panel) {
    QPixmap pixmap = statusIcon(icon).pixmap(QSize(statusIconSize, statusIconSize), ratio);
    pixmap.setDevicePixelRatio(1);
    QImage shown(pixmap.size(), QImage::Format_ARGB32);
    shown.fill(panel);
    QPainter painter(&shown);
    painter.drawPixmap(0, 0, pixmap);
    painter.end();
    return shown;
}

// The pixels of `shown` that stand out from the panel by at least 3:1.
std::vector<bool> visibleMask(const QImage& shown, QColor panel) {
    std::vector<bool> mask(static_cast<size_t>(shown.width() * shown.height()));
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            mask[static_cast<size_t>(y * shown.width() + x)] =
                test::contrastRatio(shown.pixelColor(x, y), panel) >= 3.0;
    return mask;
}

// Whether some pixel within `reach` of (x, y) is set in the mask.
bool anyNear(const std::vector<bool>& mask, int side, int x, int y, int reach) {
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
            const int nx = x + dx;
            const int ny = y + dy;
            if (nx >= 0 && ny >= 0 && nx < side && ny < side &&
                mask[static_cast<size_t>(ny * side + nx)])
                return true;
        }
    return false;
}

const Icon allIcons[] = {Icon::off, Icon::active, Icon::waitingForNetwork, Icon::problem};
const QColor blackPanel(0x00, 0x00, 0x00);
const QColor lightPanel(0xef, 0xf0, 0xf1);

TEST(StatusItemIconTests, TheTrayIconTracesItsGlyphAtThreeToOneOnABlackAndOnALightPanel) {
    for (const Icon icon : allIcons) {
        for (const QColor& panel : {blackPanel, lightPanel}) {
            for (const qreal ratio : {1.0, 2.0}) {
                SCOPED_TRACE(testing::Message() << "icon " << int(icon) << " on "
                                                << panel.name().toStdString() << " at " << ratio);
                const QImage shown = onPanel(icon, ratio, panel);
                const QImage glyph = statusIconImage(icon, ratio);
                ASSERT_EQ(shown.size(), glyph.size());
                const int side = shown.width();
                const std::vector<bool> visible = visibleMask(shown, panel);
                // An outline reaches at most one and a half points beyond the glyph.
                const int reach = static_cast<int>(std::ceil(1.5 * ratio));
                int glyphPixels = 0;
                int visiblePixels = 0;
                for (int y = 0; y < side; ++y) {
                    for (int x = 0; x < side; ++x) {
                        // Every pixel of a stroke stands out itself, or its outline does right
                        // beside it, so the eye follows each stroke.
                        if (qAlpha(glyph.pixel(x, y)) >= 128) {
                            ++glyphPixels;
                            EXPECT_TRUE(anyNear(visible, side, x, y, reach)) << x << "," << y;
                        }
                        // And nothing stands out away from the glyph: a plate behind it would
                        // hide its shape.
                        if (visible[static_cast<size_t>(y * side + x)]) {
                            ++visiblePixels;
                            bool nearGlyph = false;
                            for (int dy = -reach; dy <= reach && !nearGlyph; ++dy)
                                for (int dx = -reach; dx <= reach && !nearGlyph; ++dx)
                                    nearGlyph = glyph.rect().contains(x + dx, y + dy) &&
                                                qAlpha(glyph.pixel(x + dx, y + dy)) > 0;
                            EXPECT_TRUE(nearGlyph) << x << "," << y;
                        }
                    }
                }
                EXPECT_GT(glyphPixels, 40 * ratio * ratio);
                EXPECT_GE(visiblePixels, glyphPixels / 2);
            }
        }
    }
}

TEST(StatusItemIconTests, OffAndConditioningDifferInTheShapeThePanelShows) {
    for (const QColor& panel : {blackPanel, lightPanel}) {
        for (const qreal ratio : {1.0, 2.0}) {
            const std::vector<bool> off = visibleMask(onPanel(Icon::off, ratio, panel), panel);
            const std::vector<bool> active =
                visibleMask(onPanel(Icon::active, ratio, panel), panel);
            int differing = 0;
            for (size_t i = 0; i < off.size(); ++i)
                differing += off[i] != active[i] ? 1 : 0;
            // The waves leave the straight lines' rows over the middle third of the icon.
            EXPECT_GE(differing, 16 * ratio * ratio) << panel.name().toStdString() << " " << ratio;
        }
    }
    // And the icons themselves, whatever they are shown on.
    const QImage off = statusIcon(Icon::off).pixmap(QSize(18, 18), 2).toImage();
    const QImage active = statusIcon(Icon::active).pixmap(QSize(18, 18), 2).toImage();
    int differing = 0;
    for (int y = 0; y < off.height(); ++y)
        for (int x = 0; x < off.width(); ++x)
            differing += std::abs(qAlpha(off.pixel(x, y)) - qAlpha(active.pixel(x, y))) > 128;
    EXPECT_GE(differing, 64);
}

TEST(StatusItemIconTests, TheTrayIconIsALightGlyphInADarkOutlineAtOneAndTwoTimes) {
    for (const Icon icon : allIcons) {
        const QIcon trayIcon = statusIcon(icon);
        for (const qreal ratio : {1.0, 2.0}) {
            const QPixmap pixmap = trayIcon.pixmap(QSize(18, 18), ratio);
            ASSERT_EQ(pixmap.size(), QSize(18, 18) * ratio);
            const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
            const QImage glyph = statusIconImage(icon, ratio);
            int glyphPixels = 0;
            int outlinePixels = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb pixel = image.pixel(x, y);
                    // Over the outline, the glyph's coverage is its lightness.
                    if (qAlpha(glyph.pixel(x, y)) >= 128) {
                        ++glyphPixels;
                        ASSERT_EQ(qAlpha(pixel), 255) << x << "," << y;
                        ASSERT_GE(qGray(pixel), qAlpha(glyph.pixel(x, y)) - 2) << x << "," << y;
                    } else if (qAlpha(glyph.pixel(x, y)) == 0 && qAlpha(pixel) > 0) {
                        // Beyond the glyph only the outline is drawn.
                        outlinePixels += qAlpha(pixel) >= 128 ? 1 : 0;
                        ASSERT_EQ(qRgb(qRed(pixel), qGreen(pixel), qBlue(pixel)),
                                  statusIconOutlineColor)
                            << x << "," << y;
                    }
                }
            }
            EXPECT_GT(glyphPixels, 10 * ratio * ratio);
            EXPECT_GT(outlinePixels, glyphPixels / 2);
        }
    }
}

} // namespace
} // namespace nimbrel
