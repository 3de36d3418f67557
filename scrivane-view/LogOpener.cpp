#include "LogOpener.h"

#include "MemorySource.h"

#include "scrivane/formats/LogFormats.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <vector>

namespace logview {

namespace {

constexpr int MaxConverterChannels = 8;

QString Quoted(const QString& path) {
    return QStringLiteral("'") + path + QStringLiteral("'");
}

std::uint32_t LoadWord(const char* bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
}

// The channels per converter of a run, from the first words of its log:
// converter A's channels (the words at even places) count up from 0 and go
// back to 0 after the last; without such a step within the first eight, all
// eight are in use.
int ConverterChannels(const QByteArray& bytes) {
    int previous = -1;
    int seen = 0;
    const auto words = static_cast<std::size_t>(bytes.size() / 4);
    for (std::size_t i = 0; i < words && seen < MaxConverterChannels; i += 2) {
        const std::uint32_t word = LoadWord(bytes.constData() + 4 * i);
        if (IsInvalidWord(word)) {
            continue;
        }
        const auto channel = static_cast<int>(ConverterChannel(word));
        if (previous >= 0 && channel <= previous) {
            return previous + 1;
        }
        previous = channel;
        ++seen;
    }
    return seen >= MaxConverterChannels || previous < 0 ? MaxConverterChannels : previous + 1;
}

// A raw log held in memory: scan k is words k * lanes to (k + 1) * lanes - 1,
// word j of a scan the channel of lane j (converter A's channel j / 2 at even
// j, converter B's at odd j).
class TRawLogSource : public TMemorySource {
public:
    TRawLogSource(const QString& path, double rate, std::uint32_t rangeCode, int lanes)
        : TMemorySource(QFileInfo(path).fileName(), rate, rangeCode, ChannelNumbers(lanes)),
          FPath(path) {}

    static std::vector<int> ChannelNumbers(int lanes) {
        std::vector<int> numbers;
        for (int lane = 0; lane < lanes; ++lane) {
            numbers.push_back(lane / 2 + (lane % 2 == 0 ? 0 : 8));
        }
        return numbers;
    }

    // Reads what the file holds past the scans held; cut back, from the cut.
    // Returns the reason when the file can no longer be read.
    QString ReadOn() {
        QFile file(FPath);
        if (!file.open(QIODevice::ReadOnly)) {
            return QStringLiteral("%1 can no longer be read: %2.")
                .arg(Quoted(FPath), file.errorString());
        }
        const qint64 size = file.size();
        if (size > MaxHeldLogBytes) {
            return QStringLiteral("%1 has grown past %2 MiB, more than this viewer holds.")
                .arg(Quoted(FPath))
                .arg(MaxHeldLogBytes >> 20);
        }
        const qint64 scanBytes = 4 * static_cast<qint64>(Lanes());
        if (size < FReadBytes) {
            Truncate(size / scanBytes);
            FReadBytes = HeldScans() * scanBytes;
            FTail = false;
        }
        const qint64 whole = size / scanBytes * scanBytes;
        const bool tail = size != whole;
        if (whole == FReadBytes && tail == FTail) {
            return {};
        }
        if (!file.seek(FReadBytes)) {
            return QStringLiteral("%1 can no longer be read: %2.")
                .arg(Quoted(FPath), file.errorString());
        }
        const QByteArray bytes = file.read(whole - FReadBytes);
        if (bytes.size() != whole - FReadBytes) {
            return QStringLiteral("%1 can no longer be read: %2.")
                .arg(Quoted(FPath), file.errorString());
        }
        // The partial tail is marked on the last whole scan; it moves on as
        // the log grows.
        if (FTail && HeldScans() > 0) {
            Unmark(HeldScans() - 1, mkPartialTail);
        }
        Decode(bytes, tail);
        FReadBytes = whole;
        FTail = tail;
        return {};
    }

    TRefresh Refresh() override {
        if (!FLost.isEmpty()) {
            return TRefresh::Lost;
        }
        FLost = ReadOn();
        if (!FLost.isEmpty()) {
            Lose(FLost);
        }
        return TMemorySource::Refresh();
    }

private:
    void Decode(const QByteArray& bytes, bool tail) {
        const int lanes = Lanes();
        const auto scans = static_cast<std::size_t>(bytes.size() / (4 * lanes));
        std::vector<TSample> samples(scans * static_cast<std::size_t>(lanes));
        std::vector<TMarks> marks(scans, 0);
        for (std::size_t scan = 0; scan < scans; ++scan) {
            for (int lane = 0; lane < lanes; ++lane) {
                const std::size_t index =
                    scan * static_cast<std::size_t>(lanes) + static_cast<std::size_t>(lane);
                const std::uint32_t word = LoadWord(bytes.constData() + 4 * index);
                if (IsInvalidWord(word)) {
                    marks[scan] |= mkInvalid;
                    continue;
                }
                if (ConverterChannel(word) != static_cast<std::uint32_t>(lane / 2)) {
                    marks[scan] |= mkBreak;
                    continue;
                }
                samples[index] = TSample{CountsOf(word), true};
            }
        }
        if (tail && scans > 0) {
            marks.back() |= mkPartialTail;
        }
        Append(samples, marks);
    }

    QString FPath;
    qint64 FReadBytes = 0; // bytes of the whole scans held
    bool FTail = false;    // the file ended inside a scan at the last read
    QString FLost;
};

} // namespace

TOpenedLog OpenLog(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) {
        return {nullptr, QStringLiteral("%1 does not exist.").arg(Quoted(path))};
    }
    if (info.isDir()) {
        return {nullptr, QStringLiteral("%1 is a folder, not a log.").arg(Quoted(path))};
    }
    if (!info.isFile()) {
        return {nullptr, QStringLiteral("%1 is not a file.").arg(Quoted(path))};
    }
    // As the logger names its raw logs: "20261216_030502 62500 Hz @ 1 Raw.bin".
    static const QRegularExpression name(
        QStringLiteral("^\\d{8}_\\d{6}(-\\d+)? (\\d+(?:[.,]\\d+)?) Hz @ ([0-7])D? Raw\\.bin$"));
    const QRegularExpressionMatch match = name.match(info.fileName());
    if (!match.hasMatch()) {
        return {nullptr, QStringLiteral("%1 is not named as the logger names a raw log "
                                        "(\"20261216_030502 62500 Hz @ 1 Raw.bin\").")
                             .arg(Quoted(path))};
    }
    const double rate =
        QString(match.captured(2)).replace(QLatin1Char(','), QLatin1Char('.')).toDouble();
    if (!(rate > 0)) {
        return {nullptr, QStringLiteral("%1: a rate of 0 Hz.").arg(Quoted(path))};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {nullptr,
                QStringLiteral("%1 cannot be read: %2.").arg(Quoted(path), file.errorString())};
    }
    if (file.size() == 0) {
        return {nullptr, QStringLiteral("%1 is empty.").arg(Quoted(path))};
    }
    if (file.size() > MaxHeldLogBytes) {
        return {nullptr, QStringLiteral("%1 is larger than %2 MiB, more than this viewer holds.")
                             .arg(Quoted(path))
                             .arg(MaxHeldLogBytes >> 20)};
    }
    const int lanes = 2 * ConverterChannels(file.read(4 * 16));
    if (file.size() < 4 * lanes) {
        return {nullptr, QStringLiteral("%1 ends before its first whole scan (%2 bytes).")
                             .arg(Quoted(path))
                             .arg(file.size())};
    }
    auto source = std::make_unique<TRawLogSource>(path, rate, match.captured(3).toUInt(), lanes);
    if (source->Refresh() == TRefresh::Lost) {
        return {nullptr, source->LostReason()};
    }
    return {std::move(source), {}};
}

} // namespace logview
