#include "Nimbrel/Shell/AppMain.h"

#include "Nimbrel/Shell/AppDelegate.h"
#include "Nimbrel/Shell/SingleInstance.h"

#include <QApplication>
#include <QFileInfo>
#include <QTimer>

namespace nimbrel {

void configureApplication(QApplication& application) {
    QApplication::setOrganizationName(QStringLiteral("Ostrivane"));
    QApplication::setOrganizationDomain(QStringLiteral("ostrivane.com"));
    QApplication::setApplicationName(QStringLiteral("Nimbrel"));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.ostrivane.nimbrel"));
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

int runApplication(int argc, char** argv) {
    QApplication application(argc, argv);
    configureApplication(application);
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

    AppDelegate delegate(AppEnvironment::system());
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
    return application.exec();
}

} // namespace nimbrel
