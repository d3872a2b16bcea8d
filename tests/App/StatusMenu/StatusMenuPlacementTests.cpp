// Where the status menu opens beside the tray icon, and how tall it may be there.

#include "Nimbrel/StatusMenu/StatusMenuPlacement.h"

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

TEST(StatusMenuPlacementTests, TheMenuOpensBesideTheIconOnTheSideWithMoreRoom) {
    const QRect screen(0, 0, 1280, 800);
    const QSize menu(310, 500);
    struct Case {
        const char* name;
        QRect icon;
        QPoint click;
        QRect available;
        bool opensBelow;
        int room;
        QPoint position;
    };
    const Case cases[] = {
        // A panel along the top, the icon at its right end: below the icon, against the
        // screen's right edge.
        {"TopRight", QRect(1240, 4, 24, 24), QPoint(1250, 10), screen, true, 772,
         QPoint(1264 - 310, 28)},
        // A panel along the bottom: above the icon, its bottom against the icon's top.
        {"BottomLeft", QRect(8, 772, 24, 24), QPoint(12, 780), screen, false, 772,
         QPoint(8, 772 - 500)},
        // The desktop keeps the panel out of the available area: the room counts from it.
        {"PanelOutsideTheArea", QRect(600, 4, 24, 24), QPoint(610, 10), QRect(0, 32, 1280, 768),
         true, 768, QPoint(600, 32)},
        // The tray does not say where the icon is: the clicked point stands for it.
        {"NoIconGeometry", QRect(), QPoint(700, 3), screen, true, 796, QPoint(700, 4)},
        // Another screen to the right of the first.
        {"SecondScreen", QRect(2500, 1050, 24, 24), QPoint(2510, 1060), QRect(1280, 0, 1920, 1080),
         false, 1050, QPoint(2500, 550)},
    };
    for (const Case& c : cases) {
        const StatusMenuPlacement placement =
            StatusMenuPlacement::beside(c.icon, c.click, c.available);
        EXPECT_EQ(placement.opensBelow, c.opensBelow) << c.name;
        EXPECT_EQ(placement.room, c.room) << c.name;
        const QPoint position = placement.position(menu);
        EXPECT_EQ(position, c.position) << c.name;
        const QRect shown(position, menu);
        EXPECT_TRUE(c.available.contains(shown)) << c.name;
        if (c.icon.isValid()) {
            EXPECT_FALSE(shown.intersects(c.icon)) << c.name << ": never over the icon";
        }
    }
}

TEST(StatusMenuPlacementTests, AMenuTallerThanTheRoomStillStaysInsideTheArea) {
    const QRect screen(0, 0, 640, 480);
    const StatusMenuPlacement placement =
        StatusMenuPlacement::beside(QRect(600, 0, 24, 24), QPoint(610, 10), screen);
    EXPECT_EQ(placement.room, 456);
    // Too tall for the room below the icon: it keeps to the area, over the icon if it must.
    EXPECT_EQ(placement.position(QSize(310, 470)), QPoint(624 - 310, 10));
    EXPECT_EQ(placement.position(QSize(700, 900)), QPoint(0, 0));
}

TEST(StatusMenuPlacementTests, ARightToLeftMenuLinesUpWithTheIconsRightEdge) {
    const QRect screen(0, 0, 1280, 800);
    const QSize menu(310, 500);
    struct Case {
        const char* name;
        QRect icon;
        QPoint position;
    };
    const Case cases[] = {
        {"Middle", QRect(600, 4, 24, 24), QPoint(624 - 310, 28)},
        {"RightEnd", QRect(1240, 4, 24, 24), QPoint(1264 - 310, 28)},
        // No room to the left of the icon's right edge: against its left edge instead.
        {"LeftEnd", QRect(8, 4, 24, 24), QPoint(8, 28)},
    };
    for (const Case& c : cases) {
        const StatusMenuPlacement placement =
            StatusMenuPlacement::beside(c.icon, c.icon.center(), screen, Qt::RightToLeft);
        EXPECT_EQ(placement.position(menu), c.position) << c.name;
    }
    // The application's direction unless told otherwise.
    EXPECT_EQ(StatusMenuPlacement::beside(QRect(600, 4, 24, 24), QPoint(), screen).direction,
              Qt::LeftToRight);
}

} // namespace
} // namespace nimbrel
