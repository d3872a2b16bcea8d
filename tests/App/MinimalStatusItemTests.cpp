/*
 * Checks that the status item's menu holds a single working quit command and that its icon has the
 * expected colours at a few sample points.
 */
#include "Nimbrel/Shell/MinimalStatusItem.h"

#include "tests/support/TestSupport.h"

#include <QImage>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

TEST(MinimalStatusItemTests, ItsMenuQuits) {
    int quits = 0;
    MinimalStatusItem item([&] { ++quits; });
    const QList<QAction*> actions = item.menu().actions();
    // Stops here on an empty menu, before actions[0] is read.
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Quit Nimbrel"));
    actions[0]->trigger();
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(item.trayIcon().toolTip(), QStringLiteral("Nimbrel"));
}

TEST(MinimalStatusItemTests, TheIconIsABlueTileWithWhiteLinks) {
    const QImage image = MinimalStatusItem::icon().pixmap(64, 64).toImage();
    // The sample points below are pixel positions in a 64 by 64 image, so another size would make
    // them meaningless.
    ASSERT_EQ(image.size(), QSize(64, 64));
    // Outside the rounded tile: transparent.
    EXPECT_EQ(qAlpha(image.pixel(1, 1)), 0);
    // Inside the tile, away from the strokes: blue.
    const QColor tile = image.pixelColor(10, 58);
    EXPECT_GT(tile.blue(), 150);
    EXPECT_LT(tile.red(), 90);
    // On the arrow's shaft: white.
    const QColor arrow = image.pixelColor(32, 32);
    // The tile's red stays below 90, so red above 230 tells the white stroke from it.
    EXPECT_GT(arrow.red(), 230);
    EXPECT_GT(arrow.green(), 230);
}

} // namespace
} // namespace nimbrel
