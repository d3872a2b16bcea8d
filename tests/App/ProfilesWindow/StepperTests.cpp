/*
 * Drives the stepper by stepBy, by mouse and keyboard and by accessibility actions, and checks its
 * value together with the stepped signal. The rule behind the expected counts is that a user's
 * step reports itself, while setValue changes the value silently. Values stay between the minimum
 * and the maximum on both paths.
 */
#include "Nimbrel/ProfilesWindow/Stepper.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

// One step from `start` in the direction of `up`. `expected` is both the value afterwards and the
// argument of the signal.
struct StepCase {
    double minimum;
    double maximum;
    double increment;
    double start;
    bool up;
    double expected;
};

TEST(StepperTests, StepsByTheIncrementAndStopsAtTheBoundsWithoutWrapping) {
    // Near a bound the step is cut short: 9998 + 5 would be 10003 and ends at 10000, and 3 - 5
    // ends at 0.
    const StepCase cases[] = {
        {0, 10000, 5, 0, true, 5},        {0, 10000, 5, 0, false, 0},
        {0, 10000, 5, 9998, true, 10000}, {0, 10000, 5, 10000, true, 10000},
        {0, 10000, 5, 3, false, 0},       {0, 100, 0.5, 99.75, true, 100},
        {0, 100, 0.5, 100, true, 100},    {0, 100, 0.5, 0.25, false, 0},
        {0, 100, 0.5, 12.5, true, 13},
    };
    for (const StepCase& c : cases) {
        Stepper stepper(c.minimum, c.maximum, c.increment);
        stepper.setValue(c.start);
        QSignalSpy stepped(&stepper, &Stepper::stepped);
        stepper.stepBy(c.up);
        EXPECT_DOUBLE_EQ(stepper.value(), c.expected) << c.start << (c.up ? " up" : " down");
        // Every step by the user is reported, also one that stays at its bound.
        ASSERT_EQ(stepped.count(), 1);
        EXPECT_DOUBLE_EQ(stepped.at(0).at(0).toDouble(), c.expected);
    }
}

TEST(StepperTests, ValuesSetInCodeAreClampedAndNotReported) {
    Stepper stepper(0, 100, 0.5);
    QSignalSpy stepped(&stepper, &Stepper::stepped);
    stepper.setValue(250);
    EXPECT_EQ(stepper.value(), 100);
    stepper.setValue(-3);
    EXPECT_EQ(stepper.value(), 0);
    EXPECT_EQ(stepped.count(), 0);
}

TEST(StepperTests, ArrowKeysAndClicksStepAClickTakesNoFocus) {
    QWidget window;
    // The window owns the stepper as its parent and deletes it at the end of the test.
    auto* stepper = new Stepper(0, 10000, 5, &window);
    stepper->setAccessibleName(u"Download delay in milliseconds"_qs);
    window.show();
    QSignalSpy stepped(stepper, &Stepper::stepped);

    // The point near the top edge steps up, from 0 to 5; the lower one steps back to 0.
    QTest::mouseClick(stepper, Qt::LeftButton, {}, QPoint(7, 4));
    EXPECT_EQ(stepper->value(), 5);
    QTest::mouseClick(stepper, Qt::LeftButton, {}, QPoint(7, 18));
    EXPECT_EQ(stepper->value(), 0);
    EXPECT_FALSE(stepper->hasFocus());
    EXPECT_EQ(stepper->focusPolicy(), Qt::TabFocus);

    // The keys are sent straight to the widget, so it needs no focus here. The value goes 5, 10,
    // 5, and with the two clicks that makes five reports.
    QTest::keyClick(stepper, Qt::Key_Up);
    QTest::keyClick(stepper, Qt::Key_Up);
    QTest::keyClick(stepper, Qt::Key_Down);
    EXPECT_EQ(stepper->value(), 5);
    EXPECT_EQ(stepped.count(), 5);

    // Disabled: nothing moves.
    stepper->setEnabled(false);
    stepper->stepBy(true);
    EXPECT_EQ(stepper->value(), 5);
    EXPECT_EQ(stepper->accessibleName(), u"Download delay in milliseconds"_qs);
}

TEST(StepperTests, AssistiveTechnologiesSeeASpinButtonWithItsValue) {
    Stepper stepper(0, 100, 0.5);
    stepper.setAccessibleName(u"Upload packet loss percentage"_qs);
    stepper.setValue(2);
    // Qt keeps ownership of the interface, so the test does not delete it.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&stepper);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::SpinBox);
    EXPECT_EQ(accessible->text(QAccessible::Name), u"Upload packet loss percentage"_qs);
    QAccessibleValueInterface* value = accessible->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->currentValue().toDouble(), 2);
    EXPECT_EQ(value->maximumValue().toDouble(), 100);
    EXPECT_EQ(value->minimumStepSize().toDouble(), 0.5);
    QAccessibleActionInterface* actions = accessible->actionInterface();
    ASSERT_NE(actions, nullptr);
    QSignalSpy stepped(&stepper, &Stepper::stepped);
    // The action counts as a user's step: 2 + 0.5 gives 2.5 and one report.
    actions->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(stepper.value(), 2.5);
    EXPECT_EQ(stepped.count(), 1);
}

} // namespace
} // namespace nimbrel
