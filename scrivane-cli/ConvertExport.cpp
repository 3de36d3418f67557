// convert to the formats of analysis tools: HDF5, NumPy and sigrok files
// of a raw log's rows (lib/export).
#include "Convert.h"

#include "CliErrors.h"
#include "RawLog.h"
#include "export/ScanAssembler.h"
#include "formats/LogFormats.h"

#include <QDir>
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
    return "";
}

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
    const std::unique_ptr<TRawLogBytes> bytes =
        OpenLogBytes(settings.Input, ExportPasses(format), progress);

    const auto rangeCode =
        settings.RangeCode ? settings.RangeCode : RangeCodeFromLogName(settings.Input);
    if (!rangeCode) {
        throw TCliError(ExitBadInput,
                        "the name of " + Quoted(settings.Input) +
                            " does not give the input range (\"... @ 1 Raw.bin\"): give --range");
    }
    const auto rate = settings.Rate
                          ? settings.Rate
                          : RateFromLogName(QFileInfo(settings.Input).fileName().toStdString());
    if (!rate) {
        throw TCliError(ExitBadInput, "the name of " + Quoted(settings.Input) +
                                          " does not give the rate (\"... 62500 Hz @ ...\"): give "
                                          "--rate");
    }
    if (!settings.BufferSize) {
        throw TCliError(ExitBadInput, "the " + name +
                                          " format needs the run's DMA buffer size, as its rows "
                                          "end at a buffer's end: give --buffer-size");
    }
    std::uint32_t channels = settings.Channels.value_or(0);
    if (channels == 0) {
        std::vector<unsigned char> first(*settings.BufferSize);
        const std::size_t got = bytes->Read(first.data(), first.size());
        bytes->Rewind();
        channels = ChannelCountFromWords(first.data(), got / 4);
    }

    TConvertResult result;
    result.OutputPath =
        settings.Output.isEmpty()
            ? QFileInfo(settings.Input).dir().filePath(DefaultExportName(settings.Input, format))
        : QFileInfo(settings.Output).isDir()
            ? QDir(settings.Output).filePath(DefaultExportName(settings.Input, format))
            : settings.Output;
    if (QFileInfo::exists(result.OutputPath) && !settings.Force) {
        throw TCliError(ExitBadInput, Quoted(result.OutputPath) +
                                          " exists: give --force to replace it, or --output");
    }

    const TExportMetadata metadata =
        MakeExportMetadata(*rate, *rangeCode, RangeName(*rangeCode), LogChannelOrder(channels),
                           QFileInfo(settings.Input).fileName().toStdString());
    TExportOptions options;
    options.Compress = settings.Compress;
    options.Volts = settings.Volts;
    options.Counts = settings.Counts;
    options.Replace = settings.Force;
    TRawScanSource source(*bytes, *settings.BufferSize, channels);
    try {
        ExportScans(format, result.OutputPath.toStdString(), metadata, options, source);
    } catch (const EExportError& error) {
        throw TCliError(error.BadTarget() ? ExitBadInput : ExitFailure, error.what());
    }
    result.Rows = source.RowsGiven();
    result.Words = source.Words();
    result.WholeBuffers = source.WholeBuffers();
    result.PartialBufferBytes = source.PartialBufferBytes();
    result.PartialWordBytes = source.PartialWordBytes();
    result.OtherChannelSamples = source.OtherChannelSamples();
    result.OutputBytes = static_cast<std::uint64_t>(QFileInfo(result.OutputPath).size());
    return result;
}

std::optional<TExportFormat> ParseExportFormat(const QString& name) {
    for (const TExportName& entry : ExportNames) {
        if (name.compare(QLatin1String(entry.Name), Qt::CaseInsensitive) == 0) {
            return entry.Format;
        }
    }
    return std::nullopt;
}

QString ConvertFormatNames() {
    QString names = TextFormatNames() + QStringLiteral(", or for analysis tools ");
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

QString DefaultExportName(const QString& input, TExportFormat format) {
    // The name without its format's ending (lfNone has none).
    return DefaultOutputName(input, lfNone) + QLatin1String(ExportFileEnding(format));
}
