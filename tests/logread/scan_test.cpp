// The scan reader: row s is scan s, against a plain decoding by scan of the
// plain word-by-word reading (LogMaker.h); its flags against the index's
// marks; hand-made scans whose flags are known; reads of any range, any
// channels, on any number of threads.
#include "LogMaker.h"

#include "logread/LogIndex.h"
#include "logread/ScanReader.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>

namespace {

using logtest::TRecipe;
using logtest::TReference;

constexpr std::uint32_t Buffer = 520;

// Rows of scans, as a plain decoding by scan has them.
struct TRows {
    std::size_t Columns = 0;
    std::vector<std::int16_t> Counts;
    std::vector<std::uint32_t> Flags;
    std::uint64_t OtherChannelSamples = 0;
};

// Scans [first, end) of the channels from the plain reading: each word's
// sample in its channel's column of its scan (the first of two), each
// word's kind as its scan's flag; the scans of the places lost where the
// lanes were set right again flagged as breaks.
TRows RefRows(const TReference& ref, const std::vector<std::uint32_t>& channels,
              std::uint64_t first, std::uint64_t end) {
    TRows rows;
    rows.Columns = channels.size();
    const std::uint64_t c = ref.Channels;
    const auto n = static_cast<std::size_t>(end - first);
    rows.Counts.assign(n * channels.size(), 0);
    rows.Flags.assign(n, (1u << channels.size()) - 1u);
    std::map<std::uint32_t, std::size_t> column;
    for (std::size_t j = 0; j < channels.size(); ++j) {
        column[channels[j]] = j;
    }
    const std::size_t words = ref.Words.size();
    for (auto p = static_cast<std::size_t>(ref.WordOfScan(first));
         p < std::min(static_cast<std::size_t>(ref.WordOfScan(end)), words); ++p) {
        const auto row = static_cast<std::size_t>(ref.Place[p] / c - first);
        std::uint32_t& flags = rows.Flags[row];
        const std::uint8_t marks = ref.Marks[p];
        flags |= (marks & logread::MarkBreak) != 0 ? RowSequenceBreak : 0;
        flags |= (marks & logread::MarkPartialTail) != 0 ? RowPartialTail : 0;
        switch (ref.Kind[p]) {
        case TReference::Sample: {
            const std::uint32_t channel = ref.ChannelOf(p);
            if (channel % 8 >= c / 2) {
                flags |= RowOtherChannel;
                ++rows.OtherChannelSamples;
            } else if (const auto at = column.find(channel);
                       at != column.end() && (flags >> at->second & 1u) != 0) {
                rows.Counts[row * channels.size() + at->second] = CountsOf(ref.Words[p]);
                flags &= ~(1u << at->second);
            }
            break;
        }
        case TReference::Invalid:
            flags |= RowInvalidWord;
            break;
        case TReference::Fill:
            flags |= RowShortTransfer;
            break;
        case TReference::ZeroBuffer:
            flags |= RowZeroBuffer;
            break;
        case TReference::GainChange:
            flags |= RowGainChange;
            break;
        }
    }
    std::uint64_t shift = 0;
    for (const logread::TRealignment& realignment : ref.Realignments) {
        for (std::uint64_t place = realignment.Word + shift;
             place < realignment.Word + realignment.Shift; ++place) {
            if (place >= first * c && place < end * c) {
                rows.Flags[static_cast<std::size_t>(place / c - first)] |= RowSequenceBreak;
            }
        }
        shift = realignment.Shift;
    }
    for (std::uint64_t s = first; s < end; ++s) {
        if ((s + 1) * c > ref.EndPlace) {
            rows.Flags[static_cast<std::size_t>(s - first)] |= RowBeyondLogEnd;
        }
    }
    return rows;
}

TRows ReadRows(const logread::TScanReader& reader, std::uint64_t first, std::uint64_t end,
               const std::vector<std::uint32_t>& channels, unsigned threads) {
    TRows rows;
    rows.Columns = channels.empty() ? reader.ChannelIds().size() : channels.size();
    rows.Counts.resize(static_cast<std::size_t>(end - first) * rows.Columns);
    rows.Flags.resize(static_cast<std::size_t>(end - first));
    rows.OtherChannelSamples =
        reader.Read(first, end, channels, rows.Counts.data(), rows.Flags.data(), threads)
            .OtherChannelSamples;
    return rows;
}

void ExpectRows(const TRows& got, const TRows& want, std::uint64_t first) {
    ASSERT_EQ(got.Flags.size(), want.Flags.size());
    for (std::size_t row = 0; row < want.Flags.size(); ++row) {
        ASSERT_EQ(got.Flags[row], want.Flags[row]) << "scan " << first + row;
        for (std::size_t j = 0; j < want.Columns; ++j) {
            ASSERT_EQ(got.Counts[row * want.Columns + j], want.Counts[row * want.Columns + j])
                << "scan " << first + row << " column " << j;
        }
    }
}

const TRecipe Recipes[] = {
    {"Sound16", 16, Buffer, 300},
    {"InvalidWords", 16, Buffer, 300, 1, 0, 0.004, 0, 0, 0, 0, 0, 0, 3},
    {"DroppedWords", 16, Buffer, 300, 1, 0, 0, 5, 0, 0, 0, 0, 0, 4},
    {"WrongChannels", 6, Buffer, 300, 1, 0, 0, 0, 9, 0, 0, 0, 0, 5},
    {"ShortTransfers", 16, Buffer, 300, 1, 0, 0, 0, 0, 25, 0, 0, 0, 6},
    {"ShortTransfersNoBufferSize", 8, Buffer, 300, 1, 0, 0, 0, 0, 25, 0, 0, 0, 7, false},
    {"ZeroSamplesAndFill", 4, Buffer, 300, 0, 0, 0, 0, 0, 30, 0.3, 0, 0, 8},
    {"StartsInsideAScan", 10, Buffer, 300, 1, 5, 0.001, 2, 0, 3, 0, 0, 0, 9},
    {"PartialBufferAndCutWord", 16, Buffer, 300, 1, 0, 0.001, 1, 0, 2, 0, 77, 3, 10},
    {"CutWordNoBufferSize", 2, Buffer, 300, 1, 0, 0.001, 0, 0, 0, 0, 0, 2, 11, false},
    {.Name = "EverythingAtOnce",
     .Channels = 12,
     .BufferWords = Buffer,
     .Buffers = 400,
     .FirstSlot = 3,
     .InvalidRate = 0.003,
     .Dropped = 11,
     .WrongChannels = 5,
     .ShortTransfers = 20,
     .PartialWords = 100,
     .CutBytes = 1,
     .Seed = 12,
     .ZeroBuffers = 6,
     .GainChanges = 30},
};

class ScanTest : public ::testing::TestWithParam<TRecipe> {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        const TRecipe& recipe = GetParam();
        log = logtest::MakeLog(recipe);
        path = folder.filePath("run 62500 Hz @ 1 Raw.bin");
        logtest::WriteFile(path.toStdString(), log.Bytes);
        const std::uint32_t bufferWords = recipe.BufferSizeKnown ? recipe.BufferWords : 0;
        ref = logtest::Reference(log, recipe.Channels, bufferWords, recipe.CutBytes, recipe.Gain);
        settings.BufferSize = 4 * bufferWords;
    }
    QTemporaryDir folder;
    logtest::TMadeLog log;
    QString path;
    TReference ref;
    logread::TLogSettings settings;
};

// The whole log, ranges of every size anywhere (each read on its own, from
// the words just before it), channels chosen, on one thread and several.
TEST_P(ScanTest, RowsAreTheScansOfThePlainReading) {
    const logread::TScanReader reader(path, settings);
    ASSERT_EQ(reader.Words(), ref.Words.size());
    ASSERT_EQ(reader.Scans(), ref.Scans());
    const std::vector<std::uint32_t> all = logread::RunChannels(GetParam().Channels);
    ASSERT_EQ(reader.ChannelIds(), all);
    const std::uint64_t scans = ref.Scans();
    for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        const TRows whole = ReadRows(reader, 0, scans + 2, {}, threads);
        const TRows want = RefRows(ref, all, 0, scans + 2);
        ExpectRows(whole, want, 0);
        EXPECT_EQ(whole.OtherChannelSamples, want.OtherChannelSamples);
    }
    // Taken as a log without lost words: the same rows where it has none,
    // else it says so.
    {
        const logread::TScanReader assuming(path, settings, logread::TLostWords::AssumeNone);
        if (ref.Realignments.empty()) {
            ASSERT_EQ(assuming.Scans(), scans);
            ExpectRows(ReadRows(assuming, 0, scans + 2, {}, 3), RefRows(ref, all, 0, scans + 2), 0);
        } else {
            EXPECT_THROW(ReadRows(assuming, 0, scans, {}, 3), logread::TLostWordsFound);
        }
    }
    logtest::TRandom random(GetParam().Seed);
    for (int round = 0; round < 40; ++round) {
        const std::uint64_t first = random() % scans;
        const std::uint64_t end = first + 1 + random() % std::min<std::uint64_t>(3000, scans);
        std::vector<std::uint32_t> channels = all;
        if (round % 2 == 1) {
            // A few channels, in any order.
            std::vector<std::uint32_t> picked;
            for (const std::uint32_t channel : all) {
                if (random() % 3 == 0) {
                    const auto at = static_cast<std::ptrdiff_t>(random() % (picked.size() + 1));
                    picked.insert(picked.begin() + at, channel);
                }
            }
            channels = picked.empty() ? std::vector<std::uint32_t>{all.back()} : picked;
        }
        SCOPED_TRACE(testing::Message() << "scans " << first << ".." << end);
        ExpectRows(ReadRows(reader, first, end, channels, 1), RefRows(ref, channels, first, end),
                   first);
    }
}

// Each kind of word flags the scans that hold it, as the index marks them.
TEST_P(ScanTest, FlagsAreTheIndexsMarks) {
    logread::TIndexSettings indexSettings;
    indexSettings.BufferSize = settings.BufferSize;
    logread::TIndexOptions options;
    options.UseCache = false;
    options.ChunkBytes = 7000;
    const auto index = std::make_shared<logread::TLogIndex>(path, indexSettings, options);
    index->Refresh();
    const std::uint64_t scans = index->Scans();
    const std::uint32_t c = index->Channels();
    const std::map<std::uint8_t, std::uint32_t> flagOf = {
        {logread::MarkInvalid, RowInvalidWord},         {logread::MarkBreak, RowSequenceBreak},
        {logread::MarkShortTransfer, RowShortTransfer}, {logread::MarkZeroBuffer, RowZeroBuffer},
        {logread::MarkGainChange, RowGainChange},       {logread::MarkPartialTail, RowPartialTail}};
    std::map<std::uint32_t, std::set<std::uint64_t>> marked;
    const logread::TRealignments realignments = index->Realignments();
    const auto placeOf = [&](std::uint64_t word) { return logread::PlaceOf(realignments, word); };
    for (const logread::TMark& mark : index->Marks(0, scans + 1, 1u << 20)) {
        // A partial tail of no whole word: the last word's.
        const std::uint64_t from = mark.Words == 0 ? mark.Word - 1 : mark.Word;
        const std::uint64_t last = from + std::max<std::uint32_t>(mark.Words, 1) - 1;
        // A break where words were lost: the scans of their places too.
        for (std::uint64_t scan = (placeOf(from) - mark.Lost) / c;
             scan <= placeOf(last) / c && scan < scans; ++scan) {
            marked[flagOf.at(mark.Kind)].insert(scan);
        }
    }
    // Through the index too: the same rows.
    const logread::TScanReader reader(index);
    const TRows rows = ReadRows(reader, 0, scans, {}, 2);
    ExpectRows(rows, ReadRows(logread::TScanReader(path, settings), 0, scans, {}, 1), 0);
    for (const auto& [mark, flag] : flagOf) {
        std::set<std::uint64_t> flagged;
        for (std::uint64_t scan = 0; scan < scans; ++scan) {
            if ((rows.Flags[static_cast<std::size_t>(scan)] & flag) != 0) {
                flagged.insert(scan);
            }
        }
        EXPECT_EQ(flagged, marked[flag]) << "mark " << int{mark};
    }
    // And check's counts: every word of a kind is in a flagged scan.
    const logread::TScanTotals totals = index->Totals();
    EXPECT_EQ(totals.InvalidWords != 0, !marked[RowInvalidWord].empty());
    EXPECT_EQ(totals.ZeroBuffers != 0, !marked[RowZeroBuffer].empty());
    EXPECT_EQ(totals.GainChanges != 0, !marked[RowGainChange].empty());
    EXPECT_EQ(totals.FillWords != 0, !marked[RowShortTransfer].empty());
    EXPECT_EQ(totals.Breaks != 0, !marked[RowSequenceBreak].empty());
}

INSTANTIATE_TEST_SUITE_P(Logs, ScanTest, ::testing::ValuesIn(Recipes),
                         [](const ::testing::TestParamInfo<TRecipe>& param) {
                             return std::string(param.param.Name);
                         });

// A log larger than a piece of work, read on several threads and as rows
// for the writers a block at a time.
TEST(ScanReader, LargeLogInPiecesAndBlocks) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    TRecipe recipe{"large", 16, Buffer, 4200};
    recipe.InvalidRate = 0.0005;
    recipe.ShortTransfers = 9;
    recipe.Dropped = 3;
    recipe.ZeroBuffers = 2;
    recipe.Seed = 31;
    const logtest::TMadeLog log = logtest::MakeLog(recipe);
    const QString path = folder.filePath("large @ 1 Raw.bin");
    logtest::WriteFile(path.toStdString(), log.Bytes);
    const TReference ref = logtest::Reference(log, 16, Buffer, 0);
    logread::TLogSettings settings;
    settings.BufferSize = 4 * Buffer;
    const logread::TScanReader reader(path, settings);
    const std::uint64_t scans = reader.Scans();
    ASSERT_GT(scans, 2u << 16); // three pieces and more
    const TRows want = RefRows(ref, reader.ChannelIds(), 0, scans);
    ExpectRows(ReadRows(reader, 0, scans, {}, 4), want, 0);

    logread::TLogScanSource source(reader, 0, scans);
    EXPECT_EQ(source.Rows(), scans);
    for (int pass = 0; pass < 2; ++pass) {
        TRows rows;
        rows.Columns = 16;
        TScanBlock block;
        while (source.Next(block)) {
            ASSERT_EQ(block.Columns, 16u);
            rows.Counts.insert(rows.Counts.end(), block.Counts.begin(), block.Counts.end());
            rows.Flags.insert(rows.Flags.end(), block.Flags.begin(), block.Flags.end());
        }
        ExpectRows(rows, want, 0);
        source.Rewind();
    }
}

// Words of a run of four channels (0, 8, 1, 9 in each scan, gain 1), a
// buffer of 16 words each.
std::uint32_t Word(std::uint32_t converterChannel, std::uint32_t counts, std::uint32_t gain = 1) {
    return converterChannel << 20 | gain << 16 | counts;
}

// Hand-made scans and the rows they give: columns 0, 1, 8, 9 in channel
// order (bit 0: channel 0, bit 1: channel 1, bit 2: channel 8, bit 3:
// channel 9).
TEST(ScanReader, FlagsOfHandMadeScans) {
    // Scan k of the good log: counts 10 k + place.
    std::vector<std::uint32_t> good;
    for (std::uint32_t k = 0; k < 8; ++k) {
        for (std::uint32_t place = 0; place < 4; ++place) {
            good.push_back(Word(place / 2, 10 * k + place));
        }
    }
    struct TCase {
        const char* Name;
        std::vector<std::uint32_t> Words;
        std::uint32_t BufferWords;
        std::size_t CutBytes;
        std::vector<std::uint32_t> Flags;
        std::vector<std::int16_t> FirstScan; // counts of scan 0, channel order
    };
    std::vector<std::uint32_t> invalid = good;
    invalid[5] |= 0x80000000u; // scan 1, channel 8
    // Six words of fill in scans 2 and 3; the stream goes on in the next
    // buffer.
    std::vector<std::uint32_t> shortTransfer = good;
    shortTransfer.insert(shortTransfer.begin() + 10, 6, 0u);
    shortTransfer.resize(32);
    std::vector<std::uint32_t> lost = good;
    lost.erase(lost.begin() + 6); // scan 1's channel 1: the rest shift by a place
    lost.push_back(Word(0, 80));  // what came next
    std::vector<std::uint32_t> zeros = good;
    std::fill(zeros.begin() + 16, zeros.begin() + 32, 0u); // the second buffer
    std::vector<std::uint32_t> gain = good;
    gain[2] = Word(1, 2, 3); // scan 0, channel 1
    std::vector<std::uint32_t> other = good;
    other[6] = Word(2, 16); // scan 1: channel 2 where channel 1 was due
    std::vector<std::uint32_t> startsWithZero = good;
    startsWithZero[0] = 0; // a zero word at gain 1: of another gain
    const std::uint32_t all = 0b1111;
    const TCase cases[] = {
        {"WholeScans", good, 16, 0, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 2, 1, 3}},
        {"InvalidWord",
         invalid,
         16,
         0,
         {0, RowInvalidWord | 0b0100, 0, 0, 0, 0, 0, 0},
         {0, 2, 1, 3}},
        // Fill from the first place where no zero word is due: all of it at
        // gain 1; nothing after it moves.
        {"ShortTransfer",
         shortTransfer,
         16,
         0,
         {0, 0, RowShortTransfer | 0b1010, RowShortTransfer | all, 0, 0, 0, 0},
         {0, 2, 1, 3}},
        // From word 6 on each word stands a place early: channel 9's word
        // takes channel 1's (the words cannot tell which of the two was
        // lost), channel 0's breaks channel 8's sequence, and from there on
        // the words are read a place later: scan 1 is without channel 9,
        // scan 2 (the break's) and the rest whole.
        {"LostWord",
         lost,
         16,
         0,
         {0, RowSequenceBreak | 0b1000, RowSequenceBreak, 0, 0, 0, 0, 0},
         {0, 2, 1, 3}},
        {"ZeroBuffer",
         zeros,
         16,
         0,
         {0, 0, 0, 0, RowZeroBuffer | all, RowZeroBuffer | all, RowZeroBuffer | all,
          RowZeroBuffer | all},
         {0, 2, 1, 3}},
        // Without the buffer size the zeros are fill and samples of
        // channel 0 and 8 (gain 1: no zero word is due, so all fill).
        {"ZerosWithoutBufferSize",
         zeros,
         0,
         0,
         {0, 0, 0, 0, RowShortTransfer | all, RowShortTransfer | all, RowShortTransfer | all,
          RowShortTransfer | all},
         {0, 2, 1, 3}},
        {"GainChange", gain, 16, 0, {RowGainChange | 0b0010, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 1, 3}},
        {"ChannelOutsideTheRun",
         other,
         16,
         0,
         {0, RowSequenceBreak | RowOtherChannel | 0b0010, RowSequenceBreak, 0, 0, 0, 0, 0},
         {0, 2, 1, 3}},
        {"ZeroWordAtTheStart",
         startsWithZero,
         16,
         0,
         {RowGainChange | 0b0001, 0, 0, 0, 0, 0, 0, 0},
         {0, 2, 1, 3}},
        // A partial buffer at the end, and a cut word after it.
        {"PartialBufferAndCutWord",
         std::vector<std::uint32_t>(good.begin(), good.begin() + 22),
         16,
         2,
         {0, 0, 0, 0, RowPartialTail, RowPartialTail | RowBeyondLogEnd | 0b1010,
          RowBeyondLogEnd | all},
         {0, 2, 1, 3}},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        logtest::TMadeLog log;
        log.Words = c.Words;
        std::string bytes;
        for (const std::uint32_t word : c.Words) {
            for (unsigned shift = 0; shift < 32; shift += 8) {
                bytes.push_back(static_cast<char>(word >> shift));
            }
        }
        bytes.append(c.CutBytes, '\x5A');
        const QString path = folder.filePath(QString::fromUtf8(c.Name) + " @ 1 Raw.bin");
        logtest::WriteFile(path.toStdString(), bytes);
        logread::TLogSettings settings;
        settings.BufferSize = 4 * c.BufferWords;
        settings.Channels = 4;
        const logread::TScanReader reader(path, settings);
        const TRows rows = ReadRows(reader, 0, c.Flags.size(), {}, 1);
        EXPECT_EQ(rows.Flags, c.Flags);
        EXPECT_EQ(std::vector<std::int16_t>(rows.Counts.begin(), rows.Counts.begin() + 4),
                  c.FirstScan);
    }
}

TEST(ScanReader, ChannelsNotOfTheRunAreRefused) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const logtest::TMadeLog log = logtest::MakeLog(TRecipe{"four", 4, Buffer, 4});
    const QString path = folder.filePath("four @ 1 Raw.bin");
    logtest::WriteFile(path.toStdString(), log.Bytes);
    const logread::TScanReader reader(path, {});
    EXPECT_EQ(reader.Channels(), 4u);
    std::int16_t counts[32];
    const std::vector<std::vector<std::uint32_t>> bad = {{2}, {0, 0}, {16}};
    for (const auto& channels : bad) {
        EXPECT_THROW(reader.Read(0, 2, channels, counts, nullptr), std::invalid_argument);
    }
    const std::uint32_t nine[] = {9, 0};
    reader.Read(0, 2, nine, counts, nullptr);
    EXPECT_EQ(counts[0], CountsOf(log.Words[3]));
    EXPECT_EQ(counts[1], CountsOf(log.Words[0]));
}

} // namespace
