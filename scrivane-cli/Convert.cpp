#include "Convert.h"

#include "CliErrors.h"
#include "RawLog.h"
#include "formats/LogFormats.h"

#include "platform/filestream.h"
#include "platform/positionalfile.h"
#include "platform/sysutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

struct TFormatName {
    const char* Name;
    std::uint8_t Format;
};
// "raw" is listed for ParseLogFormat; ParseTextFormat finds it here too and then refuses it with
// IsTextFormat.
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

// The output, written to a temporary file beside it and renamed into place
// once whole, so that a failed or interrupted conversion leaves nothing
// behind and never touches the file it would replace.
class TOutputFile {
public:
    TOutputFile(const QString& path, bool replace) : FPath(path), FReplace(replace) {
        const std::string native = logread::NativePath(path);
        try {
            FFile = std::make_unique<rtl::TSaveFile>(native);
        } catch (const rtl::EStreamError& error) {
            throw TCliError(ExitBadInput, "cannot create " + Quoted(path) + ": " + Reason(error));
        }
    }

    void Write(const std::string& bytes) {
        try {
            FFile->Write(bytes.data(), bytes.size());
        } catch (const rtl::EStreamError& error) {
            Fail(error);
        }
    }
    // beforeRename: see TSaveFile::Commit.
    void Commit(const std::function<void()>& beforeRename) {
        try {
            FFile->Commit(FReplace, beforeRename);
        } catch (const rtl::EFCreateError& error) {
            if (error.Code() != ERROR_FILE_EXISTS) {
                Fail(error);
            }
            // Made meanwhile by someone else: theirs is kept.
            throw TCliError(ExitBadInput,
                            Quoted(FPath) + " exists: give --force to replace it, or --output");
        } catch (const rtl::EStreamError& error) {
            Fail(error);
        }
    }
    std::uint64_t Bytes() const { return FFile->Size(); }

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
    bool FReplace;
    std::unique_ptr<rtl::TSaveFile> FFile;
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

QString ConvertFormatNames() {
    return TextFormatNames() + QStringLiteral(", or for analysis tools ") + ExportFormatNames();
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

TConvertResult ConvertLog(const TConvertSettings& settings, const TProgressCallback& progress) {
    if (settings.Export) {
        return ExportLog(settings, progress);
    }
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
    result.OutputPath =
        ResolveOutputPath(settings, DefaultOutputName(settings.Input, settings.Format));
    CheckOutputPath(settings, result.OutputPath);
    TOutputFile output(result.OutputPath, settings.Force);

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
        if (settings.StopCheck) {
            settings.StopCheck();
        }
        if (progress) {
            progress(done, input.Size());
        }
    }
    output.Commit(settings.StopCheck);
    result.OutputBytes = output.Bytes();
    return result;
}
