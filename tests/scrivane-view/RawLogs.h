// Raw logs written as the logger writes them, for the viewer's tests: each
// scan converter A's channel 0 word, converter B's channel 0 (8), then
// channel 1 (1, 9), and so on.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace viewtest {

// The word of a lane of a scan: converter channel lane / 2, the counts.
inline std::uint32_t LaneWord(int lane, std::int16_t counts) {
    return static_cast<std::uint32_t>(lane / 2) << 20 | static_cast<std::uint16_t>(counts);
}

using TWordAt = std::function<std::uint32_t(int lane, std::int64_t scan)>;

inline QByteArray RawBytes(int lanes, std::int64_t first, std::int64_t last, const TWordAt& word) {
    QByteArray bytes;
    for (std::int64_t scan = first; scan < last; ++scan) {
        for (int lane = 0; lane < lanes; ++lane) {
            const std::uint32_t w = word(lane, scan);
            const char le[4] = {static_cast<char>(w), static_cast<char>(w >> 8),
                                static_cast<char>(w >> 16), static_cast<char>(w >> 24)};
            bytes.append(le, 4);
        }
    }
    return bytes;
}

// Writes (append: adds) bytes to a file; false when it cannot.
inline bool WriteBytes(const QString& path, const QByteArray& bytes, bool append = false) {
    QFile file(path);
    if (!file.open(append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    return file.write(bytes) == bytes.size();
}

// The name the logger gives a raw log at a rate and range.
inline QString RawLogName(const QString& folder, int rate = 1000, int range = 1) {
    return QDir(folder).filePath(
        QStringLiteral("20261216_030502 %1 Hz @ %2 Raw.bin").arg(rate).arg(range));
}

} // namespace viewtest
