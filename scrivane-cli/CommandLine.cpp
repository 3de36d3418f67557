#include "CommandLine.h"

#include "Boards.h"
#include "Check.h"
#include "CliErrors.h"
#include "Convert.h"
#include "Progress.h"
#include "RawLog.h"
#include "Record.h"

#include "DaqVersion.h"
#include "logread/LogFile.h"

#include "platform/console.h"
#include "platform/stopsignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLocale>

#include <cmath>
#include <cstdio>
#include <functional>
#include <new>
#include <string>

namespace {

// Begins every error line and the --version line. The help texts and examples spell the name out
// themselves, so a rename has to reach them too.
const char* const ProgramName = "scrivane-cli";

const char* const ExitStatusText = R"(
Exit status:
  0    done; record: stopped as asked (its end reached, Ctrl+C, SIGTERM, SIGHUP)
  1    a board or file failure (record: the run ended by one)
  2    bad settings or bad input; nothing was done
  3    record: halted, the log writer fell 256 buffers behind
  4    check: a break in the channel sequence, a buffer of zeros, a word of
       another gain or a word off the pattern; check and convert: the log
       ends inside a word
  130  convert: interrupted by Ctrl+C; nothing was written
  143  convert: ended by SIGTERM or a closed terminal; nothing was written
)";

void Print(const std::string& text) {
    rtl::WriteText(stdout, text);
}

// Converts to UTF-8, so text from Qt and text from std::string reach the terminal by the same
// path.
void Print(const QString& text) {
    Print(text.toStdString());
}

// Adds the line end itself, so messages come without one. With the command "check" a line starts
// "scrivane-cli check: "; with an empty command, used before a command is known, it starts
// "scrivane-cli: ".
void PrintError(const std::string& command, const std::string& message) {
    rtl::WriteText(stderr, std::string(ProgramName) + (command.empty() ? "" : " ") + command +
                               ": " + message + "\n");
}

// One command: its parser and what it runs.
struct TCommand {
    const char* Name;
    const char* Summary;
    const char* Arguments;   // positional arguments after the command, for the usage line
    const char* Description; // for its --help
    std::function<void(QCommandLineParser&)> AddOptions;
    std::function<int(const QCommandLineParser&, const TCommandActions&)> Run;
    int PositionalCount; // arguments required after the command
};

// A value option: -x, --name <value>.
QCommandLineOption ValueOption(const QStringList& names, const QString& description,
                               const QString& value) {
    // The value's name is what makes the parser demand a value after the option. No default is
    // registered, so value() of an option that was not given yields an empty string; callers ask
    // isSet() first wherever that matters.
    return {names, description, value};
}

// None means the option was not given, which leaves the choice of range to the code that reads the
// log. Asking by the long name also finds -r, since both names belong to one option.
std::optional<std::uint32_t> OptionalRange(const QCommandLineParser& parser) {
    if (!parser.isSet(QStringLiteral("range"))) {
        return std::nullopt;
    }
    return ParseRangeCode(parser.value(QStringLiteral("range")));
}

// Does not decide whether a missing size is an error: check refuses it, while convert passes it on
// as none because only some formats need it.
std::optional<std::uint32_t> OptionalBufferSize(const QCommandLineParser& parser) {
    if (!parser.isSet(QStringLiteral("buffer-size"))) {
        return std::nullopt;
    }
    return ParseBufferSize(parser.value(QStringLiteral("buffer-size")));
}

void AddRangeOption(QCommandLineParser& parser, const char* when) {
    parser.addOption(ValueOption(
        {QStringLiteral("r"), QStringLiteral("range")},
        QStringLiteral("Input range code of the run: %1. %2")
            .arg(QString::fromStdString(logread::RangeList()), QString::fromLatin1(when)),
        QStringLiteral("code")));
}

void AddBufferSizeOption(QCommandLineParser& parser, const char* when) {
    parser.addOption(ValueOption(
        {QStringLiteral("b"), QStringLiteral("buffer-size")},
        QStringLiteral("The run's DMA buffer size in bytes (decimal, or hexadecimal with 0x; the "
                       "logger's memo shows it as \"DMADataSize = 7800\", which is 0x7800, 30720 "
                       "bytes). %1")
            .arg(QString::fromLatin1(when)),
        QStringLiteral("bytes")));
}

int RunBoards(const QCommandLineParser&, const TCommandActions& actions) {
    return actions.ListBoards();
}

// The defaults named in these texts are only words for the reader. The parser holds none, and
// RunRecord leaves the field of an option not given as TRecordOptions sets it up, so a changed
// default has to be changed in both places.
void AddRecordOptions(QCommandLineParser& parser) {
    parser.addOption(ValueOption({QStringLiteral("d"), QStringLiteral("board")},
                                 QStringLiteral("The board's index in the board list "
                                                "(scrivane-cli boards). Default: 0."),
                                 QStringLiteral("index")));
    AddRangeOption(parser, "Default: 1.");
    parser.addOption(QCommandLineOption(QStringLiteral("differential"),
                                        QStringLiteral("Differential inputs (2 to 8 channels).")));
    parser.addOption(ValueOption({QStringLiteral("c"), QStringLiteral("channels")},
                                 QStringLiteral("The channel count: even, 2 to 16 (2 to 8 "
                                                "differential). Default: 16."),
                                 QStringLiteral("count")));
    parser.addOption(ValueOption(QStringList{QStringLiteral("rate")},
                                 QStringLiteral("Scans per second, per channel, in Hz. Default: "
                                                "62500."),
                                 QStringLiteral("Hz")));
    parser.addOption(
        ValueOption({QStringLiteral("f"), QStringLiteral("format")},
                    QStringLiteral("The log format: %1. Default: all.").arg(LogFormatNames()),
                    QStringLiteral("format")));
    parser.addOption(ValueOption({QStringLiteral("o"), QStringLiteral("folder")},
                                 QStringLiteral("The folder to log into. Default: the current "
                                                "folder."),
                                 QStringLiteral("folder")));
    parser.addOption(ValueOption({QStringLiteral("t"), QStringLiteral("seconds")},
                                 QStringLiteral("End the run after this many seconds."),
                                 QStringLiteral("seconds")));
    parser.addOption(ValueOption({QStringLiteral("n"), QStringLiteral("buffers")},
                                 QStringLiteral("End the run once this many DMA buffers are "
                                                "logged."),
                                 QStringLiteral("count")));
}

int RunRecord(const QCommandLineParser& parser, const TCommandActions& actions) {
    TRecordOptions options;
    const auto take = [&parser](const char* name, QString& value) {
        if (parser.isSet(QLatin1String(name))) {
            value = parser.value(QLatin1String(name));
        }
    };
    take("board", options.Board);
    take("range", options.Range);
    take("channels", options.Channels);
    take("rate", options.Rate);
    take("format", options.Format);
    take("folder", options.Folder);
    options.Differential = parser.isSet(QStringLiteral("differential"));
    if (parser.isSet(QStringLiteral("seconds"))) {
        options.Seconds = parser.value(QStringLiteral("seconds"));
    }
    if (parser.isSet(QStringLiteral("buffers"))) {
        options.Buffers = parser.value(QStringLiteral("buffers"));
    }
    options.Progress = StandardErrorIsTerminal();
    return actions.Record(options);
}

// A text format, or raises naming every format convert takes.
std::uint8_t ParseConvertFormat(const QString& name) {
    // The caught error is replaced rather than passed on. By the time this runs ParseExportFormat
    // has already turned the name down, so the message has to list the export formats as well as
    // the text ones.
    try {
        return ParseTextFormat(name);
    } catch (const TCliError&) {
        throw TCliError(ExitBadInput, "unknown format '" + name.toStdString() + "': give " +
                                          ConvertFormatNames().toStdString());
    }
}

void AddExportOptions(QCommandLineParser& parser) {
    parser.addOption(ValueOption(
        QStringList{QStringLiteral("rate")},
        QStringLiteral("For hdf5, npy, npz and sr: the run's scans per second per channel, in Hz. "
                       "Default: the rate in the log's name (\"... 62500 Hz @ 1 Raw.bin\")."),
        QStringLiteral("Hz")));
    parser.addOption(ValueOption(
        {QStringLiteral("c"), QStringLiteral("channels")},
        QStringLiteral("For hdf5, npy, npz and sr: the run's channel count (even, 2 to 16). "
                       "Default: read from the log's first words."),
        QStringLiteral("count")));
    parser.addOption(QCommandLineOption(
        QStringLiteral("compress"),
        QStringLiteral("For hdf5: compress the samples (gzip after shuffling the bytes); smaller, "
                       "and slower to write.")));
    parser.addOption(QCommandLineOption(
        QStringLiteral("volts"),
        QStringLiteral("For hdf5, npy and npz: the samples as volts (float32, NaN where a scan "
                       "has no sample of a channel); the default of hdf5.")));
    parser.addOption(QCommandLineOption(
        QStringLiteral("counts"),
        QStringLiteral("For hdf5, npy and npz: the samples as counts (int16; in hdf5 with the "
                       "scale that readers make volts of); the default of npy and npz.")));
}

void TakeExportOptions(const QCommandLineParser& parser, TConvertSettings& settings) {
    if (parser.isSet(QStringLiteral("rate"))) {
        settings.Rate = ParseRate(parser.value(QStringLiteral("rate")));
    }
    if (parser.isSet(QStringLiteral("channels"))) {
        settings.Channels = ParseChannelCount(parser.value(QStringLiteral("channels")));
    }
    settings.Compress = parser.isSet(QStringLiteral("compress"));
    settings.Volts = parser.isSet(QStringLiteral("volts"));
    settings.Counts = parser.isSet(QStringLiteral("counts"));
    if (!settings.Export && (settings.Rate || settings.Channels || settings.Compress ||
                             settings.Volts || settings.Counts)) {
        throw TCliError(ExitBadInput, "--rate, --channels, --compress, --volts and --counts are "
                                      "for the hdf5, npy, npz and sr formats");
    }
    if (settings.Volts && settings.Counts) {
        throw TCliError(ExitBadInput, "give --volts or --counts, not both");
    }
}

// The buffer size cannot simply be demanded here, since the need for it depends on the format
// chosen; the help text states which formats require it.
void AddConvertOptions(QCommandLineParser& parser) {
    parser.addOption(
        ValueOption({QStringLiteral("f"), QStringLiteral("format")},
                    QStringLiteral("The format: %1. Default: all.").arg(ConvertFormatNames()),
                    QStringLiteral("format")));
    AddRangeOption(parser, "Default: the range in the log's name (\"... @ 1 Raw.bin\").");
    AddBufferSizeOption(parser, "Required for the all-channel CSV and the files for analysis "
                                "tools, whose rows end at a buffer's end.");
    parser.addOption(ValueOption(
        {QStringLiteral("o"), QStringLiteral("output")},
        QStringLiteral("The file to write, or a folder to write it into. Default: beside the raw "
                       "log, named as the logger names that format (\"... All.csv\"; \"... @ "
                       "1.h5\" for hdf5)."),
        QStringLiteral("path")));
    parser.addOption(
        QCommandLineOption(QStringLiteral("force"), QStringLiteral("Replace an existing file.")));
    AddExportOptions(parser);
}

// The end of a conversion that the user stopped.
[[noreturn]] void RaiseInterrupted(TStopSignals::TRequest request) {
#ifdef _WIN32
    const char* const terminated = "Ctrl+Break, or the console closed";
#else
    const char* const terminated = "SIGTERM, or the terminal closed";
#endif
    const bool interrupt = request == TStopSignals::TRequest::Interrupt;
    throw TCliError(interrupt ? ExitInterrupted : ExitTerminated,
                    std::string("the conversion was interrupted (") +
                        (interrupt ? "Ctrl+C" : terminated) + "); nothing was written");
}

int RunConvert(const QCommandLineParser& parser, const TCommandActions& actions) {
    // Ctrl+C, SIGTERM and a closed terminal stop the conversion between its
    // steps, and nothing is left behind, instead of ending the program with
    // its temporary file.
    const TStopSignals stops([](TStopSignals::TRequest) {});
    TConvertSettings settings;
    settings.StopCheck = [&stops] {
        if (const auto request = stops.FirstRequest()) {
            RaiseInterrupted(*request);
        }
    };
    settings.Input = parser.positionalArguments().at(1);
    const QString format = parser.isSet(QStringLiteral("format"))
                               ? parser.value(QStringLiteral("format"))
                               : QStringLiteral("all");
    settings.Export = ParseExportFormat(format);
    if (!settings.Export) {
        settings.Format = ParseConvertFormat(format);
    }
    TakeExportOptions(parser, settings);
    settings.RangeCode = OptionalRange(parser);
    settings.BufferSize = OptionalBufferSize(parser);
    settings.Output = parser.value(QStringLiteral("output"));
    settings.Force = parser.isSet(QStringLiteral("force"));

    TProgressBar bar("convert");
    const TConvertResult result = actions.Convert(
        settings, [&bar](std::uint64_t done, std::uint64_t total) { bar.Update(done, total); });
    bar.Clear();
    if (settings.Export) {
        Print(Quoted(result.OutputPath) + ": " + std::to_string(result.Words) +
              " sample words converted, " + std::to_string(result.Rows) + " rows\n");
    } else {
        Print(Quoted(result.OutputPath) + ": " + std::to_string(result.Words) +
              " sample words converted\n");
    }
    if (result.OtherChannelSamples != 0) {
        PrintError("convert", std::to_string(result.OtherChannelSamples) +
                                  " sample(s) of channels outside the log's " +
                                  "channels were left out (their rows are flagged)");
    }
    if (result.PartialBufferBytes != 0) {
        PrintError("convert", "the log ends in a partial buffer (a run cut short): " +
                                  std::to_string(result.PartialBufferBytes) +
                                  " bytes after buffer " + std::to_string(result.WholeBuffers) +
                                  ", converted as a buffer of " +
                                  std::to_string(result.PartialBufferBytes / 4) + " words");
    }
    if (result.PartialWordBytes != 0) {
        PrintError("convert", "the log ends inside a word (a run cut short): converted up to "
                              "its last whole word, word " +
                                  std::to_string(result.Words) + "; the last " +
                                  std::to_string(result.PartialWordBytes) +
                                  " byte(s) were left out");
        return ExitLogFault;
    }
    return ExitDone;
}

void AddCheckOptions(QCommandLineParser& parser) {
    AddBufferSizeOption(parser, "Required: the buffers' ends are checked.");
    AddRangeOption(parser, "Default: the range in the log's name (\"... @ 1 Raw.bin\").");
    parser.addOption(ValueOption(
        {QStringLiteral("c"), QStringLiteral("channels")},
        QStringLiteral("The run's channel count (even, 2 to 16). Default: read from the log's "
                       "first words."),
        QStringLiteral("count")));
    parser.addOption(QCommandLineOption(
        QStringLiteral("pattern"),
        QStringLiteral("Also verify every word against the simulated board's pattern source "
                       "(VOXTREL_SIM='ch=pattern'): no word missing, repeated or changed, the "
                       "whole word compared, its gain bits (the range) included.")));
}

int RunCheck(const QCommandLineParser& parser, const TCommandActions& actions) {
    TCheckSettings settings;
    settings.Input = parser.positionalArguments().at(1);
    const auto bufferSize = OptionalBufferSize(parser);
    if (!bufferSize) {
        throw TCliError(ExitBadInput, "give --buffer-size: the run's DMA buffer size in bytes "
                                      "(30720 for the logger's default)");
    }
    settings.BufferSize = *bufferSize;
    settings.RangeCode = OptionalRange(parser);
    if (parser.isSet(QStringLiteral("channels"))) {
        settings.Channels = ParseChannelCount(parser.value(QStringLiteral("channels")));
    }
    settings.Pattern = parser.isSet(QStringLiteral("pattern"));

    TProgressBar bar("check");
    const TCheckReport report = actions.Check(
        settings, [&bar](std::uint64_t done, std::uint64_t total) { bar.Update(done, total); });
    bar.Clear();
    Print(FormatCheckReport(settings.Input, report));
    return report.Faulty() ? ExitLogFault : ExitDone;
}

const TCommand Commands[] = {
    {"boards", "the board list, one line per board, as the windows show it", "",
     "Lists the boards the board library reports, one line per board as the windows show it. "
     "A board whose name cannot be read keeps its line, with the error in the name's place, and "
     "the command ends with status 1.",
     [](QCommandLineParser&) {}, RunBoards, 0},
    {"record", "one logging run without a window", "",
     "Logs the board's analog inputs to a file, as the logger's window does when Go is "
     "pressed: the same checks of the settings and the same messages, the same start and stop "
     "sequences, threads, file names and formats. The run ends after --seconds, after --buffers, "
     "or, without either, when interrupted: Ctrl+C, SIGTERM or a closed terminal (SIGHUP) stop "
     "it as the window's Stop does, and the log is complete. A backlog of 256 buffers waiting "
     "for the disk halts the run. A log is never replaced: a run started in the same second as "
     "another gets the next free name (\"20261216_030502-2 62500 Hz @ 1 Raw.bin\"). The status "
     "lines go to standard error as the window's memo shows them, with a progress line when "
     "standard error is a terminal; the log's name and what reached it go to standard output "
     "at the end, whenever there is a log.",
     AddRecordOptions, RunRecord, 0},
    {"convert", "a raw log to a text format, or to HDF5, NumPy or sigrok files", "<raw-log>",
     "Converts a raw log (\"... Raw.bin\") to one of the logger's text formats, byte for byte "
     "what the logger would have written for the same buffers; or writes a file that analysis "
     "tools open (hdf5, npy, npz, sr): a row per scan of the log, at scan / rate seconds, one "
     "column per channel in channel order (Ch0 .. Ch7, then Ch8 .. ChF), as counts with what "
     "turns them into volts, and a flags word per row that marks empty columns and what the "
     "scan holds: invalid words, breaks in the channel sequence, the zero fill of short "
     "transfers, buffers of zeros, words of another gain, the log's end (sr: volts, NaN where "
     "a row has no sample). The file is written under a temporary name and takes its name only "
     "when whole; Ctrl+C, SIGTERM or a closed terminal stop the conversion and leave nothing "
     "behind. An existing file is not replaced unless --force is given, and the log itself "
     "never is. A log cut short (its size not a whole number of buffers) is converted up to its "
     "last whole word, and what was left over is reported.",
     AddConvertOptions, RunConvert, 1},
    {"check", "what a raw log holds, and whether it is whole", "<raw-log>",
     "Reports, per channel, the samples and their minimum, maximum and mean in volts; invalid "
     "words; breaks in the channel sequence (a word whose channel is not the one due; where "
     "the words after it show words lost, how many: the lanes are set right again there); buffers "
     "that end in zero-filled words (short transfers); whole buffers of zero words (data that "
     "never reached the disk); words whose gain is not their channel's at the start; a "
     "trailing partial buffer. Ends with status 4 when it finds a break, a buffer of zeros, a "
     "word of another gain, a word off the pattern (--pattern) or a log that ends inside a "
     "word.",
     AddCheckOptions, RunCheck, 1},
};

// The match is exact and case matters: "Check" or "rec" finds nothing and gives null. The pointer
// leads into the static table, so it stays valid and is not the caller's to free.
const TCommand* FindCommand(const QString& name) {
    for (const TCommand& command : Commands) {
        if (name == QLatin1String(command.Name)) {
            return &command;
        }
    }
    return nullptr;
}

QString CommandList() {
    QString list;
    for (const TCommand& command : Commands) {
        // The width -8 pads names on the right to 8 characters, so with two spaces on either side
        // the summaries line up after 12 characters. A name longer than 8 is not cut but pushes
        // its summary out of line.
        list += QStringLiteral("  %1  %2\n")
                    .arg(QLatin1String(command.Name), -8)
                    .arg(QLatin1String(command.Summary));
    }
    return list;
}

// Shown by the general --help only. The log names in it carry the rate and the range code, which
// is why the convert and check lines need no --range.
const char* const Examples = R"(
Examples:
  scrivane-cli boards
  scrivane-cli record --format raw --seconds 60 --folder logs
  scrivane-cli convert --buffer-size 30720 "20261215_211003 62500 Hz @ 1 Raw.bin"
  scrivane-cli check --buffer-size 30720 "20261215_211003 62500 Hz @ 1 Raw.bin"
)";

int RunCommand(const TCommand& command, const QStringList& arguments,
               const TCommandActions& actions) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QLatin1String(command.Description));
    const QCommandLineOption help = parser.addHelpOption();
    parser.addPositionalArgument(QLatin1String(command.Name), QStringLiteral("This command."),
                                 QLatin1String(command.Name));
    if (*command.Arguments != '\0') {
        parser.addPositionalArgument(QLatin1String(command.Arguments),
                                     QStringLiteral("The raw log to read."),
                                     QLatin1String(command.Arguments));
    }
    command.AddOptions(parser);
    if (!parser.parse(arguments)) {
        throw TCliError(ExitBadInput, parser.errorText().toStdString());
    }
    if (parser.isSet(help)) {
        Print(parser.helpText() + QLatin1String(ExitStatusText));
        return ExitDone;
    }
    const qsizetype given = parser.positionalArguments().size() - 1;
    if (given != command.PositionalCount) {
        throw TCliError(ExitBadInput, command.PositionalCount == 0
                                          ? std::string("takes no argument")
                                          : "give one " + std::string(command.Arguments) +
                                                (given == 0 ? "" : ", and only one"));
    }
    return command.Run(parser, actions);
}

} // namespace

QStringList CommandLineArguments(int argc, char** argv) {
#ifdef _WIN32
    static_cast<void>(argc), static_cast<void>(argv);
    return QCoreApplication::arguments();
#else
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << logread::QStringOfNative(argv[i]);
    }
    return arguments;
#endif
}

TCommandActions DefaultCommandActions() {
    TCommandActions actions;
    actions.ListBoards = [] { return ListBoards(stdout, stderr); };
    actions.Record = [](const TRecordOptions& options) {
        return RecordLog(options, stdout, stderr);
    };
    actions.Convert = ConvertLog;
    actions.Check = CheckLog;
    return actions;
}

int RunCommandLine(const QStringList& arguments, const TCommandActions& actions) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The A/D logger's command-line companion: lists the boards, records a run "
                       "without a window, converts raw logs to the logger's text formats and "
                       "checks them.\n\nCommands:\n") +
        CommandList() +
        QStringLiteral("\n\"scrivane-cli <command> --help\" describes a command and its options."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("The command to run, then its arguments."),
                                 QStringLiteral("<command> [options]"));
    // Everything after the command is the command's.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    if (!parser.parse(arguments)) {
        PrintError("", parser.errorText().toStdString());
        return ExitBadInput;
    }
    if (parser.isSet(version)) {
        Print(std::string(ProgramName) + " " + DaqToolsVersion + "\n");
        return ExitDone;
    }
    if (parser.isSet(help)) {
        Print(parser.helpText() + QLatin1String(ExitStatusText) + QLatin1String(Examples));
        return ExitDone;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        PrintError("", "give a command: boards, record, convert or check (--help tells more)");
        return ExitBadInput;
    }
    const TCommand* command = FindCommand(positional.first());
    if (command == nullptr) {
        PrintError("", "unknown command '" + positional.first().toStdString() +
                           "': give boards, record, convert or check (--help tells more)");
        return ExitBadInput;
    }
    try {
        return RunCommand(*command, QStringList{arguments.first()} + positional, actions);
    } catch (const TCliError& error) {
        PrintError(command->Name, error.what());
        return error.Code();
    } catch (const std::bad_alloc&) {
        PrintError(command->Name, "not enough memory");
        return ExitFailure;
    } catch (const std::exception& error) {
        PrintError(command->Name, error.what());
        return ExitFailure;
    }
}
