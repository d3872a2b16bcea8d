#pragma once

#include "Nimbrel/Shell/AppEnvironment.h"

#include <QStringList>

class QApplication;

namespace nimbrel {

// The application's settings on the application object: its names (which place the user
// defaults) and that closing the last window leaves a tray application running.
void configureApplication(QApplication& application);

// The file arguments of a command line: every argument after the program's name that is not
// an option.
QStringList fileArguments(const QStringList& arguments);

// The program: one running instance per user; a later launch hands its files over and ends.
// Returns the process's exit status.
int runApplication(int argc, char** argv);

} // namespace nimbrel
