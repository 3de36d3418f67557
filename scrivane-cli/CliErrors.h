// Exit statuses of scrivane-cli and the error that carries one to main.
#pragma once

#include <stdexcept>
#include <string>

// Every command ends with one of these; --help lists them.
enum TExitCode : int {
    // Done. record: stopped as asked (its end reached, Ctrl+C, SIGTERM, SIGHUP).
    ExitDone = 0,
    // A board or file failure while working (record: the run ended by it).
    ExitFailure = 1,
    // Bad settings or bad input; nothing was done.
    ExitBadInput = 2,
    // record: the run was halted because the log writer fell 256 buffers behind.
    ExitBacklogHalt = 3,
    // check: a break in the channel sequence, a buffer of zeros, a word of
    // another gain or a word off the pattern; check and convert: the log
    // ends inside a word.
    ExitLogFault = 4,
    // convert: stopped by Ctrl+C, nothing written. 128 + SIGINT: what a
    // shell reports of a program that Ctrl+C ends, so a script that tells an
    // interrupted program by its status sees the same.
    ExitInterrupted = 130,
    // convert: stopped by SIGTERM or a closed terminal (SIGHUP, taken as
    // SIGTERM), nothing written. 128 + SIGTERM, as a shell reports it.
    ExitTerminated = 143,
};

// An error for the user: one line, and the status the program ends with.
class TCliError : public std::runtime_error {
public:
    TCliError(TExitCode code, const std::string& message)
        : std::runtime_error(message), FCode(code) {}
    TExitCode Code() const { return FCode; }

private:
    TExitCode FCode;
};
