#include "Nimbrel/StatusMenu/ProfileMenuList.h"
#include "Nimbrel/StatusMenu/ProfileMenuRowView.h"
#include "Nimbrel/StatusMenu/ProfileRowIcon.h"

#include "Nimbrel/Common/Colors.h"
#include "Nimbrel/Common/ElidingLabel.h"
#include "tests/App/StatusMenu/StatusMenuTestSupport.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace nimbrel {
namespace {

StatusMenuModel::ProfileItem item(QString title = QStringLiteral("3G"),
                                  QString subtitle = QStringLiteral("780 Kbps down, 100 ms"),
                                  bool isSelected = false, bool isActive = false) {
    return {QUuid::fromString(QStringLiteral("{6f1c1f3a-1111-4c4c-9a9a-000000000001}")),
            std::move(title), std::move(subtitle), isSelected, isActive};
}

QColor textColor(const QLabel& label) {
    return label.palette().color(QPalette::WindowText);
}

// ---- texts, sizes and colours

TEST(ProfileMenuRowViewTests, UpdateShowsNewValuesInTheSameRow) {
    ProfileMenuRowView row(item(), true);
    row.update(item(QStringLiteral("LTE"), QStringLiteral("Fast"), true, false), false);
    EXPECT_EQ(row.title().text(), QStringLiteral("LTE"));
    EXPECT_EQ(row.subtitle().text(), QStringLiteral("Fast"));
    EXPECT_FALSE(row.isRowEnabled());
    EXPECT_FALSE(row.icon().isActive());
    EXPECT_TRUE(row.icon().isSelected());
    EXPECT_FALSE(row.icon().isIconEnabled());
    EXPECT_EQ(row.toolTip(), QStringLiteral("Fast"));
}

TEST(ProfileMenuRowViewTests, LongNamesAreCutAndTheContentNeverPassesItsWidth) {
    ProfileMenuRowView row(item(QString(120, QLatin1Char('W')), QString(200, QLatin1Char('s'))),
                           true);
    row.resize(500, ProfileMenuRowView::preferredHeight());
    row.show();
    QCoreApplication::processEvents();
    EXPECT_LE(row.content().width(), 272);
    EXPECT_TRUE(row.title().displayedText().endsWith(QChar(0x2026)));
    EXPECT_TRUE(row.subtitle().displayedText().endsWith(QChar(0x2026)));
    EXPECT_EQ(row.sizeHint().width(), 300);
    EXPECT_EQ(row.icon().size(), QSize(26, 26));
}

TEST(ProfileMenuRowViewTests, TextColoursFollowEnablingOutsideAMenu) {
    ProfileMenuRowView row(item(), true);
    QPalette palette = test::lightPalette();
    // The palette's own disabled text, unlike any other colour here.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(150, 120, 90));
    row.setPalette(palette);
    EXPECT_EQ(textColor(row.title()), colors::label(palette));
    EXPECT_EQ(textColor(row.subtitle()), colors::secondaryLabel(palette));
    row.update(item(), false);
    EXPECT_EQ(textColor(row.title()), QColor(150, 120, 90));
    EXPECT_EQ(textColor(row.subtitle()), QColor(150, 120, 90));
}

// How far the subtitle's strongest ink lies from the row's background, over the drawn row: 0 when
// the summary is invisible, about 255 at full contrast.
int subtitleInk(const QPalette& palette, bool isEnabled) {
    ProfileMenuRowView row(item(QStringLiteral("Satellite"), QStringLiteral("1 Mbps down, 600 ms")),
                           isEnabled);
    row.setPalette(palette);
    row.setAutoFillBackground(true);
    row.show();
    QCoreApplication::processEvents();
    const QImage image = row.grab().toImage();
    const QColor background = palette.color(QPalette::Window);
    const QRect area(row.subtitle().mapTo(&row, QPoint()), row.subtitle().size());
    int ink = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            ink = std::max(
                ink, std::abs(QColor(image.pixel(x, y)).lightness() - background.lightness()));
    }
    return ink;
}

// A profile that cannot be chosen reads as such from its summary too, even in a palette whose
// disabled group repeats the normal text colour (as one set for every group does): its summary
// is fainter than an enabled row's.
TEST(ProfileMenuRowViewTests, ADisabledRowsSummaryIsDrawnFainterThanAnEnabledRows) {
    for (const bool dark : {false, true}) {
        const QPalette palette = dark ? test::darkPalette() : test::lightPalette();
        const int enabled = subtitleInk(palette, true);
        const int disabled = subtitleInk(palette, false);
        EXPECT_GT(disabled, 20) << "dark " << dark;
        EXPECT_LT(disabled, enabled - 20) << "dark " << dark;
    }
}

// A palette's own disabled text is what a disabled row's summary is drawn in.
TEST(ProfileMenuRowViewTests, ADisabledRowsSummaryUsesThePalettesDisabledText) {
    QPalette palette = test::lightPalette();
    const QColor grey(170, 170, 170);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, grey);
    // Within the rounding of the text's edges.
    EXPECT_NEAR(subtitleInk(palette, false),
                std::abs(grey.lightness() - palette.color(QPalette::Window).lightness()), 3);
}

// ---- in a menu, in its list of profiles

class ProfileRowInMenuTests : public ::testing::Test {
protected:
    ProfileRowInMenuTests() {
        list = new ProfileMenuList({item(), item(QStringLiteral("Edge"))}, true, 2);
        action = new ProfileMenuListAction(list, &menu);
        menu.addAction(action);
        row = list->rowViews()[0];
        other = list->rowViews()[1];
        list->setOnChoose([this](const QUuid& id) {
            ++chosen;
            chosenID = id;
            menuWasOpenWhenChosen = menu.isVisible();
        });
        menu.popup(QPoint(40, 40));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&menu));
    }
    ~ProfileRowInMenuTests() override { menu.hide(); }

    // Moves the pointer over a point of `widget`. Sent to the menu's window as the window system
    // would: a move sent to a widget only sets the cursor's position offscreen.
    void moveOver(QWidget* widget, QPoint point) {
        QTest::mouseMove(menu.windowHandle(), widget->mapTo(&menu, point));
    }

    QMenu menu;
    ProfileMenuList* list = nullptr;
    ProfileMenuListAction* action = nullptr;
    ProfileMenuRowView* row = nullptr;
    ProfileMenuRowView* other = nullptr;
    int chosen = 0;
    QUuid chosenID;
    bool menuWasOpenWhenChosen = true;
};

TEST_F(ProfileRowInMenuTests, AClickClosesTheMenuFirstAndChoosesOnceWithoutTriggeringTheItem) {
    QSignalSpy triggered(&menu, &QMenu::triggered);
    moveOver(row, QPoint(100, 20));
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(100, 20));
    EXPECT_EQ(chosen, 1);
    EXPECT_EQ(chosenID, item().id);
    EXPECT_FALSE(menuWasOpenWhenChosen);
    EXPECT_FALSE(menu.isVisible());
    EXPECT_EQ(triggered.count(), 0);
}

TEST_F(ProfileRowInMenuTests, MouseMovesReachTheMenuSoItHighlightsTheRow) {
    moveOver(row, QPoint(100, 10));
    moveOver(row, QPoint(100, 20));
    EXPECT_EQ(menu.activeAction(), action);
    EXPECT_EQ(list->currentIndex(), 0);
    EXPECT_TRUE(row->isHighlighted());
    EXPECT_FALSE(other->isHighlighted());
    row->applyColors();
    EXPECT_EQ(textColor(row->title()), colors::selectedMenuItemText(row->palette()));
    QColor dimmed = colors::selectedMenuItemText(row->palette());
    dimmed.setAlphaF(0.8f);
    EXPECT_EQ(textColor(row->subtitle()), dimmed);

    moveOver(other, QPoint(100, 10));
    moveOver(other, QPoint(100, 20));
    EXPECT_EQ(menu.activeAction(), action);
    EXPECT_EQ(list->currentIndex(), 1);
    EXPECT_FALSE(row->isHighlighted());
    EXPECT_TRUE(other->isHighlighted());
}

TEST_F(ProfileRowInMenuTests, ADisabledRowIgnoresClicksAndPressesAndDrawsNoHighlight) {
    row->update(item(), false);
    QSignalSpy triggered(&menu, &QMenu::triggered);
    moveOver(row, QPoint(100, 20));
    EXPECT_FALSE(row->isHighlighted());
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(100, 20));
    EXPECT_EQ(chosen, 0);
    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(triggered.count(), 0);
}

TEST_F(ProfileRowInMenuTests, TheItemsEnabledFlagDoesNotOverrideTheRowsOwn) {
    action->setEnabled(false); // pushed onto the list by the action
    EXPECT_TRUE(list->isEnabled());
    EXPECT_TRUE(row->isEnabled());
    EXPECT_TRUE(row->isRowEnabled());
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(100, 20));
    EXPECT_EQ(chosen, 1);
}

// ---- the icon

struct IconPixels {
    QColor fill;  // inside the circle, away from the glyph
    QColor glyph; // on the arrow's shaft
    QColor outside;
};

IconPixels sample(bool isActive, bool isSelected, bool isEnabled, const QPalette& palette) {
    const QImage image = profileRowIconImage(isActive, isSelected, isEnabled, palette, 4);
    const auto at = [&](double x, double y) { return image.pixelColor(int(x * 4), int(y * 4)); };
    // The shaft runs along the middle at grid x 3.5 to 14.5, that is points 8.1 to 17.9.
    return {at(13, 2.5), at(11, 13), at(0.5, 0.5)};
}

TEST(ProfileRowIconTests, FillAndGlyphColoursFollowActiveAndSelected) {
    const QPalette palette = test::lightPalette();
    const QColor accent = colors::accent(palette);
    const QColor gray = colors::systemGray(palette);
    const QColor faint = colors::quaternaryLabel(palette);

    const IconPixels both = sample(true, true, true, palette);
    EXPECT_EQ(both.fill, accent);
    EXPECT_EQ(both.glyph, QColor(Qt::white));
    EXPECT_EQ(both.outside.alpha(), 0);

    const IconPixels activeOnly = sample(true, false, true, palette);
    EXPECT_EQ(activeOnly.fill, accent);
    // Black at 70 % over the accent.
    EXPECT_LT(activeOnly.glyph.blue(), 90);
    EXPECT_EQ(activeOnly.glyph.alpha(), 255);

    const IconPixels selectedOnly = sample(false, true, true, palette);
    EXPECT_EQ(selectedOnly.fill, gray);
    EXPECT_EQ(selectedOnly.glyph, QColor(Qt::white));

    const IconPixels neither = sample(false, false, true, palette);
    EXPECT_NEAR(neither.fill.alphaF(), faint.alphaF(), 0.01);
    // The glyph at 70 % over a 10 % fill.
    EXPECT_GT(neither.glyph.alpha(), 170);
    EXPECT_LT(neither.glyph.red(), 10);
}

TEST(ProfileRowIconTests, ADisabledIconIsDrawnAtFortyFivePercent) {
    const QPalette palette = test::lightPalette();
    for (bool isActive : {false, true}) {
        for (bool isSelected : {false, true}) {
            const IconPixels enabled = sample(isActive, isSelected, true, palette);
            const IconPixels disabled = sample(isActive, isSelected, false, palette);
            EXPECT_NEAR(disabled.fill.alphaF(), enabled.fill.alphaF() * 0.45, 0.02);
            if (isSelected) {
                // White over the circle, both at 45 %.
                const double expected = 0.45 + 0.45 * (1 - 0.45);
                EXPECT_NEAR(disabled.glyph.alphaF(), expected, 0.02);
            }
        }
    }
}

TEST(ProfileRowIconTests, TheGlyphsWavesAndArrowSitWhereTheGridSays) {
    QImage image(180, 180, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    drawWaveGlyph(painter, Qt::black, QRectF(0, 0, 180, 180));
    painter.end();
    // Ten pixels a grid unit, y upwards from the bottom.
    const auto alpha = [&](double x, double y) {
        return qAlpha(image.pixel(int(x * 10), int((18 - y) * 10)));
    };
    EXPECT_GT(alpha(9, 12), 200);      // the upper wave's dip
    EXPECT_LT(alpha(9, 15), 20);       // not at its ends' height in the middle
    EXPECT_GT(alpha(1.6, 15), 200);    // its left end
    EXPECT_GT(alpha(9, 6), 200);       // the lower wave's rise
    EXPECT_GT(alpha(9, 9), 200);       // the shaft
    EXPECT_GT(alpha(13.2, 10.3), 200); // the head's upper stroke
    EXPECT_GT(alpha(13.2, 7.7), 200);  // and its lower stroke
    EXPECT_LT(alpha(2.2, 9), 20);      // the shaft starts at 3.5, its round cap reaching 2.45
}

} // namespace
} // namespace nimbrel
