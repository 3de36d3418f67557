// The envelope index of a log: what a viewer needs to draw a log of any
// size at any zoom, measure between two cursors and follow a log that is
// being written, without holding the samples in memory.
//
// POSITIONS AND TIME
//   A log is a stream of sample words (LogRead.h). A run of C channels
//   scans its channels in turn, so scan s is the places C s .. C s + C - 1
//   (the words C s .. C s + C - 1 until words are lost and the lanes set
//   right again: Classify.h) and its time is s / rate seconds from the
//   run's start. All queries take scan positions: [firstScan, endScan) is
//   the scans from firstScan up to, not including, endScan. Scans() is the
//   log's length in scans (a partial last scan counts).
//
// CHANNELS
//   Channel ids are the logger's channel numbers 0 to 15 (the all-channel
//   CSV's columns). A run of C channels has the ids RunChannels(C): 0 ..
//   C/2 - 1 and 8 .. 8 + C/2 - 1, ChannelIds() in this order; the
//   all-channel queries answer in this order too (one "lane" per channel). A
//   sample is a word that is valid and not fill, of the channel its bits and
//   place give; a word whose channel is not one of the run's is a break and
//   is in no lane. Values are counts (-32768 .. 32767); VoltsOf gives volts.
//
// THE PYRAMID
//   Level 0 has a bucket per 64 scans, each level above a bucket per 16 of
//   the level below; per bucket and lane the minimum and maximum, per bucket
//   its marks. Per 16384 scans and lane the sums of the samples and of their
//   squares, so means and RMS between any two positions are exact. Level 0
//   is kept in a working file of the cache folder (about 1/50 of a raw
//   log's size; in memory when there is no cache folder), the levels above
//   and the sums in memory (about 1/1000).
//
// COST OF A FRAME (2 GB raw log, 16 channels, 1920 columns, every lane;
//   measured on a loaded two-processor machine): TPrecision::Pixel about
//   0.5 ms at any zoom wide enough for buckets, from memory and level 0;
//   single samples (Samples) 0.1 ms; Exact columns read the log at every
//   column's edge, some 30 ms for the whole log: use them for measuring,
//   Pixel for drawing. A text log's words are read back by parsing lines
//   from the bucket's first line, so its single samples and exact edges
//   cost more than a raw log's.
//
// MARKS
//   What a user must never miss (TMarkKind): invalid words, breaks in the
//   channel sequence, zero-filled words of a short transfer, the partial
//   tail. Every bucket of every level carries the marks of all it covers, so
//   an envelope column shows them at any zoom. Marks() lists them one by one
//   (a run of invalid words or of fill as one mark); after MaxListedMarks
//   marks a log's further marks are known per bucket of 64 scans only
//   (TMark::Approximate).
//
// THE CACHE
//   The index is kept in the user's cache folder (on Linux the XDG cache
//   folder, on Windows the local application-data folder; a folder
//   "daq-tools/log-index" in it), one file per log named by a hash of its
//   absolute path, never beside the log. A cache file is used only when it
//   names the same absolute path, size, modification time and reading
//   settings, its header and checksums hold, and every size, count and
//   offset in it agrees with the others and with the log; otherwise it is
//   ignored and the index is built again. The cache folder is made for the
//   user alone; a folder or file that is not the user's own, or that others
//   may write, is not used (as ssh takes its files; not checked on
//   Windows): the index then lives in memory. It is written to a temporary name and
//   renamed into place, once the index reaches the log's end and the log is
//   quiet (not modified for a few seconds, or unchanged since the last
//   refresh), and when the index is destroyed. The folder is kept under
//   TIndexOptions::CacheLimitBytes (4 GiB), the least recently used files
//   removed first; working files left by a program that ended abruptly are
//   removed after a day.
//
// GROWING AND SHRINKING LOGS
//   Refresh() reads what the log has gained since the last refresh and adds
//   it; a log that was cut back (shorter than indexed, or changed where it
//   was indexed) is indexed again from its start. With the buffer size
//   known, the words after the last whole buffer are the partial tail; they
//   are indexed but read again at the next refresh, when they may have
//   become a whole buffer. The index reads the file it opened: a log
//   replaced by another file of the same name needs a new index.
//
// THREADS
//   Every query may be called from any thread, also while Refresh runs on
//   another (a viewer queries from its window thread while a worker, such as
//   TLogFollower, refreshes). The index serialises them on one internal
//   lock: a query holds it while it works (a frame's columns take well under
//   a millisecond from memory, plus the reads of the log at column edges);
//   Refresh reads and works on the log outside the lock and takes it only to
//   add each piece (a few milliseconds at most), so queries see the index
//   grow piece by piece and always whole. Refresh calls are serialised among
//   themselves. Destroy the index only when no call is running (stop the
//   follower first; it holds a shared pointer to the index).
#pragma once

#include "logread/LogFile.h"
#include "logread/LogScan.h"

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace logread {

class TIndexData;

struct TIndexOptions {
    // The folder of the cache files; empty: the user's cache folder (above).
    QString CacheFolder;
    // Read and write cache files; off, the index lives in memory and in a
    // working file only.
    bool UseCache = true;
    // Threads for building; 0: one per processor.
    unsigned Threads = 0;
    // Bytes read as one piece of work (TScanOptions); 0: the usual.
    std::size_t ChunkBytes = 0;
    // A cache file's level 0 up to this size is checked whole when the
    // index is opened; a larger one block by block as queries read it.
    std::uint64_t VerifyCacheAtOnceBytes = 16u << 20;
    // Of an index taken from its cache file, the levels above level 0 and
    // the sums stay in the file and are read as queries need them; a level
    // (or the sums) of up to this size is read whole when the index is
    // opened.
    std::uint64_t LoadAtOnceBytes = 64u << 10;
    // The cache folder's index files are kept under this many bytes: when a
    // file is written, the least recently used others go first.
    std::uint64_t CacheLimitBytes = std::uint64_t{4} << 30;
};

// The range code of the run: only the all-channel CSV needs it (its volts
// are read back into counts with it).
struct TIndexSettings : TLogSettings {
    std::optional<std::uint32_t> RangeCode;
};

// One column of an envelope: the samples' extremes in counts and the marks.
struct TColumn {
    std::int16_t Min = 32767; // Min > Max: no sample of the channel in the column
    std::int16_t Max = -32768;
    std::uint8_t Marks = 0; // TMarkKind bits
    bool Empty() const { return Min > Max; }
};

// Envelope columns: Exact gives each column exactly the samples in its
// scans, reading the log where a column's edge cuts a bucket. Pixel moves
// the column edges by at most a quarter of a column to the buckets' edges
// when columns are at least 128 scans wide, so that a frame never reads the
// log (use it for drawing; Exact for measuring).
enum class TPrecision { Exact, Pixel };

// Samples between two positions.
struct TStatistics {
    std::uint64_t Samples = 0;
    std::int32_t Minimum = 32767; // counts; Samples 0: none
    std::int32_t Maximum = -32768;
    std::int64_t Sum = 0;
    TWideSum SumSquares;
    double Mean() const;
    double Rms() const;
};

// A word of the log as it is taken (Classify.h): a sample (of a channel of
// the run or not), a word of another gain, an invalid word, fill or a word
// of a zero buffer.
struct TSampleWord {
    enum TKind : std::uint8_t { Sample, Invalid, Fill, ZeroBuffer, GainChange };
    std::uint64_t Word = 0;   // position in words
    std::uint64_t Scan = 0;   // its scan
    std::uint8_t Channel = 0; // the channel its bits and place give (Sample, GainChange)
    TKind Kind = Sample;
    std::int16_t Counts = 0; // Sample, GainChange
};

struct TMark {
    std::uint64_t Word = 0;    // first word
    std::uint64_t Scan = 0;    // its scan
    std::uint32_t Words = 0;   // words it spans (0 for a partial tail without a whole word)
    std::uint8_t Kind = 0;     // a TMarkKind; for an approximate mark all kinds of its bucket
    std::int8_t Found = -1;    // a break: the channel found
    std::int8_t Expected = -1; // a break: the channel due
    std::uint8_t Lost = 0;     // a break: the words lost there, the lanes set right again
    bool Approximate = false;  // beyond the listed marks: the whole bucket of 64 scans
};

struct TRefreshOptions {
    // As the refresh goes, on one of its threads (one call at a time).
    std::function<void(const TScanProgress&)> Progress;
    const std::atomic<bool>* Cancel = nullptr; // stops early; the next refresh goes on
};

enum class TRefreshOutcome {
    Unchanged, // nothing new in the log
    Grew,      // words were added
    Rebuilt,   // the log was cut back or changed (or the cache was bad): indexed again
    Cancelled, // stopped early; what was read is in the index
};

class TLogIndex {
public:
    // The most marks listed one by one.
    static constexpr std::size_t MaxListedMarks = 1u << 20;
    // The most scans Samples() returns at once.
    static constexpr std::uint64_t MaxSampleScans = 1u << 20;

    // Opens a log (TLogFile's errors), finds its channels when the settings
    // do not give them, and takes the index from the cache when it fits the
    // log as it is. Builds nothing: Refresh does. Raises TLogError
    // (BadInput) for a log without a word yet, a text log whose first line
    // is not its header, an all-channel CSV without a range code.
    TLogIndex(const QString& path, const TIndexSettings& settings,
              const TIndexOptions& options = {});
    ~TLogIndex();
    TLogIndex(const TLogIndex&) = delete;
    TLogIndex& operator=(const TLogIndex&) = delete;

    // Reads what is new in the log (all of it the first time). Raises
    // TLogError (Failure) when the log cannot be read; the index keeps what
    // it had.
    TRefreshOutcome Refresh(const TRefreshOptions& options = {});

    // The log and the run.
    const QString& Path() const { return FFile.Path(); }
    const TIndexSettings& Settings() const { return FSettings; }
    std::uint32_t Channels() const { return FShape.Channels; }
    const std::vector<std::uint32_t>& ChannelIds() const { return FShape.Lanes; }
    // Whether the index came from the cache when it was opened.
    bool FromCache() const { return FFromCache; }

    // The index now.
    std::uint64_t Words() const;
    std::uint64_t Scans() const;
    // The log's size at the last refresh, and whether the index reaches its
    // end (false before the first refresh and after a cancelled one).
    std::uint64_t LogBytes() const;
    bool Complete() const;
    // What the last refresh left at the end: a partial buffer, a cut word or
    // line.
    TTail Tail() const;
    // Counts of samples per channel, invalid words, breaks, short transfers.
    TScanTotals Totals() const;
    // Where the lanes were set right again after lost words, in order.
    TRealignments Realignments() const;

    // Per column of [firstScan, endScan) split into `columns` equal parts
    // (column k: firstScan + k (endScan - firstScan) / columns up to the
    // next), the extremes and marks of one channel, or of every lane (one
    // vector per lane, ChannelIds() order). Scans past the index are empty
    // columns. Raises std::invalid_argument for a channel not of the run.
    std::vector<TColumn> Envelope(std::uint32_t channel, std::uint64_t firstScan,
                                  std::uint64_t endScan, std::size_t columns,
                                  TPrecision precision = TPrecision::Exact) const;
    std::vector<std::vector<TColumn>> Envelopes(std::uint64_t firstScan, std::uint64_t endScan,
                                                std::size_t columns,
                                                TPrecision precision = TPrecision::Exact) const;

    // The words of [firstScan, endScan) as they are, read from the log (at
    // most MaxSampleScans scans from firstScan): for drawing single samples.
    std::vector<TSampleWord> Samples(std::uint64_t firstScan, std::uint64_t endScan) const;

    // Count, extremes, sum and sum of squares of a channel's samples in
    // [firstScan, endScan), exact; or of every lane.
    TStatistics Statistics(std::uint32_t channel, std::uint64_t firstScan,
                           std::uint64_t endScan) const;
    std::vector<TStatistics> Statistics(std::uint64_t firstScan, std::uint64_t endScan) const;

    // Marks that start in [firstScan, endScan), in order, at most `limit`.
    std::vector<TMark> Marks(std::uint64_t firstScan, std::uint64_t endScan,
                             std::size_t limit = 1000) const;
    // The first mark that starts after scan `scan`, and the last one that
    // starts before it.
    std::optional<TMark> NextMark(std::uint64_t scan) const;
    std::optional<TMark> PreviousMark(std::uint64_t scan) const;

    // The pyramid itself: its levels (level 0: 64 scans a bucket, each
    // level 16 times the one below), the scans of a bucket of a level, and
    // `count` buckets of a level from `first`: per bucket, per lane (bucket
    // i, lane j at i * lanes + j). For an overview strip, and for tests.
    std::size_t Levels() const;
    static std::uint64_t BucketScansOf(std::size_t level);
    std::vector<TColumn> LevelBuckets(std::size_t level, std::uint64_t first,
                                      std::size_t count) const;

    // Volts of counts in the run's range (the settings' range code, else 1).
    double VoltsOf(double counts) const;

    // What the index reads the log with: its format, channels, buffer size
    // and the channels' gains at the start.
    const TScanShape& Shape() const { return FShape; }
    // The log's words [from, to) as they are, whatever its format (up to
    // what is indexed): for the scan reader (ScanReader.h).
    void ReadWords(std::uint64_t from, std::uint64_t to, std::vector<std::uint32_t>& words) const;

    // Writes the cache file now (normally done by Refresh and the
    // destructor). False when the index is not complete or cannot be saved.
    bool SaveCache();
    // The cache file of this log.
    QString CacheFile() const;

private:
    class TSink;
    bool SaveLocked();
    bool LoadCache();

    const TLogFile FFile;
    TIndexSettings FSettings;
    TIndexOptions FOptions;
    TScanShape FShape;
    // Whether the log's first words may still change the channels' gains
    // (a log being written): then each refresh looks again.
    bool FStartSettled = true;
    bool FFromCache = false;
    std::unique_ptr<TIndexData> FData;
};

} // namespace logread
