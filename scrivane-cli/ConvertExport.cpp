// convert to the formats of analysis tools: HDF5, NumPy and sigrok files
// of a raw log's scans (the log library's scan reader, lib/export's
// writers).
#include "Convert.h"

#include "CliErrors.h"
#include "RawLog.h"
#include "logread/LogRead.h"
#include "logread/ScanReader.h"

#include <QFileInfo>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

struct TExportName {
    const char* Name;
    TExportFormat Format;
    const char* Description;
};
// The one list behind parsing, messages and help. Its order is the order in the help text, and a
// format without an entry can be neither chosen nor named.
constexpr TExportName ExportNames[] = {{"hdf5", TExportFormat::Hdf5, "HDF5"},
                                       {"npy", TExportFormat::Npy, "NumPy array"},
                                       {"npz", TExportFormat::Npz, "NumPy archive"},
                                       {"sr", TExportFormat::Sigrok, "sigrok session"}};

const char* ExportName(TExportFormat format) {
    for (const TExportName& entry : ExportNames) {
        if (entry.Format == format) {
            return entry.Name;
        }
    }
    // Reached only for a format that has no entry in ExportNames.
    return "";
}

} // namespace

namespace {

// Rows of a source, with the progress of every pass a writer makes over
// them, in bytes of the log.
class TProgressRows final : public TScanSource {
public:
    TProgressRows(TScanSource& rows, std::uint64_t logBytes, unsigned passes,
                  const TProgressCallback& progress)
        : FRows(rows), FBytesPerRow(static_cast<double>(logBytes) /
                                    static_cast<double>(std::max<std::uint64_t>(1, rows.Rows()))),
          FTotal(logBytes * passes), FProgress(progress) {}
    bool Next(TScanBlock& block) override {
        const bool more = FRows.Next(block);
        FRowsGiven += block.Rows();
        if (FProgress) {
            const auto done =
                static_cast<std::uint64_t>(static_cast<double>(FRowsGiven) * FBytesPerRow);
            FProgress(std::min(done, FTotal), FTotal);
        }
        return more;
    }
    void Rewind() override { FRows.Rewind(); }
    std::uint64_t Rows() override { return FRows.Rows(); }

private:
    TScanSource& FRows;
    double FBytesPerRow;
    std::uint64_t FTotal;
    const TProgressCallback& FProgress;
    std::uint64_t FRowsGiven = 0;
};

} // namespace

TConvertResult ExportLog(const TConvertSettings& settings, const TProgressCallback& progress) {
    const TExportFormat format = *settings.Export;
    const std::string name = ExportName(format);
    if (const auto reason = ExportUnavailable(format)) {
        throw TCliError(ExitBadInput, "cannot write " + name + " files: " + *reason);
    }
    if (settings.Compress && format != TExportFormat::Hdf5) {
        throw TCliError(ExitBadInput, "--compress is for the hdf5 format");
    }
    if ((settings.Volts || settings.Counts) && format == TExportFormat::Sigrok) {
        throw TCliError(ExitBadInput, std::string(settings.Volts ? "--volts" : "--counts") +
                                          " is for the hdf5, npy and npz formats (sr holds "
                                          "volts)");
    }
    // Each block of rows read is a step of the work, after which it may be
    // stopped.
    const TProgressCallback step = [&settings, &progress](std::uint64_t done, std::uint64_t total) {
        if (settings.StopCheck) {
            settings.StopCheck();
        }
        if (progress) {
            progress(done, total);
        }
    };
    // Looked at first: a missing or unreadable log is what the user hears of.
    const TRawLogReader input(settings.Input);
    const logread::TLogName logName = logread::ParseLogName(settings.Input);
    const auto rangeCode = settings.RangeCode ? settings.RangeCode : logName.RangeCode;
    if (!rangeCode) {
        throw TCliError(ExitBadInput,
                        "the name of " + Quoted(settings.Input) +
                            " does not give the input range (\"... @ 1 Raw.bin\"): give --range");
    }
    const auto rate = settings.Rate ? settings.Rate : logName.Rate;
    if (!rate) {
        throw TCliError(ExitBadInput, "the name of " + Quoted(settings.Input) +
                                          " does not give the rate (\"... 62500 Hz @ ...\"): give "
                                          "--rate");
    }
    if (!settings.BufferSize) {
        throw TCliError(ExitBadInput, "the " + name +
                                          " format needs the run's DMA buffer size, to tell short "
                                          "transfers and buffers of zeros from samples: give "
                                          "--buffer-size");
    }
    logread::TLogSettings logSettings;
    logSettings.BufferSize = *settings.BufferSize;
    logSettings.Channels = settings.Channels.value_or(0);
    // The log read as one without lost words; where its words show some, it
    // is read again, the lanes set right (a pass over it first).
    const auto readerOf = [&](logread::TLostWords lostWords) {
        try {
            return std::make_unique<logread::TScanReader>(settings.Input, logSettings, lostWords);
        } catch (const logread::TLogError& error) {
            RaiseLogError(error);
        }
    };
    std::unique_ptr<logread::TScanReader> reader = readerOf(logread::TLostWords::AssumeNone);

    TConvertResult result;
    result.OutputPath = ResolveOutputPath(settings, DefaultExportName(settings.Input, format));
    CheckOutputPath(settings, result.OutputPath);

    TExportMetadata metadata =
        MakeExportMetadata(*rate, *rangeCode, logread::RangeName(*rangeCode), reader->ChannelIds(),
                           QFileInfo(settings.Input).fileName().toStdString());
    if (logName.Started) {
        metadata.StartTime = logread::IsoTime(*logName.Started);
    }
    TExportOptions options;
    options.Compress = settings.Compress;
    options.Volts = settings.Volts;
    options.Counts = settings.Counts;
    options.Replace = settings.Force;
    options.BeforeCommit = settings.StopCheck;
    options.ReadAhead = true; // a whole log, from a file
    std::unique_ptr<logread::TLogScanSource> rows;
    for (;;) {
        rows = std::make_unique<logread::TLogScanSource>(*reader, 0, reader->Scans());
        TProgressRows source(*rows, 4 * reader->Words(), ExportPasses(format), step);
        try {
            ExportScans(format, logread::NativePath(result.OutputPath), metadata, options, source);
            break;
        } catch (const logread::TLostWordsFound&) {
            rows.reset();
            reader = readerOf(logread::TLostWords::Find);
        } catch (const EExportError& error) {
            throw TCliError(error.BadTarget() ? ExitBadInput : ExitFailure, error.what());
        } catch (const logread::TLogError& error) {
            RaiseLogError(error);
        }
    }
    const logread::TTail& tail = reader->Tail();
    result.Rows = reader->Scans();
    result.Words = reader->Words();
    result.WholeBuffers = tail.WholeBytes / *settings.BufferSize;
    result.PartialBufferBytes = tail.PartialBufferWords * 4;
    result.PartialWordBytes = tail.CutBytes;
    result.OtherChannelSamples = rows->OtherChannelSamples();
    result.OutputBytes = PathStatus(result.OutputPath).Size;
    return result;
}

// Ignores case and, unlike ParseTextFormat, leaves an unknown name to the caller instead of
// raising.
std::optional<TExportFormat> ParseExportFormat(const QString& name) {
    for (const TExportName& entry : ExportNames) {
        if (name.compare(QLatin1String(entry.Name), Qt::CaseInsensitive) == 0) {
            return entry.Format;
        }
    }
    return std::nullopt;
}

QString ExportFormatNames() {
    QString names;
    for (std::size_t i = 0; i < std::size(ExportNames); ++i) {
        const TExportName& entry = ExportNames[i];
        names += QLatin1String(i == 0 ? "" : i + 1 == std::size(ExportNames) ? " or " : ", ");
        names += QStringLiteral("%1 (%2").arg(QLatin1String(entry.Name),
                                              QLatin1String(entry.Description));
        if (const auto reason = ExportUnavailable(entry.Format)) {
            names += QStringLiteral("; not in this build: ") + QString::fromStdString(*reason);
        }
        names += QLatin1Char(')');
    }
    return names;
}

// Goes through DefaultOutputName so that text files and exports of one log share the same stem.
QString DefaultExportName(const QString& input, TExportFormat format) {
    // The name without its format's ending (lfNone has none).
    return DefaultOutputName(input, lfNone) + QLatin1String(ExportFileEnding(format));
}
