#include "Convert.h"

#include "CliErrors.h"
#include "RawLog.h"
#include "formats/LogFormats.h"

#include "platform/positionalfile.h"
#include "platform/sysutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Without a buffer size (formats that do not need one) the log is read in
// pieces of this many bytes, a multiple of 8 as every buffer is, so the
// words keep their places (even or odd) within a piece.
constexpr std::size_t PlainChunk = 1 << 20;

// How far the disk may lag behind the converter: the output written longer
// ago than this is waited for, so the disk works while the converter does and
// the unwritten output stays bounded.
constexpr std::uint64_t WriteBehind = 32 << 20;

struct TFormatName {
    const char* Name;
    std::uint8_t Format;
};
constexpr TFormatName FormatNames[] = {
    {"raw", lfRaw}, {"all", lfAllCSV}, {"single", lfSingleCSV}, {"clearall", lfClearAll}};

std::optional<std::uint8_t> FormatOfName(const QString& name) {
    for (const TFormatName& entry : FormatNames) {
        if (name.compare(QLatin1String(entry.Name), Qt::CaseInsensitive) == 0) {
            return entry.Format;
        }
    }
    return std::nullopt;
}

QString ResolveOutput(const TConvertSettings& settings) {
    const QString name = DefaultOutputName(settings.Input, settings.Format);
    if (settings.Output.isEmpty()) {
        return QFileInfo(settings.Input).dir().filePath(name);
    }
    if (QFileInfo(settings.Output).isDir()) {
        return QDir(settings.Output).filePath(name);
    }
    return settings.Output;
}

// The output, written to a temporary file beside it and renamed into place
// once whole, so that a failed conversion leaves nothing behind and never
// touches the file it would replace.
class TOutputFile {
public:
    explicit TOutputFile(const QString& path)
        : FPath(path), FTemporary(logread::NativePath(path) + ".tmp-" +
                                  std::to_string(QRandomGenerator::global()->generate64())) {
        try {
            // Renamed over a device or a FIFO, the output would replace it.
            const rtl::TFileStatus target = rtl::FileStatus(logread::NativePath(path));
            if (target.Exists && !target.IsRegular) {
                throw TCliError(ExitBadInput,
                                "cannot create " + Quoted(path) + ": it is not a regular file");
            }
            FFile = std::make_unique<rtl::TPositionalFile>(FTemporary,
                                                           rtl::TPositionalFile::CreateReadWrite);
        } catch (const rtl::EStreamError& error) {
            throw TCliError(ExitBadInput, "cannot create " + Quoted(path) + ": " + Reason(error));
        }
    }
    ~TOutputFile() {
        if (FFile) {
            FFile.reset();
            rtl::RemoveFile(FTemporary);
        }
    }
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    void Write(const std::string& bytes) {
        try {
            FFile->WriteAt(FBytes, bytes.data(), bytes.size());
            FFile->StartWriteBack(FBytes, bytes.size());
            FBytes += bytes.size();
            if (FBytes > FWritten + 2 * WriteBehind) {
                FFile->WaitWriteBack(FWritten, WriteBehind);
                FWritten += WriteBehind;
            }
        } catch (const rtl::EStreamError& error) {
            Fail(error);
        }
    }
    void Commit() {
        try {
            FFile->Flush();
            FFile.reset();
            rtl::RenameOver(FTemporary, logread::NativePath(FPath));
        } catch (const rtl::EStreamError& error) {
            FFile.reset();
            rtl::RemoveFile(FTemporary);
            Fail(error);
        }
    }
    std::uint64_t Bytes() const { return FBytes; }

private:
    // The system's reason, as it says it ("No space left on device.").
    static std::string Reason(const rtl::EStreamError& error) {
        return error.Reason().empty() ? error.what() : error.Reason();
    }
    [[noreturn]] void Fail(const rtl::EStreamError& error) {
        throw TCliError(ExitFailure, "writing " + Quoted(FPath) + " failed: " + Reason(error) +
                                         " Nothing was written.");
    }
    QString FPath;
    std::string FTemporary;
    std::unique_ptr<rtl::TPositionalFile> FFile;
    std::uint64_t FBytes = 0;
    std::uint64_t FWritten = 0; // on the disk up to here
};

} // namespace

std::uint8_t ParseTextFormat(const QString& name) {
    const std::optional<std::uint8_t> format = FormatOfName(name);
    if (!format || !IsTextFormat(*format)) {
        throw TCliError(ExitBadInput, "unknown format '" + name.toStdString() + "': give " +
                                          TextFormatNames().toStdString());
    }
    return *format;
}

QString TextFormatNames() {
    return QStringLiteral("all (all-channel CSV), single (single CSV) or clearall (Clear All)");
}

std::uint8_t ParseLogFormat(const QString& name) {
    const std::optional<std::uint8_t> format = FormatOfName(name);
    if (!format) {
        throw TCliError(ExitBadInput, "unknown format '" + name.toStdString() + "': give " +
                                          LogFormatNames().toStdString());
    }
    return *format;
}

QString LogFormatNames() {
    return QStringLiteral("raw, ") + TextFormatNames();
}

QString DefaultOutputName(const QString& input, std::uint8_t format) {
    QString name = QFileInfo(input).fileName();
    const QString rawEnding = QString::fromStdString(LogFileEnding(lfRaw));
    if (name.endsWith(rawEnding)) {
        name.chop(rawEnding.size());
    } else if (name.endsWith(QStringLiteral(".bin"))) {
        name.chop(4);
    }
    return name + QString::fromStdString(LogFileEnding(format));
}

TConvertResult ConvertLog(const TConvertSettings& settings, const TProgressCallback& progress) {
    if (!IsTextFormat(settings.Format)) {
        throw TCliError(ExitBadInput, "unknown format: give " + TextFormatNames().toStdString());
    }
    TRawLogReader input(settings.Input);

    std::uint32_t rangeCode = 0; // not used by the formats without volts
    if (settings.RangeCode) {
        rangeCode = *settings.RangeCode;
    } else if (const auto fromName = RangeCodeFromLogName(settings.Input)) {
        rangeCode = *fromName;
    } else if (settings.Format == lfAllCSV) {
        throw TCliError(ExitBadInput,
                        "the name of " + Quoted(settings.Input) +
                            " does not give the input range (\"... @ 1 Raw.bin\"): give --range");
    }
    if (settings.Format == lfAllCSV && !settings.BufferSize) {
        throw TCliError(ExitBadInput,
                        "the all-channel CSV needs the run's DMA buffer size, as its rows end at a "
                        "buffer's end: give --buffer-size");
    }

    TConvertResult result;
    result.OutputPath = ResolveOutput(settings);
    if (QFileInfo::exists(result.OutputPath) && !settings.Force) {
        throw TCliError(ExitBadInput, Quoted(result.OutputPath) +
                                          " exists: give --force to replace it, or --output");
    }
    TOutputFile output(result.OutputPath);

    TLogConverter converter(settings.Format, rangeCode, rtl::FormatSettings.DecimalSeparator);
    std::string text = LogHeaderLine(settings.Format);
    const std::size_t buffer = settings.BufferSize ? *settings.BufferSize : PlainChunk;
    const std::size_t chunkBytes =
        settings.BufferSize ? ChunkBytes(*settings.BufferSize) : PlainChunk;
    std::vector<unsigned char> chunk;
    std::uint64_t done = 0;
    for (;;) {
        input.Read(chunk, chunkBytes);
        if (chunk.empty()) {
            break;
        }
        const std::size_t wordBytes = chunk.size() & ~std::size_t{3};
        for (std::size_t at = 0; at < wordBytes; at += buffer) {
            const std::size_t bytes = std::min(buffer, wordBytes - at);
            converter.ConvertBuffer(chunk.data() + at, bytes, text);
            if (settings.BufferSize) {
                if (bytes == buffer) {
                    ++result.WholeBuffers;
                } else {
                    result.PartialBufferBytes = bytes;
                }
            }
        }
        result.Words += wordBytes / 4;
        result.PartialWordBytes = static_cast<std::uint32_t>(chunk.size() - wordBytes);
        output.Write(text);
        text.clear();
        done += chunk.size();
        if (progress) {
            progress(done, input.Size());
        }
    }
    output.Commit();
    result.OutputBytes = output.Bytes();
    return result;
}
