// The welcome window's screenshots for docs/screenshots/, taken from the real window on a real
// X server by scripts/welcome-screenshots. Skipped unless NIMBREL_SCREENSHOT_DIR names the
// folder to write to.

#include "Nimbrel/Welcome/WelcomeView.h"
#include "Nimbrel/Welcome/WelcomeWindowController.h"

#include "tests/App/ScreenshotPalettes.h"
#include "tests/App/Welcome/WelcomeTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

class WelcomeScreenshots : public test::WelcomeFixture {
protected:
    void SetUp() override {
        m_folder = qEnvironmentVariable("NIMBREL_SCREENSHOT_DIR");
        if (m_folder.isEmpty())
            GTEST_SKIP() << "NIMBREL_SCREENSHOT_DIR is not set";
        m_appearance = test::applyScreenshotAppearance();
        QDir().mkpath(m_folder);
    }

    // Shows the window as the application does, lets it settle and saves what the X server
    // shows of it.
    void capture(const QString& scene, bool setupPage) {
        WelcomeWindowController& made = makeController();
        made.centerOnScreen();
        made.window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(made.window()));
        if (setupPage)
            made.view()->showSetupPage();
        settle();
        // Past the page transition and a few turns of any spinner.
        QTest::qWait(900);
        const QPixmap shot = made.window()->screen()->grabWindow(made.window()->winId());
        const QString path =
            QStringLiteral("%1/welcome-%2-%3.png").arg(m_folder, scene, m_appearance);
        ASSERT_TRUE(shot.save(path)) << path.toStdString();
        made.window()->close();
        controller.reset();
        settle();
    }

    void setHelper(ServiceStatus status) {
        services.daemon = status;
        setup.refresh();
    }

    QString m_folder;
    QString m_appearance;
};

TEST_F(WelcomeScreenshots, Capture) {
    setHelper(ServiceStatus::notRegistered);
    capture(QStringLiteral("intro"), false);
    capture(QStringLiteral("setup-not-registered"), true);

    setHelper(ServiceStatus::enabled);
    capture(QStringLiteral("setup-connecting"), true);

    helperIsUnreachable();
    (void)conditioning.refresh();
    settle();
    capture(QStringLiteral("setup-failed"), true);

    helper.statusResult = EngineStatus(EngineState::off());
    (void)conditioning.refresh();
    settle();
    capture(QStringLiteral("setup-all-done"), true);
}

} // namespace
} // namespace nimbrel
