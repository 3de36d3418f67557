#include "RawLog.h"

#include "CliErrors.h"
#include "formats/LogFormats.h"

namespace {

constexpr std::size_t ChunkTarget = 1 << 20;

} // namespace

std::string RangeName(std::uint32_t rangeCode) {
    return logread::RangeName(rangeCode);
}

std::string RangeList() {
    return logread::RangeList();
}

std::uint32_t ParseRangeCode(const QString& text) {
    bool ok = false;
    const uint code = text.trimmed().toUInt(&ok, 10);
    if (!ok || code >= logread::RangeCodeCount) {
        throw TCliError(ExitBadInput, "unknown range '" + text.toStdString() +
                                          "': give a range code (" + RangeList() + ")");
    }
    return code;
}

std::optional<std::uint32_t> RangeCodeFromLogName(const QString& path) {
    // A byte of the name that is not UTF-8 is held in the path as a lone
    // surrogate (logread::QStringOfNative), which a regular expression does
    // not match at all; it is text to skip here.
    return logread::ParseLogName(QString::fromUtf8(path.toUtf8())).RangeCode;
}

std::uint32_t ParseBufferSize(const QString& text) {
    bool ok = false;
    const QString trimmed = text.trimmed();
    const qulonglong size = trimmed.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive)
                                ? trimmed.mid(2).toULongLong(&ok, 16)
                                : trimmed.toULongLong(&ok, 10);
    if (!ok || size == 0 || size % 8 != 0 || size < MinDMADataSize || size > MaxDMADataSize) {
        throw TCliError(ExitBadInput,
                        "--buffer-size '" + text.toStdString() +
                            "' is not a run's DMA buffer size: give the bytes of one buffer, a "
                            "multiple of 8 from " +
                            std::to_string(MinDMADataSize) + " to " +
                            std::to_string(MaxDMADataSize) +
                            " (the logger's memo shows it as \"DMADataSize = \" in hexadecimal)");
    }
    return static_cast<std::uint32_t>(size);
}

void RaiseLogError(const logread::TLogError& error) {
    throw TCliError(error.Kind() == logread::TLogError::BadInput ? ExitBadInput : ExitFailure,
                    error.what());
}

TRawLogReader::TRawLogReader(const QString& path) : FPath(path) {
    try {
        FFile = std::make_unique<logread::TLogFile>(path);
    } catch (const logread::TLogError& error) {
        RaiseLogError(error);
    }
    FSize = FFile->OpenedSize();
}

void TRawLogReader::Read(std::vector<unsigned char>& chunk, std::size_t bytes) {
    chunk.resize(bytes);
    try {
        chunk.resize(FFile->ReadAt(FOffset, chunk.data(), bytes));
    } catch (const logread::TLogError& error) {
        RaiseLogError(error);
    }
    FOffset += chunk.size();
}

std::size_t ChunkBytes(std::uint32_t bufferSize) {
    const std::size_t buffers = ChunkTarget / bufferSize;
    return (buffers == 0 ? 1 : buffers) * bufferSize;
}
