// The command line of scrivane-cli: its commands, their options and help.
#pragma once

#include "Check.h"
#include "Convert.h"
#include "Record.h"

#include <QStringList>

#include <functional>

// What the commands do once their command line is read and checked. The
// defaults are the commands' work (ListBoards, RecordLog, ConvertLog,
// CheckLog); a caller that only reads command lines puts in its own.
struct TCommandActions {
    std::function<int()> ListBoards;
    std::function<TExitCode(const TRecordOptions&)> Record;
    std::function<TConvertResult(const TConvertSettings&, const TProgressCallback&)> Convert;
    std::function<TCheckReport(const TCheckSettings&, const TProgressCallback&)> Check;
};
TCommandActions DefaultCommandActions();

// Runs the command the arguments name (the first one is the program) and
// returns the exit status (TExitCode). Prints answers and reports on
// standard output, errors as one line on standard error. Needs a
// QCoreApplication.
int RunCommandLine(const QStringList& arguments,
                   const TCommandActions& actions = DefaultCommandActions());
