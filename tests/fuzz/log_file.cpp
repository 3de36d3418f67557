// A file of any content under a log's name: identified (raw or one of the
// text formats, from its content) and read by the pass over its words, as
// check and the viewer read it. The only error a reader may raise is
// TLogError; and a pass cut into small chunks on two threads finds what one
// pass in large chunks on one thread finds, every chunk's edge being a seam
// the pass must join.
//
// Input: one byte of settings, then the file's content. Settings: bits 0-1
// the name's ending (raw, single CSV, all-channel CSV, Clear All), bits 2-4
// the range code in the name, bits 5-6 the DMA buffer size given to the
// pass (none, 2048, 4096 or 8192 bytes), bit 7 the chunks of the second
// pass (whole buffers or lines of about 64 bytes, else about 1 KiB).
#include "logread/Identify.h"
#include "logread/LogFile.h"
#include "logread/LogRead.h"
#include "logread/LogScan.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

using namespace logread;

struct TPass {
    TScanTotals Totals;
    TScanPosition Position;
    TTail Tail;
};

TPass ReadLog(const TLogFile& file, const TScanShape& shape, unsigned threads,
              std::size_t chunkBytes) {
    TScanOptions options;
    options.Threads = threads;
    options.ChunkBytes = chunkBytes;
    TLogScanner scanner(file, shape, options);
    TPass pass;
    // Adds up the chunks' totals.
    const TScanSink sink(
        [&pass](const TChunkResult& chunk) { pass.Totals.Add(chunk.Totals, chunk.ContinuesFill); });
    pass.Position.Bytes = scanner.DataStart();
    scanner.ReadWhole(pass.Position, file.OpenedSize(), sink);
    pass.Tail = scanner.ReadTail(pass.Position, file.OpenedSize(), sink);
    return pass;
}

bool SameTotals(const TPass& a, const TPass& b) {
    if (a.Totals.Words != b.Totals.Words || a.Totals.InvalidWords != b.Totals.InvalidWords ||
        a.Totals.Breaks != b.Totals.Breaks || a.Totals.ShortTransfers != b.Totals.ShortTransfers ||
        a.Totals.FillWords != b.Totals.FillWords || a.Totals.ZeroBuffers != b.Totals.ZeroBuffers ||
        a.Totals.GainChanges != b.Totals.GainChanges || a.Position.Words != b.Position.Words ||
        a.Position.Bytes != b.Position.Bytes || a.Tail.WholeBytes != b.Tail.WholeBytes ||
        a.Tail.PartialBufferWords != b.Tail.PartialBufferWords ||
        a.Tail.CutBytes != b.Tail.CutBytes) {
        return false;
    }
    for (std::size_t channel = 0; channel < a.Totals.Channels.size(); ++channel) {
        const TChannelTotals& x = a.Totals.Channels[channel];
        const TChannelTotals& y = b.Totals.Channels[channel];
        if (x.Samples != y.Samples || x.Minimum != y.Minimum || x.Maximum != y.Maximum ||
            x.Sum != y.Sum || x.SumSquares.High != y.SumSquares.High ||
            x.SumSquares.Low != y.SumSquares.Low) {
            return false;
        }
    }
    return true;
}

const char* const Endings[] = {" Raw.bin", " Single.csv", " All.csv", " Clear All.txt"};
constexpr std::uint32_t BufferSizes[] = {0, 2048, 4096, 8192};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto folder = std::make_unique<QTemporaryDir>();
    if (size < 1 || !folder->isValid()) {
        return 0;
    }
    const std::uint8_t settings = data[0];
    const std::uint32_t rangeCode = (settings >> 2) & 7u;
    const QString path = QDir(folder->path())
                             .filePath(QStringLiteral("20261216_030502 62500 Hz @ %1%2")
                                           .arg(rangeCode)
                                           .arg(QLatin1String(Endings[settings & 3u])));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(reinterpret_cast<const char*>(data + 1), static_cast<qint64>(size - 1)) !=
                static_cast<qint64>(size - 1)) {
            std::abort();
        }
    }
    try {
        const TLogIdentity identity = IdentifyLog(path);
        const TLogFile file(path);
        TLogSettings logSettings;
        logSettings.Format = identity.Format;
        logSettings.BufferSize = BufferSizes[(settings >> 5) & 3u];
        TRunStart start = identity.Start;
        start.Channels = identity.Channels != 0 ? identity.Channels : 16;
        if (start.Channels < 2 || start.Channels > 16 || start.Channels % 2 != 0) {
            std::abort();
        }
        const TScanShape shape(logSettings, start, rangeCode);
        const TPass whole = ReadLog(file, shape, 1, 0);
        const TPass pieces = ReadLog(file, shape, 2, (settings & 0x80u) != 0 ? 64 : 1024);
        if (!SameTotals(whole, pieces)) {
            std::abort();
        }
    } catch (const TLogError&) {
        // Not a log, or one that cannot be read: told as one line.
    }
    QFile::remove(path);
    return 0;
}
