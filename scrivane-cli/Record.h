// record: one logging run without a window, through the logger's own run
// object, threads, start and stop sequences, file naming and formats. The
// run's status lines go to standard error as the logger's memo shows them.
#pragma once

#include "CliErrors.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <optional>

// The settings as typed; the run checks them as the logger's Go does.
struct TRecordOptions {
    QString Board = QStringLiteral("0");
    QString Range = QStringLiteral("1");
    bool Differential = false;
    QString Channels = QStringLiteral("16");
    QString Rate = QStringLiteral("62500");
    QString Format = QStringLiteral("all");
    // The folder the log goes to; empty: the current folder.
    QString Folder;
    // The run's end: whichever comes first; neither: until Ctrl+C, SIGTERM or
    // SIGHUP.
    std::optional<QString> Seconds;
    std::optional<QString> Buffers;
    // A live progress line on standard error (by default when it is a
    // terminal).
    bool Progress = false;
};

// Runs one logging run; returns how it ended: ExitDone (stopped as asked:
// its end, Ctrl+C, SIGTERM or SIGHUP), ExitBacklogHalt, ExitFailure (a board
// or file failure, a setting the board refused). Raises TCliError
// (ExitBadInput) for bad settings and a board the list does not have. Needs a
// QCoreApplication; changes the current folder to the log's folder.
TExitCode RecordLog(const TRecordOptions& options, std::FILE* out, std::FILE* err);
