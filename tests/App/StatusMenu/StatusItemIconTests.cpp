#include "Nimbrel/Common/StatusIcon.h"

#include "tests/App/StatusMenu/StatusMenuTestSupport.h"

#include <gtest/gtest.h>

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

TEST(StatusItemIconTests, TheTrayIconComesAtOneAndTwoTimesInTheGivenColour) {
    for (const QColor color : {QColor(Qt::black), QColor(Qt::white)}) {
        const QIcon icon = statusIcon(Icon::off, color);
        for (const qreal ratio : {1.0, 2.0}) {
            const QPixmap pixmap = icon.pixmap(QSize(18, 18), ratio);
            EXPECT_EQ(pixmap.size(), QSize(18, 18) * ratio);
            const QImage image = pixmap.toImage();
            int opaque = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    if (pixel.alpha() > 128) {
                        ++opaque;
                        ASSERT_NEAR(pixel.red(), color.red(), 2);
                        ASSERT_NEAR(pixel.blue(), color.blue(), 2);
                    }
                }
            }
            EXPECT_GT(opaque, 10 * ratio * ratio);
        }
    }
}

} // namespace
} // namespace nimbrel
