// The welcome window's screenshots for docs/screenshots/, taken from the real window on a real
// X server by scripts/welcome-screenshots. Skipped unless NIMBREL_SCREENSHOT_DIR names the
// folder to write to.

#include "Nimbrel/Welcome/WelcomeView.h"
#include "Nimbrel/Welcome/WelcomeWindowController.h"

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

// A desktop's dark palette (Qt has no dark mode of its own on X11).
QPalette darkPalette() {
    QPalette palette;
    const QColor window(44, 44, 46);
    const QColor text(236, 236, 236);
    const QColor disabledText(130, 130, 130);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, QColor(30, 30, 32));
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Button, QColor(58, 58, 60));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Light, QColor(80, 80, 82));
    palette.setColor(QPalette::Midlight, QColor(66, 66, 68));
    palette.setColor(QPalette::Mid, QColor(40, 40, 42));
    palette.setColor(QPalette::Dark, QColor(20, 20, 22));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::Highlight, QColor(10, 132, 255));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, disabledText);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabledText);
    return palette;
}

QPalette lightPalette() {
    QPalette palette = QApplication::style()->standardPalette();
    palette.setColor(QPalette::Highlight, QColor(0, 122, 255));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    return palette;
}

class WelcomeScreenshots : public test::WelcomeFixture {
protected:
    void SetUp() override {
        m_folder = qEnvironmentVariable("NIMBREL_SCREENSHOT_DIR");
        if (m_folder.isEmpty())
            GTEST_SKIP() << "NIMBREL_SCREENSHOT_DIR is not set";
        m_appearance = qEnvironmentVariable("NIMBREL_SCREENSHOT_APPEARANCE", "light");
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(m_appearance == QLatin1String("dark") ? darkPalette()
                                                                       : lightPalette());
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
