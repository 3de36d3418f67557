// The command line of scrivane-cli: its commands, their options and help.
#pragma once

#include <QStringList>

// Runs the command the arguments name (the first one is the program) and
// returns the exit status (TExitCode). Prints answers and reports on
// standard output, errors as one line on standard error. Needs a
// QCoreApplication.
int RunCommandLine(const QStringList& arguments);

// The program's arguments as the system gave them, each a file name's bytes
// kept whole (a name that is not UTF-8 included: logread::QStringOfNative),
// which QCoreApplication::arguments() would replace. Windows gives them as
// UTF-16 text, kept as it is. After the QCoreApplication is made, with the
// argc and argv it was given.
QStringList CommandLineArguments(int argc, char** argv);
