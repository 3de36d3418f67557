// Lost words: logs made from a run's stream with words taken out (and other
// faults beside them), whose counts tell their own channel and scan. After
// a loss the words tell, every reader (the pass as check runs it, the
// index's queries and levels, the scan reader from the log and through the
// index) agrees on where the lanes were set right again, and every sample
// after it is in its own channel's lane and scan.
#include "LogMaker.h"

#include "logread/LogIndex.h"
#include "logread/ScanReader.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Counts that tell their channel and scan: channel k's samples lie in a
// band of its own, 2000 counts wide.
std::int32_t BandCounts(std::uint32_t channel, std::uint64_t scan) {
    return -16000 + 2000 * static_cast<std::int32_t>(channel) +
           static_cast<std::int32_t>(scan % 1000);
}
std::uint32_t ChannelOfCounts(std::int32_t counts) {
    return static_cast<std::uint32_t>((counts + 16000) / 2000);
}
std::uint64_t ScanOfCounts(std::int32_t counts) {
    return static_cast<std::uint64_t>((counts + 16000) % 2000);
}

// What happens to the stream at a word of it (its index in the stream).
struct TEdit {
    enum TKind { Lose, Extra, Invalid, Wrong };
    TKind Kind;
    std::uint64_t At;
    std::uint32_t Count = 1; // Lose: words lost
};

// A buffer whose transfer delivered fewer words; the stream goes on in the
// next, as the board does.
struct TShort {
    std::uint32_t Buffer;
    std::uint32_t Delivered;
};

struct TTruth {
    std::vector<std::uint32_t> Words;
    std::vector<std::int64_t> Stream;  // per word: its index in the stream; -1 fill, -2 none
    std::vector<std::uint64_t> Losses; // positions of the words just after lost ones
};

TTruth MakeTruth(std::uint32_t c, std::uint32_t bufferWords, std::uint32_t buffers,
                 std::vector<TEdit> edits, const std::vector<TShort>& shorts) {
    std::sort(edits.begin(), edits.end(),
              [](const TEdit& a, const TEdit& b) { return a.At < b.At; });
    const auto streamWord = [c](std::uint64_t i) {
        const auto slot = static_cast<std::uint32_t>(i % c);
        return logtest::Word(slot / 2, 1, BandCounts(slot / 2 + 8 * (slot % 2), i / c));
    };
    // The stream as the converters delivered it, edited.
    std::vector<std::uint32_t> words;
    std::vector<std::int64_t> indexes;
    std::vector<std::size_t> lossesAt; // in `words`
    std::size_t next = 0;
    const std::size_t total = std::size_t{bufferWords} * buffers;
    for (std::uint64_t i = 0; words.size() < total; ++i) {
        bool lost = false;
        for (; next < edits.size() && edits[next].At == i; ++next) {
            const TEdit& edit = edits[next];
            switch (edit.Kind) {
            case TEdit::Lose:
                lossesAt.push_back(words.size());
                i += edit.Count - 1;
                lost = true;
                break;
            case TEdit::Extra:
                words.push_back(words.back());
                indexes.push_back(-2);
                break;
            case TEdit::Invalid:
                words.push_back(streamWord(i) | 0x80000000u);
                indexes.push_back(static_cast<std::int64_t>(i));
                lost = true;
                break;
            case TEdit::Wrong:
                words.push_back(streamWord(i) ^ (1u << 20));
                indexes.push_back(-2);
                lost = true;
                break;
            }
        }
        if (!lost) {
            words.push_back(streamWord(i));
            indexes.push_back(static_cast<std::int64_t>(i));
        }
    }
    TTruth truth;
    std::size_t taken = 0;
    for (std::uint32_t b = 0; b < buffers; ++b) {
        std::size_t delivered = bufferWords;
        for (const TShort& s : shorts) {
            delivered = s.Buffer == b ? s.Delivered : delivered;
        }
        for (std::size_t k = 0; k < bufferWords; ++k) {
            for (const std::size_t at : lossesAt) {
                if (at == taken && k < delivered) {
                    truth.Losses.push_back(truth.Words.size());
                }
            }
            truth.Words.push_back(k < delivered ? words[taken] : 0u);
            truth.Stream.push_back(k < delivered ? indexes[taken] : -1);
            taken += k < delivered ? 1 : 0;
        }
    }
    return truth;
}

std::string BytesOf(const std::vector<std::uint32_t>& words, std::size_t count) {
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) {
        for (unsigned k = 0; k < 4; ++k) {
            bytes.push_back(static_cast<char>(words[i] >> (8 * k)));
        }
    }
    return bytes;
}

struct TLostCase {
    const char* Name;
    std::uint32_t Channels;
    std::vector<TEdit> Edits;
    std::vector<TShort> Shorts = {};
    std::uint64_t Realignments = 1;
    std::uint64_t LostWords = 1;
    bool ScansExact = true; // each word in its own scan (no fill, no extra)
    std::uint32_t BufferWords = 520;
    std::uint32_t Buffers = 60;
};

void PrintTo(const TLostCase& c, std::ostream* out) {
    *out << c.Name;
}

const TLostCase LostCases[] = {
    {"OneLostOfSixteen", 16, {{TEdit::Lose, 5000}}},
    {"OneLostOfFour", 4, {{TEdit::Lose, 5001}}},
    {"OneLostOfSix", 6, {{TEdit::Lose, 5002}}},
    {"OneLostOfFourteen", 14, {{TEdit::Lose, 5003}}},
    {"ThreeLostAtOnce", 16, {{TEdit::Lose, 7001, 3}}, {}, 1, 3},
    {"FifteenLostAtOnce", 16, {{TEdit::Lose, 7001, 15}}, {}, 1, 15},
    {"SeveralLosses",
     6,
     {{TEdit::Lose, 1000}, {TEdit::Lose, 4001, 2}, {TEdit::Lose, 9000, 5}},
     {},
     3,
     8},
    // At a buffer's edge: the first word of buffer 10 lost, and the last of
    // buffer 20 (the evidence read on in the next buffer, a chunk's seam).
    {"LostAtABuffersStart", 16, {{TEdit::Lose, 10 * 520}}},
    {"LostAtABuffersEnd", 16, {{TEdit::Lose, 20 * 520 - 2}}},
    {"LostNextToInvalidWords",
     16,
     {{TEdit::Lose, 3000}, {TEdit::Invalid, 3001}, {TEdit::Invalid, 3003}, {TEdit::Invalid, 2998}}},
    // Next to fill: the evidence goes on past a short transfer's fill in
    // the next buffer; a loss right after the fill.
    {"LostBeforeFill", 16, {{TEdit::Lose, 7 * 520 + 290}}, {{7, 300}}, 1, 1, false},
    {"LostAfterFill", 16, {{TEdit::Lose, 7 * 520 + 300}}, {{7, 300}}, 1, 1, false},
    // An extra word reads as C - 1 lost: the lanes right, a scan late.
    {"ExtraWord", 16, {{TEdit::Extra, 6000}}, {}, 1, 15, false},
};

class LostWords : public testing::TestWithParam<TLostCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(Folder.isValid());
        const TLostCase& c = GetParam();
        Truth = MakeTruth(c.Channels, c.BufferWords, c.Buffers, c.Edits, c.Shorts);
        Path = Folder.filePath("run 62500 Hz @ 1 Raw.bin");
        logtest::WriteFile(Path.toStdString(), BytesOf(Truth.Words, Truth.Words.size()));
        Settings.BufferSize = 4 * c.BufferWords;
    }

    std::shared_ptr<logread::TLogIndex> Index(unsigned threads, std::size_t chunkBytes) const {
        logread::TIndexOptions options;
        options.UseCache = false;
        options.Threads = threads;
        options.ChunkBytes = chunkBytes;
        auto index = std::make_shared<logread::TLogIndex>(Path, Settings, options);
        index->Refresh();
        return index;
    }

    // The words that cannot be told apart from the ones lost: from a loss
    // to the break that shows it.
    std::vector<bool> Unclear(const logread::TRealignments& realignments) const {
        std::vector<bool> unclear(Truth.Words.size(), false);
        for (const std::uint64_t loss : Truth.Losses) {
            const auto at = std::lower_bound(
                realignments.begin(), realignments.end(), loss,
                [](const logread::TRealignment& r, std::uint64_t p) { return r.Word < p; });
            for (std::uint64_t p = loss; at != realignments.end() && p < at->Word; ++p) {
                unclear[static_cast<std::size_t>(p)] = true;
            }
        }
        return unclear;
    }

    QTemporaryDir Folder;
    TTruth Truth;
    QString Path;
    logread::TIndexSettings Settings;
};

TEST_P(LostWords, EveryReaderSetsTheLanesRightAtTheSameBreaks) {
    const TLostCase& c = GetParam();
    const std::uint32_t channels = c.Channels;
    const auto index = Index(1, 0);
    const logread::TRealignments realignments = index->Realignments();
    ASSERT_EQ(realignments.size(), c.Realignments);
    const logread::TScanTotals totals = index->Totals();
    EXPECT_EQ(totals.Realignments, c.Realignments);
    EXPECT_EQ(totals.LostWords, c.LostWords);
    EXPECT_EQ(totals.Breaks, totals.Realignments) << "no break but where the lanes were set right";
    // Its break marks say how many words were lost there.
    std::uint64_t markedLost = 0;
    for (const logread::TMark& mark : index->Marks(0, index->Scans() + 1, 1000)) {
        if (mark.Kind == logread::MarkBreak) {
            markedLost += mark.Lost;
            EXPECT_EQ(mark.Scan, logread::PlaceOf(realignments, mark.Word) / channels);
        }
    }
    EXPECT_EQ(markedLost, totals.LostWords);

    // In pieces on threads (each piece's edge a seam, evidence read on past
    // it), and in the pass check runs: the same.
    const auto pieces = Index(3, 4 * c.BufferWords);
    const logread::TRealignments inPieces = pieces->Realignments();
    ASSERT_EQ(inPieces.size(), realignments.size());
    for (std::size_t i = 0; i < realignments.size(); ++i) {
        EXPECT_EQ(inPieces[i].Word, realignments[i].Word);
        EXPECT_EQ(inPieces[i].Shift, realignments[i].Shift);
    }
    EXPECT_EQ(pieces->Scans(), index->Scans());
    EXPECT_EQ(pieces->Totals().LostWords, totals.LostWords);
    {
        logread::TLogFile file(Path);
        logread::TScanOptions options;
        options.ChunkBytes = 7 * c.BufferWords;
        options.Threads = 2;
        logread::TLogScanner scanner(file, index->Shape(), options);
        logread::TScanTotals checked;
        logread::TScanPosition position;
        const logread::TScanSink sink([&](const logread::TChunkResult& chunk) {
            checked.Add(chunk.Totals, chunk.ContinuesFill);
        });
        scanner.ReadWhole(position, file.OpenedSize(), sink);
        scanner.ReadTail(position, file.OpenedSize(), sink);
        EXPECT_EQ(checked.Breaks, totals.Breaks);
        EXPECT_EQ(checked.Realignments, totals.Realignments);
        EXPECT_EQ(checked.LostWords, totals.LostWords);
        EXPECT_EQ(position.State.Shift, realignments.back().Shift);
    }

    // Every sample in its own channel, and its own scan.
    const std::vector<bool> unclear = Unclear(realignments);
    const std::vector<logread::TSampleWord> samples = index->Samples(0, index->Scans());
    std::size_t checked = 0;
    for (const logread::TSampleWord& sample : samples) {
        const auto p = static_cast<std::size_t>(sample.Word);
        if (sample.Kind != logread::TSampleWord::Sample || Truth.Stream[p] < 0 || unclear[p]) {
            continue;
        }
        const auto stream = static_cast<std::uint64_t>(Truth.Stream[p]);
        const auto slot = static_cast<std::uint32_t>(stream % channels);
        ASSERT_EQ(sample.Channel, slot / 2 + 8 * (slot % 2)) << "word " << p;
        if (c.ScansExact) {
            ASSERT_EQ(sample.Scan, stream / channels) << "word " << p;
        }
        ++checked;
    }
    EXPECT_GT(checked, Truth.Words.size() * 9 / 10);

    // The level-0 buckets (what the viewer draws from) hold each lane's own
    // band only, but where an unclear word is.
    const std::vector<std::uint32_t>& ids = index->ChannelIds();
    const std::uint64_t bucketWords = logread::BucketScans * channels;
    const std::vector<logread::TColumn> buckets = index->LevelBuckets(0, 0, 1u << 20);
    for (std::size_t b = 0; b * ids.size() < buckets.size(); ++b) {
        const auto from = static_cast<std::size_t>(b * bucketWords);
        const auto to = std::min(unclear.size(), static_cast<std::size_t>((b + 1) * bucketWords));
        if (std::find(unclear.begin() + static_cast<std::ptrdiff_t>(from),
                      unclear.begin() + static_cast<std::ptrdiff_t>(to),
                      true) != unclear.begin() + static_cast<std::ptrdiff_t>(to)) {
            continue;
        }
        for (std::size_t lane = 0; lane < ids.size(); ++lane) {
            const logread::TColumn& column = buckets[b * ids.size() + lane];
            if (!column.Empty()) {
                ASSERT_EQ(ChannelOfCounts(column.Min), ids[lane]) << "bucket " << b;
                ASSERT_EQ(ChannelOfCounts(column.Max), ids[lane]) << "bucket " << b;
            }
        }
    }

    // The scan reader, of the log and through the index: the same rows,
    // each sample in its column and row.
    const logread::TScanReader raw(Path, Settings);
    const logread::TScanReader through{std::shared_ptr<const logread::TLogIndex>(index)};
    ASSERT_EQ(raw.Scans(), index->Scans());
    ASSERT_EQ(through.Scans(), index->Scans());
    const std::uint64_t scans = raw.Scans();
    const std::size_t n = ids.size();
    std::vector<std::int16_t> counts(static_cast<std::size_t>(scans) * n);
    std::vector<std::uint32_t> flags(static_cast<std::size_t>(scans));
    std::vector<std::int16_t> otherCounts(counts.size());
    std::vector<std::uint32_t> otherFlags(flags.size());
    raw.Read(0, scans, {}, counts.data(), flags.data(), 3);
    through.Read(0, scans, {}, otherCounts.data(), otherFlags.data(), 1);
    ASSERT_EQ(counts, otherCounts);
    ASSERT_EQ(flags, otherFlags);
    std::uint64_t broken = 0;
    for (std::uint64_t s = 0; s < scans; ++s) {
        const std::uint32_t rowFlags = flags[static_cast<std::size_t>(s)];
        if ((rowFlags & RowSequenceBreak) != 0) {
            ++broken;
            continue;
        }
        for (std::size_t j = 0; j < n; ++j) {
            if ((rowFlags >> j & 1u) == 0) {
                const std::int16_t value = counts[static_cast<std::size_t>(s) * n + j];
                ASSERT_EQ(ChannelOfCounts(value), ids[j]) << "scan " << s;
                if (c.ScansExact) {
                    ASSERT_EQ(ScanOfCounts(value), s % 1000) << "scan " << s;
                }
            }
        }
    }
    // Only the scans of the breaks (and of the words lost there) flagged.
    EXPECT_LE(broken, 3 * c.Realignments);
    // Taken as a log without lost words, it says it has some.
    {
        const logread::TScanReader assuming(Path, Settings, logread::TLostWords::AssumeNone);
        EXPECT_THROW(assuming.Read(0, assuming.Scans(), {}, otherCounts.data(), nullptr, 2),
                     logread::TLostWordsFound);
    }
    // Read in parts, anywhere: the same rows.
    for (const std::uint64_t first : {std::uint64_t{0}, scans / 3, scans / 2 + 7}) {
        const std::uint64_t end = std::min(scans, first + 700);
        std::vector<std::int16_t> part(static_cast<std::size_t>(end - first) * n);
        std::vector<std::uint32_t> partFlags(static_cast<std::size_t>(end - first));
        raw.Read(first, end, {}, part.data(), partFlags.data(), 1);
        EXPECT_TRUE(std::equal(part.begin(), part.end(),
                               counts.begin() + static_cast<std::ptrdiff_t>(first * n)))
            << first;
        EXPECT_TRUE(std::equal(partFlags.begin(), partFlags.end(),
                               flags.begin() + static_cast<std::ptrdiff_t>(first)))
            << first;
    }
}

INSTANTIATE_TEST_SUITE_P(Logs, LostWords, testing::ValuesIn(LostCases),
                         [](const testing::TestParamInfo<TLostCase>& param) {
                             return std::string(param.param.Name);
                         });

// Where the words cannot tell, the reading stays as it was.
TEST(LostWordsUntold, WhereTheWordsCannotTellTheReadingStays) {
    struct TCase {
        const char* Name;
        std::uint32_t Channels;
        std::vector<TEdit> Edits;
        std::uint64_t Breaks;
    };
    const std::uint32_t buffers = 20;
    const std::uint64_t words = 520 * buffers;
    const TCase cases[] = {
        // Two channels: every converter channel is 0, a lost word shows in
        // none.
        {"TwoChannels", 2, {{TEdit::Lose, 3001}}, 0},
        // A wrong channel right after the loss: no reading fits the words
        // after it.
        {"AWrongChannelBesideIt", 16, {{TEdit::Lose, 3001}, {TEdit::Wrong, 3005}}, 3},
        // Too few words before the log's end.
        {"AtTheLogsEnd", 16, {{TEdit::Lose, words - 20}}, 1},
        // A wrong channel alone: a break there and one back; no lanes move.
        {"AWrongChannel", 4, {{TEdit::Wrong, 3000}}, 2},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TTruth truth = MakeTruth(c.Channels, 520, buffers, c.Edits, {});
        const QString path = folder.filePath(QString::fromUtf8(c.Name) + " @ 1 Raw.bin");
        logtest::WriteFile(path.toStdString(), BytesOf(truth.Words, truth.Words.size()));
        logread::TIndexSettings settings;
        settings.BufferSize = 4 * 520;
        logread::TIndexOptions options;
        options.UseCache = false;
        logread::TLogIndex index(path, settings, options);
        index.Refresh();
        EXPECT_EQ(index.Totals().Breaks, c.Breaks);
        EXPECT_TRUE(index.Realignments().empty());
        EXPECT_EQ(index.Scans(), (truth.Words.size() + c.Channels - 1) / c.Channels);
        EXPECT_EQ(logread::TScanReader(path, settings).Scans(), index.Scans());
    }
}

// A log that grows just past a loss: the words after the break do not yet
// tell; once it has grown, it is read as the whole log is.
TEST(LostWordsGrowing, ABreakTheWordsDidNotYetTellIsReadAgain) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const TTruth truth = MakeTruth(16, 520, 30, {{TEdit::Lose, 10 * 520 - 30}}, {});
    const QString path = folder.filePath("growing @ 1 Raw.bin");
    logread::TIndexSettings settings;
    settings.BufferSize = 4 * 520;
    logread::TIndexOptions options;
    options.UseCache = false;
    options.ChunkBytes = 2080;
    logtest::WriteFile(path.toStdString(), BytesOf(truth.Words, 10 * 520));
    logread::TLogIndex growing(path, settings, options);
    growing.Refresh();
    EXPECT_EQ(growing.Totals().Breaks, 1u);
    EXPECT_TRUE(growing.Realignments().empty()) << "four scans and a buffer are not there yet";
    logtest::WriteFile(path.toStdString(), BytesOf(truth.Words, truth.Words.size()));
    EXPECT_EQ(growing.Refresh(), logread::TRefreshOutcome::Rebuilt);
    logread::TLogIndex whole(path, settings, options);
    whole.Refresh();
    ASSERT_EQ(whole.Realignments().size(), 1u);
    ASSERT_EQ(growing.Realignments().size(), 1u);
    EXPECT_EQ(growing.Realignments()[0].Word, whole.Realignments()[0].Word);
    EXPECT_EQ(growing.Scans(), whole.Scans());
    EXPECT_EQ(growing.Totals().Breaks, whole.Totals().Breaks);
    // A log that grew with nothing left to tell is not read again.
    logtest::AppendFile(path.toStdString(), BytesOf(truth.Words, 520));
    EXPECT_EQ(growing.Refresh(), logread::TRefreshOutcome::Grew);
}

} // namespace
