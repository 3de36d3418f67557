#include "RawLog.h"

#include "CliErrors.h"
#include "run/RunControl.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <array>

namespace {

constexpr std::array<const char*, 8> RangeNames = {"±12V",   "±5V",     "±2.5V",    "±1.25V",
                                                   "±.625V", "±.3125V", "reserved", "±10V"};

constexpr std::size_t ChunkTarget = 1 << 20;

} // namespace

std::string RangeName(std::uint32_t rangeCode) {
    return rangeCode < RangeNames.size() ? RangeNames[rangeCode] : "none";
}

std::string RangeList() {
    std::string list;
    for (std::uint32_t code = 0; code < RangeNames.size(); ++code) {
        list += (code == 0 ? "" : ", ") + std::to_string(code) + " " + RangeNames[code];
    }
    return list;
}

std::uint32_t ParseRangeCode(const QString& text) {
    bool ok = false;
    const uint code = text.trimmed().toUInt(&ok, 10);
    if (!ok || code >= RangeNames.size()) {
        throw TCliError(ExitBadInput, "unknown range '" + text.toStdString() +
                                          "': give a range code (" + RangeList() + ")");
    }
    return code;
}

std::optional<std::uint32_t> RangeCodeFromLogName(const QString& path) {
    static const QRegularExpression pattern(QStringLiteral(" @ ([0-7])D? Raw\\.bin$"));
    const QRegularExpressionMatch match = pattern.match(QFileInfo(path).fileName());
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return match.captured(1).toUInt();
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

TRawLogReader::TRawLogReader(const QString& path) : FPath(path), FFile(path) {
    const QFileInfo info(path);
    if (!info.exists()) {
        throw TCliError(ExitBadInput, "cannot read " + Quoted(path) + ": no such file");
    }
    if (info.isDir()) {
        throw TCliError(ExitBadInput, "cannot read " + Quoted(path) + ": it is a folder");
    }
    if (!FFile.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        throw TCliError(ExitBadInput,
                        "cannot read " + Quoted(path) + ": " + FFile.errorString().toStdString());
    }
    FSize = static_cast<std::uint64_t>(FFile.size());
    if (FSize == 0) {
        throw TCliError(ExitBadInput, Quoted(path) + " is empty: it holds no sample word");
    }
}

void TRawLogReader::Read(std::vector<unsigned char>& chunk, std::size_t bytes) {
    chunk.resize(bytes);
    std::size_t done = 0;
    while (done < bytes) {
        const qint64 got = FFile.read(reinterpret_cast<char*>(chunk.data() + done),
                                      static_cast<qint64>(bytes - done));
        if (got < 0) {
            throw TCliError(ExitFailure, "reading " + Quoted(FPath) +
                                             " failed: " + FFile.errorString().toStdString());
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    chunk.resize(done);
}

std::size_t ChunkBytes(std::uint32_t bufferSize) {
    const std::size_t buffers = ChunkTarget / bufferSize;
    return (buffers == 0 ? 1 : buffers) * bufferSize;
}

std::string Quoted(const QString& path) {
    return "'" + path.toStdString() + "'";
}
