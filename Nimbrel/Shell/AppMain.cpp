#include "Nimbrel/Shell/AppMain.h"

#include "Nimbrel/Common/ControlOutlineStyle.h"
#include "Nimbrel/Shell/AppDelegate.h"
#include "Nimbrel/Shell/SingleInstance.h"
#include "NimbrelCore/Conditioning/EmbeddedInfo.h"
#include "NimbrelCore/Profiles/Log.h"
#include "Platform/Desktop/ServiceManagement/XdgAutostart.h"
#include "Platform/StopSignals.h"

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QSessionManager>
#include <QTimer>

namespace nimbrel {

void configureApplication(QApplication& application) {
    QApplication::setOrganizationName(QStringLiteral("Ostrivane"));
    QApplication::setOrganizationDomain(QStringLiteral("ostrivane.com"));
    QApplication::setApplicationName(QStringLiteral("Nimbrel"));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.ostrivane.nimbrel"));
    // The version the executable carries; programs without one (tests) leave it empty.
    const QString version = EmbeddedInfo::read(QStringLiteral("/proc/self/exe"))
                                .value(QStringLiteral("CFBundleShortVersionString"))
                                .toString();
    if (!version.isEmpty())
        QApplication::setApplicationVersion(version);
    // Windows are hidden, never destroyed; the tray application outlives them.
    application.setQuitOnLastWindowClosed(false);
}

QStringList fileArguments(const QStringList& arguments) {
    QStringList files;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (!arguments[i].startsWith(QLatin1Char('-')))
            files.append(arguments[i]);
    }
    return files;
}

void connectQuitRequests(QGuiApplication& application, StopSignals& stopSignals,
                         AppDelegate& delegate) {
    QObject::connect(&stopSignals, &StopSignals::received, &delegate,
                     [&delegate] { delegate.quit(QuitReason::terminateSignal); });
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &delegate,
                     [&delegate](QSessionManager&) { delegate.quit(QuitReason::sessionLogout); });
}

int runApplication(int argc, char** argv) {
    QApplication application(argc, argv);
    configureApplication(application);
    // Read now: once the package manager has replaced the program file, the running process's
    // own path names a deleted file.
    const QString program = QCoreApplication::applicationFilePath();
    const QStringList files = fileArguments(QApplication::arguments());

    SingleInstance instance;
    switch (instance.start(files)) {
    case SingleInstance::Role::handedOver:
        return 0;
    case SingleInstance::Role::failed:
        return 1;
    case SingleInstance::Role::primary:
        break;
    }
    // Controls whose outlines show in a dark palette as well as in a light one.
    ControlOutlineStyle::install();

    AppEnvironment environment = AppEnvironment::system();
    environment.launchedAtLogin = QApplication::arguments().contains(XdgAutostart::loginArgument);
    AppDelegate delegate(std::move(environment));
    StopSignals stopSignals;
    connectQuitRequests(application, stopSignals, delegate);
    QObject::connect(&instance, &SingleInstance::launchedAgain, &delegate,
                     [&delegate](const QStringList& paths) {
                         if (paths.isEmpty())
                             delegate.reopen();
                         else
                             delegate.openFiles(paths);
                     });
    // Files given to this launch arrive before launch has finished.
    QStringList absolute;
    for (const QString& file : files)
        absolute.append(QFileInfo(file).absoluteFilePath());
    delegate.openFiles(absolute);
    QTimer::singleShot(0, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); });
    const int status = application.exec();
    if (delegate.quitController().relaunchRequested()) {
        // The new version becomes the running application.
        instance.release();
        if (!QProcess::startDetached(program, {}))
            Log::app().error(
                QStringLiteral("Couldn’t start the updated Nimbrel at %1").arg(program));
    }
    return status;
}

} // namespace nimbrel
