#include "Nimbrel/Shell/AppMain.h"

#include "NimbrelCore/Conditioning/EmbeddedInfo.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

// Whether closing the only window ends the application's event loop (Qt quits only from
// the application's own loop).
bool closingTheLastWindowQuits() {
    QWidget window;
    window.show();
    QTimer::singleShot(50, &window, [&window] { window.close(); });
    // Still running a while after the close: the loop ends with 7, not with the quit's 0.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    guard.start(400);
    return QCoreApplication::exec() != 7;
}

TEST(AppMainTests, ClosingTheLastWindowDoesNotEndTheApplication) {
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    const QString name = QCoreApplication::applicationName();
    const QString organization = QCoreApplication::organizationName();
    // What the check can see: Qt's own default ends the loop.
    application->setQuitOnLastWindowClosed(true);
    EXPECT_TRUE(closingTheLastWindowQuits());

    configureApplication(*application);
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    EXPECT_FALSE(closingTheLastWindowQuits());
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Nimbrel"));

    QCoreApplication::setApplicationName(name);
    QCoreApplication::setOrganizationName(organization);
}

TEST(AppMainTests, FileArgumentsAreTheArgumentsThatAreNotOptions) {
    EXPECT_EQ(fileArguments({QStringLiteral("nimbrel")}), QStringList());
    EXPECT_EQ(
        fileArguments({QStringLiteral("/usr/bin/nimbrel"), QStringLiteral("a.nimbrelprofile"),
                       QStringLiteral("--verbose"), QStringLiteral("/tmp/b c.nimbrelprofile")}),
        (QStringList{QStringLiteral("a.nimbrelprofile"),
                     QStringLiteral("/tmp/b c.nimbrelprofile")}));
}

#ifdef NIMBREL_APP_BINARY
// The About box and the diagnostics report read the version from the application's executable.
TEST(AppMainTests, TheExecutableCarriesTheApplicationsOwnDictionary) {
    const QJsonObject info = EmbeddedInfo::read(QStringLiteral(NIMBREL_APP_BINARY));
    EXPECT_EQ(info.value(QStringLiteral("CFBundleIdentifier")).toString(),
              QStringLiteral("com.ostrivane.nimbrel"));
    EXPECT_FALSE(info.value(QStringLiteral("CFBundleShortVersionString")).toString().isEmpty());
    EXPECT_FALSE(info.value(QStringLiteral("CFBundleVersion")).toString().isEmpty());
}
#endif

} // namespace
} // namespace nimbrel
