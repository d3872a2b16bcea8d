// The status menu on a real X server: the pointer moved and clicked with xdotool (XTEST) goes
// through the popup's grab exactly as a user's would.

#include "Nimbrel/StatusMenu/MenuHeaderView.h"
#include "Nimbrel/StatusMenu/MenuSwitch.h"
#include "Nimbrel/StatusMenu/ProfileMenuRowView.h"
#include "Nimbrel/StatusMenu/StatusItemController.h"

#include "tests/App/StatusMenu/StatusMenuTestSupport.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

void xdotool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    ASSERT_TRUE(process.waitForFinished(20000)) << "xdotool did not finish";
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

// Lets the application handle events for a while.
void pump(int milliseconds) {
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

// Moves the pointer over the middle of `widget` (in two steps, so that the menu sees a move)
// and clicks the left button there.
void clickOn(QWidget& widget) {
    const QPoint target = widget.mapToGlobal(widget.rect().center());
    xdotool({QStringLiteral("mousemove"), QString::number(target.x() - 3),
             QString::number(target.y())});
    pump(150);
    xdotool(
        {QStringLiteral("mousemove"), QString::number(target.x()), QString::number(target.y())});
    pump(150);
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    pump(500);
}

class StatusMenuXvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X server (run through run-under-xvfb)";
        harness = std::make_unique<test::StatusItemHarness>();
        harness->reportOff();
        harness->controller->menu().popup(QPoint(200, 100));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&harness->controller->menu()));
        pump(200);
    }

    std::unique_ptr<test::StatusItemHarness> harness;
};

TEST_F(StatusMenuXvfbTest, ClickingARowSendsOneApplyAndClosesTheMenu) {
    test::StatusItemHarness& h = *harness;
    ASSERT_GE(h.controller->rowViews().size(), 2u);
    ProfileMenuRowView& row = *h.controller->rowViews()[1];
    const QUuid chosen = row.item().id;

    clickOn(row);

    EXPECT_FALSE(h.controller->menu().isVisible());
    EXPECT_FALSE(h.controller->isMenuOpen());
    ASSERT_EQ(h.models.engine.applied.size(), 1u);
    EXPECT_EQ(h.models.engine.applied[0].profileID, chosen);
}

TEST_F(StatusMenuXvfbTest, ClickingTheSwitchKeepsTheMenuOpen) {
    test::StatusItemHarness& h = *harness;
    MenuSwitch& toggle = h.controller->header().toggle();
    ASSERT_FALSE(toggle.isOn());
    h.models.helper.statusResult = test::activeStatus(BuiltInProfiles::all()[0]);

    clickOn(toggle);

    EXPECT_TRUE(h.controller->menu().isVisible());
    EXPECT_TRUE(h.controller->isMenuOpen());
    EXPECT_EQ(h.models.engine.applied.size(), 1u);
    EXPECT_TRUE(toggle.isOn());
    // The open menu followed the outcome in place: the header stays, the row turned active.
    EXPECT_TRUE(h.controller->rowViews()[0]->item().isActive);
}

} // namespace
} // namespace nimbrel
