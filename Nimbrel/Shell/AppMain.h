#pragma once

#include "Nimbrel/Shell/AppEnvironment.h"

#include <QStringList>

class QApplication;
class QGuiApplication;

namespace nimbrel {

// The application's settings on the application object: its names (which place the user
// defaults) and that closing the last window leaves a tray application running.
void configureApplication(QApplication& application);

// The file arguments of a command line: every argument after the program's name that is not
// an option.
QStringList fileArguments(const QStringList& arguments);

class AppDelegate;
class StopSignals;

// The system's requests to quit reach the delegate's quit path with their reason: a stop
// signal (SIGTERM at logout, restart or shutdown) and the end of the desktop session.
void connectQuitRequests(QGuiApplication& application, StopSignals& stopSignals,
                         AppDelegate& delegate);

// The program: one running instance per user; a later launch hands its files over and ends.
// Returns the process's exit status.
int runApplication(int argc, char** argv);

} // namespace nimbrel
