/*
 * Builds the welcome page's widgets one at a time and checks what they draw, how they react to
 * presses and what they report to assistive technologies. Tests that read colours give the widget
 * an explicit palette and take the expected colours from the same one, so the desktop theme has no
 * part in the result. The step row tests reuse a single row and push new content into it, which
 * also proves that a row updates in place. Pixel checks render into an image and read chosen
 * points, so they depend on the sizes set beforehand.
 */
#include "Nimbrel/Common/Colors.h"
#include "Nimbrel/Common/MotionPreference.h"
#include "Nimbrel/Common/ProgressSpinner.h"
#include "Nimbrel/Common/StatusIcon.h"
#include "Nimbrel/Common/TextStyles.h"
#include "Nimbrel/Welcome/FeatureRow.h"
#include "Nimbrel/Welcome/HeroMark.h"
#include "Nimbrel/Welcome/PrimaryButton.h"
#include "Nimbrel/Welcome/StepRow.h"

#include "tests/App/TestPalettes.h"
#include "tests/support/TestSupport.h"

#include <QAccessible>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

using test::darkPalette;
using test::lightPalette;

using Icon = StatusMenuModel::Icon;

// The texts are fixed because these tests vary only number, status and position. The accessibility
// test spells out the same title and detail, so a change here has to be repeated there.
StepRowContent step(int number, StepStatus status, bool isLast = false) {
    return {number, status, isLast, QStringLiteral("Allow it as an administrator"),
            QStringLiteral("You only do this once.")};
}

// ---- primary button

TEST(PrimaryButtonTests, BusyShowsTheSpinnerBeforeTheTitleAndCannotBePressed) {
    // Declared before the button so that it is destroyed after it. The other tests that pass a
    // motion preference keep this order too.
    FixedMotionPreference motion;
    PrimaryButton button(motion);
    // The flags are busy, then enabled. Both are true here, yet the button must come out disabled:
    // busy wins over enabled.
    button.setContent(QStringLiteral("Connecting…"), true, true);
    // No layout sizes the button here, so it takes its own hint before the spinner's position is
    // compared with its width. It also has to be shown, as isVisible() is false for a child of a
    // hidden window.
    button.resize(button.sizeHint());
    button.show();
    int pressed = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++pressed; });

    EXPECT_TRUE(button.isBusy());
    EXPECT_FALSE(button.isEnabled());
    EXPECT_TRUE(button.spinner()->isVisible());
    // The spinner sits left of the middle, where the title begins after it.
    EXPECT_LT(button.spinner()->geometry().right(), button.width() / 2);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_FALSE(button.activateAsDefault());
    EXPECT_EQ(pressed, 0);

    button.setContent(QStringLiteral("Get Started"), false, true);
    EXPECT_FALSE(button.spinner()->isVisible());
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_TRUE(button.activateAsDefault());
    // One press came from the mouse and one from activateAsDefault(), so both routes emit clicked.
    // The counter is not reset, which is why it must still be 2 after the disabled case below.
    EXPECT_EQ(pressed, 2);

    // Disabled without being busy: no spinner, no press.
    button.setContent(QStringLiteral("Install Helper"), false, false);
    EXPECT_FALSE(button.spinner()->isVisible());
    EXPECT_FALSE(button.activateAsDefault());
    EXPECT_EQ(pressed, 2);
}

TEST(PrimaryButtonTests, LabelIsAtMost280Wide) {
    FixedMotionPreference motion;
    PrimaryButton button(motion);
    // Padding and focus margin lie on both sides, hence the factor 2. What is left of the hint is
    // the label's width, 280 even though no content has been set.
    EXPECT_EQ(button.sizeHint().width() -
                  2 * (PrimaryButton::horizontalPadding + PrimaryButton::focusMargin),
              280);
}

TEST(ProgressSpinnerTests, StandsStillWhenMotionIsReduced) {
    FixedMotionPreference motion(true);
    ProgressSpinner spinner(motion);
    spinner.show();
    // Turning means that the timer runs, not that anything moves: it holds with reduced motion as
    // well.
    EXPECT_TRUE(spinner.isTurning());
    // Its steps come and go without moving it.
    auto* timer = spinner.findChild<QTimer*>();
    // The timer is found as a QObject child of the spinner, so it has to stay one. The test stops
    // here if it is missing, since the spy needs a real object.
    ASSERT_NE(timer, nullptr);
    QSignalSpy steps(timer, &QTimer::timeout);
    // Three timeouts must pass first. Checked straight away, step() would be 0 even for a spinner
    // that ignores the preference.
    ASSERT_TRUE(QTest::qWaitFor([&] { return steps.count() >= 3; }, 5000));
    EXPECT_EQ(spinner.step(), 0);
    // The same spinner must notice the change while running, so the preference is read again after
    // construction. The step moves only on a later timeout, hence the wait.
    motion.setReduceMotion(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return spinner.step() != 0; }, 5000));
    spinner.hide();
    EXPECT_FALSE(spinner.isTurning());
}

// ---- step rows

TEST(StepRowTests, LastRowHasNoConnectorAndNoBottomPadding) {
    FixedMotionPreference motion;
    StepRow last(step(3, StepStatus::done, true), motion);
    // A last row has no connector object at all, so code that uses connector() must allow for
    // null.
    EXPECT_EQ(last.connector(), nullptr);
    EXPECT_EQ(last.bottomPadding(), 0);
    StepRow middle(step(2, StepStatus::done), motion);
    ASSERT_NE(middle.connector(), nullptr);
    EXPECT_EQ(middle.bottomPadding(), 14);
}

TEST(StepRowTests, ConnectorIsAccentOnlyUnderADoneStep) {
    FixedMotionPreference motion;
    StepRow row(step(1, StepStatus::done), motion);
    row.setPalette(lightPalette());
    const QColor accent = colors::accent(lightPalette());
    const QColor separator = colors::separator(lightPalette());
    for (StepStatus status : {StepStatus::done, StepStatus::current, StepStatus::inProgress,
                              StepStatus::pending, StepStatus::failed}) {
        row.setContent(step(1, status));
        // The row is not rebuilt between statuses, so each setContent() has to recolour the
        // existing connector. Even failed gets the plain separator colour.
        EXPECT_EQ(row.connector()->color(), status == StepStatus::done ? accent : separator)
            << int(status);
    }
    // Drawn: the connector's pixels carry its colour.
    row.setContent(step(1, StepStatus::done));
    // A definite size gives the connector some height, so that the pixel halfway down lies on it.
    row.resize(400, 120);
    row.show();
    const QImage image = row.connector()->grab().toImage();
    EXPECT_EQ(QColor(image.pixel(1, image.height() / 2)), accent);
}

TEST(StepRowTests, IndicatorsFollowTheStatus) {
    FixedMotionPreference motion;
    StepRow row(step(2, StepStatus::pending), motion);
    row.setPalette(lightPalette());
    row.resize(400, 120);
    row.show();
    const QColor accent = colors::accent(lightPalette());
    // Grabs again on each call and so sees the content set just before. The point (4, 14) used
    // below is near the left rim, clear of the number or check in the middle.
    const auto indicatorAt = [&](int x, int y) {
        return QColor(row.indicator()->grab().toImage().pixel(x, y));
    };
    // Next: an accent disc; the middle carries the white number.
    row.setContent(step(2, StepStatus::current));
    EXPECT_EQ(indicatorAt(4, 14), accent);
    EXPECT_EQ(row.indicator()->numberText(), QStringLiteral("2"));
    // Done: the accent disc with a white check.
    row.setContent(step(2, StepStatus::done));
    EXPECT_EQ(indicatorAt(4, 14), accent);
    // Needs attention: an orange disc.
    row.setContent(step(2, StepStatus::failed));
    EXPECT_EQ(indicatorAt(4, 14), colors::systemOrange(lightPalette()));
    // In progress: the spinner, and nothing painted at the rim.
    row.setContent(step(2, StepStatus::inProgress));
    EXPECT_TRUE(row.indicator()->spinner()->isVisible());
    // Not started: only a thin ring at the rim, no disc.
    row.setContent(step(2, StepStatus::pending));
    EXPECT_FALSE(row.indicator()->spinner()->isVisible());
    // The row was accent and orange on the way here, so this also shows that going back to pending
    // removes the disc.
    EXPECT_NE(indicatorAt(4, 14), accent);
    // A pending title is secondary; others primary.
    EXPECT_EQ(row.titleLabel()->palette().color(QPalette::WindowText),
              colors::secondaryLabel(lightPalette()));
    row.setContent(step(2, StepStatus::current));
    EXPECT_EQ(row.titleLabel()->palette().color(QPalette::WindowText),
              colors::label(lightPalette()));
}

TEST(StepRowTests, RowIsOneAccessibilityElementLabelledWithItsStatus) {
    FixedMotionPreference motion;
    StepRow row(step(2, StepStatus::pending), motion);
    // Qt owns the interface, so it is not deleted here.
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&row);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->text(QAccessible::Name),
              QStringLiteral("Step 2: Allow it as an administrator, not started"));
    EXPECT_EQ(element->text(QAccessible::Value), QStringLiteral("You only do this once."));
    // No children means that the labels and the indicator are not offered separately; a screen
    // reader meets the row once.
    EXPECT_EQ(element->childCount(), 0);
    // The interface fetched earlier is asked again, so the name must follow the current content
    // and not the one from construction.
    row.setContent(step(2, StepStatus::done));
    EXPECT_EQ(element->text(QAccessible::Name),
              QStringLiteral("Step 2: Allow it as an administrator, done"));
}

TEST(FeatureRowTests, RowIsOneElementCombiningItsTexts) {
    FeatureRow row(WelcomeSymbol::speedometer, QStringLiteral("Limit bandwidth"),
                   QStringLiteral("Cap download and upload speeds independently."));
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&row);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->childCount(), 0);
    EXPECT_EQ(element->text(QAccessible::Name),
              QStringLiteral("Limit bandwidth, Cap download and upload speeds independently."));
    EXPECT_TRUE(row.detailLabel()->wordWrap());
}

// ---- hero mark

TEST(HeroMarkTests, DrawsTheTrayGlyphInWhiteOnTheAccent) {
    const QPalette palette = lightPalette();
    const QColor accent = colors::accent(palette);
    std::vector<QImage> drawn;
    for (Icon icon : {Icon::off, Icon::active, Icon::waitingForNetwork, Icon::problem}) {
        HeroMark mark(icon);
        mark.setPalette(palette);
        const QImage image = mark.image(1).convertToFormat(QImage::Format_ARGB32);
        // The glyph, as the tray draws it, stretched over the middle 64 x 64.
        const QImage glyph =
            statusIconImage(icon, 64.0 / 18).convertToFormat(QImage::Format_ARGB32);
        int white = 0;
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                // Glyph pixel (0, 0) is compared with mark pixel (16, 16), and (63, 63) with (79,
                // 79).
                const QColor pixel(image.pixel(16 + x, 16 + y));
                const int coverage = qAlpha(glyph.pixel(x, y));
                // Only fully covered and fully empty pixels are compared. Those in between are
                // blended edges with no single expected colour.
                if (coverage == 255) {
                    ASSERT_EQ(pixel, QColor(Qt::white)) << x << "," << y;
                    ++white;
                } else if (coverage == 0) {
                    ASSERT_EQ(pixel, accent) << x << "," << y;
                }
            }
        }
        // Guards against an empty glyph, for which every pixel would match the accent and the loop
        // would pass.
        EXPECT_GT(white, 100);
        // Corners outside the rounded square stay clear.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        drawn.push_back(image);
    }
    // Compares each pair once, six for the four icons: no two states may look alike.
    for (std::size_t a = 0; a < drawn.size(); ++a)
        for (std::size_t b = a + 1; b < drawn.size(); ++b)
            EXPECT_NE(drawn[a], drawn[b]) << a << " and " << b;
}

TEST(HeroMarkTests, IsHiddenFromAssistiveTechnologies) {
    HeroMark mark(Icon::active);
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&mark);
    ASSERT_NE(element, nullptr);
    // The interface still exists; it is the invisible state that makes assistive technologies pass
    // over it.
    EXPECT_TRUE(element->state().invisible);
}

} // namespace
} // namespace nimbrel
