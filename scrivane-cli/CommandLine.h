// The command line of scrivane-cli: its commands, their options and help.
#pragma once

#include <QStringList>

// Runs the command the arguments name (the first one is the program) and
// returns the exit status (TExitCode). Prints answers and reports on
// standard output, errors as one line on standard error. Needs a
// QCoreApplication.
int RunCommandLine(const QStringList& arguments);
