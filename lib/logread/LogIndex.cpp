#include "logread/LogIndex.h"

#include "logread/Identify.h"
#include "logread/IndexCache.h"
#include "logread/IndexPyramid.h"
#include "logread/TextLog.h"

#include <QDateTime>
#include <QDir>
#include <QStandardPaths>

#include <algorithm>
#include <stdexcept>

namespace logread {

using store::ECorruptCache;
using store::THold;

namespace {

// Bytes before the indexed end whose checksum tells that the log was not
// changed where it was indexed.
constexpr std::size_t FingerprintBytes = 4096;
// A log not modified for this long is taken as finished: its index is saved.
constexpr std::int64_t QuietNs = 2'000'000'000;

} // namespace

class TLogIndex::TSink : public TScanSink {
public:
    explicit TSink(TIndexData& data)
        : TScanSink([&data](const TChunkResult& chunk) { data.Apply(chunk); }) {}
};

// ---------------------------------------------------------------------------

TLogIndex::TLogIndex(const QString& path, const TIndexSettings& settings,
                     const TIndexOptions& options)
    : FFile(path), FSettings(settings), FOptions(options) {
    if (FSettings.Format == lfAllCSV && !FSettings.RangeCode) {
        throw TLogError(TLogError::BadInput,
                        Quoted(path) + ": an all-channel CSV holds volts, which need the run's "
                                       "range to be read back: give the range");
    }
    if (FSettings.BufferSize % 8 != 0) {
        throw TLogError(TLogError::BadInput, "a buffer size must be a multiple of 8 bytes");
    }
    std::uint32_t channels = FSettings.Channels;
    if (IsTextFormat(FSettings.Format)) {
        std::vector<char> start(text::HeaderBytes(FSettings.Format));
        start.resize(FFile.ReadAt(0, start.data(), start.size()));
        const std::optional<text::THeader> header = text::HeaderOf(start.data(), start.size());
        if (!header || header->Format != FSettings.Format) {
            throw TLogError(TLogError::BadInput,
                            Quoted(path) + " is not a log of that format: its first line is not "
                                           "the format's header line");
        }
    }
    if (channels == 0) {
        channels = IdentifyLog(path).Channels;
        if (channels == 0) {
            throw TLogError(TLogError::BadInput, Quoted(path) + " holds no sample word yet");
        }
    }
    if (channels < 2 || channels > 16 || channels % 2 != 0) {
        throw TLogError(TLogError::BadInput, "a run's channel count is even, 2 to 16");
    }
    FSettings.Channels = channels;
    const std::uint32_t rangeCode = FSettings.RangeCode.value_or(1);
    const TRunStart runStart = ReadRunStart(FFile, FSettings.Format, rangeCode, channels);
    FShape = TScanShape(FSettings, runStart, rangeCode);
    FStartSettled = runStart.Settled;
    FData = std::make_unique<TIndexData>(FShape, MaxListedMarks);

    const TLogScanner scanner(FFile, FShape);
    TScanPosition start;
    start.Bytes = scanner.DataStart();
    FData->Position = FData->Committed = start;

    if (FOptions.UseCache) {
        QString folder = FOptions.CacheFolder;
        if (folder.isEmpty()) {
            const QString base =
                QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
            if (!base.isEmpty()) {
                folder = QDir(base).filePath(QStringLiteral("daq-tools/log-index"));
            }
        }
        if (!folder.isEmpty() && cache::UsableFolder(folder)) {
            FData->Folder = NativePath(folder);
            FOptions.CacheFolder = folder;
        }
    }
    FData->Level0.UseWorkingFile(FData->Folder);
    FFromCache = LoadCache();
}

TLogIndex::~TLogIndex() {
    try {
        SaveCache();
    } catch (const std::exception&) {
        // Nothing is lost but the cache.
    }
}

std::uint64_t TLogIndex::Words() const {
    THold hold(FData->Lock);
    return FData->Words;
}

std::uint64_t TLogIndex::Scans() const {
    THold hold(FData->Lock);
    return FData->Scans(FShape.Channels);
}

std::uint64_t TLogIndex::LogBytes() const {
    THold hold(FData->Lock);
    return FData->LogBytes;
}

bool TLogIndex::Complete() const {
    THold hold(FData->Lock);
    return FData->Complete;
}

TTail TLogIndex::Tail() const {
    THold hold(FData->Lock);
    return FData->Tail;
}

TScanTotals TLogIndex::Totals() const {
    THold hold(FData->Lock);
    return FData->Totals;
}

TRealignments TLogIndex::Realignments() const {
    THold hold(FData->Lock);
    return FData->Realignments;
}

double TLogIndex::VoltsOf(double counts) const {
    return CountsToVoltsExact(counts, FSettings.RangeCode.value_or(1));
}

namespace {

std::uint64_t FingerprintOf(const TLogFile& file, std::uint64_t end) {
    const std::uint64_t from = end > FingerprintBytes ? end - FingerprintBytes : 0;
    std::vector<char> bytes(static_cast<std::size_t>(end - from));
    bytes.resize(file.ReadAt(from, bytes.data(), bytes.size()));
    return store::Checksum(bytes.data(), bytes.size(), end);
}

} // namespace

TRefreshOutcome TLogIndex::Refresh(const TRefreshOptions& options) {
    TIndexData& data = *FData;
    THold refreshing(data.RefreshLock);
    const rtl::TFileStatus status = FFile.Status();
    TRefreshOutcome outcome = TRefreshOutcome::Unchanged;
    // A log that has grown from a few words may show its channels' gains
    // otherwise now: what was taken with the others is taken again.
    bool regained = false;
    if (!FStartSettled) {
        const TRunStart runStart =
            ReadRunStart(FFile, FShape.Format, FShape.RangeCode, FShape.Channels);
        FStartSettled = runStart.Settled;
        if (runStart.Gains != FShape.Gains) {
            THold hold(data.Lock);
            FShape.Gains = runStart.Gains;
            regained = true;
        }
    }
    TScanPosition start;
    TScanOptions scanOptions;
    scanOptions.Threads = FOptions.Threads;
    scanOptions.ChunkBytes = FOptions.ChunkBytes;
    scanOptions.Progress = options.Progress;
    scanOptions.Cancel = options.Cancel;
    TLogScanner scanner(FFile, FShape, scanOptions);
    start.Bytes = scanner.DataStart();

    bool reset = false;
    std::uint64_t wordsBefore = 0;
    {
        THold hold(data.Lock);
        wordsBefore = data.Words;
        const std::uint64_t committed = data.Committed.Bytes;
        // A break whose evidence ran into the log's end: the words after it
        // may tell now that the log has grown.
        const bool undecided = data.Committed.Undecided && status.Size > data.LogBytes;
        if (regained || undecided || data.Corrupt || status.Size < committed ||
            (committed > start.Bytes && FingerprintOf(FFile, committed) != data.Fingerprint)) {
            reset = true;
        } else if (data.Complete && status.Size == data.LogBytes &&
                   status.ModifiedNs == data.LogModified) {
            data.LastSeenBytes = status.Size;
            data.LastSeenModified = status.ModifiedNs;
            return TRefreshOutcome::Unchanged;
        } else if (data.Provisional) {
            if (data.Snapshot) {
                data.Restore(*data.Snapshot);
                data.Position = data.Committed;
                data.Provisional = false;
            } else {
                reset = true; // taken from a cache: nothing to go back to
            }
        }
        if (reset) {
            data.Reset(start);
            outcome = TRefreshOutcome::Rebuilt;
        }
        data.Snapshot.reset();
        data.Complete = false;
    }

    TSink sink(data);
    TScanPosition position = data.Committed;
    bool whole = false;
    try {
        whole = scanner.ReadWhole(position, status.Size, sink);
    } catch (const ECorruptCache&) {
        // A query found the index damaged while it grew: again from the start.
        THold hold(data.Lock);
        data.Reset(start);
        return TRefreshOutcome::Rebuilt;
    } catch (...) {
        THold hold(data.Lock);
        data.Position = data.Committed = position;
        throw;
    }
    const std::uint64_t fingerprint = FingerprintOf(FFile, position.Bytes);
    {
        THold hold(data.Lock);
        data.Position = data.Committed = position;
        data.Fingerprint = fingerprint;
        data.LogBytes = status.Size;
        data.LogModified = status.ModifiedNs;
        if (!whole) {
            return TRefreshOutcome::Cancelled;
        }
        // The tail may mark the last finished bucket (a cut word).
        data.Snapshot = data.Take(data.Words == 0 ? 0 : (data.Words - 1) / data.BucketWords);
    }
    const TTail tail = scanner.ReadTail(position, status.Size, sink);
    {
        THold hold(data.Lock);
        data.Position = position;
        data.Tail = tail;
        data.Provisional = position.Bytes != data.Committed.Bytes || tail.CutBytes != 0 ||
                           tail.PartialBufferWords != 0;
        data.Complete = true;
        if (outcome == TRefreshOutcome::Unchanged && data.Words != wordsBefore) {
            outcome = TRefreshOutcome::Grew;
        }
    }
    // A finished log's index is kept; a growing one's once it is quiet.
    const bool quiet =
        (status.Size == data.LastSeenBytes && status.ModifiedNs == data.LastSeenModified) ||
        QDateTime::currentMSecsSinceEpoch() * 1'000'000 - status.ModifiedNs > QuietNs;
    data.LastSeenBytes = status.Size;
    data.LastSeenModified = status.ModifiedNs;
    if (quiet) {
        SaveLocked();
    }
    return outcome;
}

} // namespace logread
