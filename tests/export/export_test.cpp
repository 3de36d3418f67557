// The exports' rows are the logger's all-channel CSV's rows; their flags
// mark what the CSV shows and what the log's check finds; the writers leave
// nothing half-written behind.
#include "ExportSamples.h"

#include "export/Export.h"
#include "export/ScanAssembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>
#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

// All rows of a source.
TScanBlock AllRows(TScanSource& source) {
    TScanBlock all;
    TScanBlock block;
    while (source.Next(block)) {
        all.Columns = block.Columns;
        all.Counts.insert(all.Counts.end(), block.Counts.begin(), block.Counts.end());
        all.Flags.insert(all.Flags.end(), block.Flags.begin(), block.Flags.end());
    }
    return all;
}

std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find(separator, at)) != std::string::npos;) {
        parts.push_back(text.substr(at, end - at));
        at = end + separator.size();
    }
    parts.push_back(text.substr(at));
    return parts;
}

std::string Trimmed(const std::string& text) {
    return text.substr(std::min(text.find_first_not_of(' '), text.size()));
}

TEST(ExportRows, AreTheRowsOfTheAllChannelCSV) {
    for (const TSampleCase& sample : SampleCases()) {
        SCOPED_TRACE(sample.Base);
        const TSampleLog log = MakeSampleLog(sample.Plan);
        std::vector<std::string> lines = Split(AllChannelCSV(log), "\r\n");
        ASSERT_EQ(lines.back(), "");
        lines.pop_back();
        lines.erase(lines.begin()); // the header

        TMemoryLogBytes bytes(log.Bytes);
        TRawScanSource source(bytes, log.BufferSize, log.Channels);
        const TScanBlock rows = AllRows(source);
        const std::vector<std::uint32_t> channels = LogChannelOrder(log.Channels);
        ASSERT_EQ(rows.Columns, channels.size());
        ASSERT_EQ(rows.Rows(), lines.size());
        EXPECT_EQ(source.Words(), log.Bytes.size() / 4);
        EXPECT_EQ(source.PartialWordBytes(), log.Bytes.size() % 4);
        EXPECT_EQ(source.Rows(), lines.size());
        const std::uint32_t allEmpty = (1u << channels.size()) - 1u;
        std::size_t invalid = 0;
        for (std::size_t i = 0; i < rows.Rows(); ++i) {
            const std::vector<std::string> fields = Split(lines[i], ",");
            ASSERT_EQ(fields[0], std::to_string(i));
            const std::uint32_t flags = rows.Flags[i];
            if (fields[1] == "INVALID") {
                ++invalid;
                EXPECT_EQ(flags & (RowInvalidWord | RowEmptyColumns), RowInvalidWord | allEmpty)
                    << "row " << i;
                continue;
            }
            ASSERT_EQ(fields.size(), 17u);
            EXPECT_EQ(flags & (RowInvalidWord | RowOtherChannel), 0u) << "row " << i;
            for (std::size_t j = 0; j < channels.size(); ++j) {
                const std::string& field = fields[1 + channels[j]];
                const std::int16_t counts = rows.Counts[i * channels.size() + j];
                if ((flags >> j & 1u) != 0) {
                    EXPECT_EQ(field, "") << "row " << i << " column " << j;
                    EXPECT_EQ(counts, 0);
                } else {
                    EXPECT_EQ(Trimmed(VoltsText(counts, log.RangeCode, '.')), Trimmed(field))
                        << "row " << i << " column " << j;
                }
            }
        }
        if (sample.Plan.InvalidEvery != 0) {
            EXPECT_GT(invalid, 0u);
        }
    }
}

// Words of a run of four channels (0, 8, 1, 9 in each scan) with the given
// counts; 0 for a zero word, and a word of the wrong channel where asked.
struct TFlagCase {
    const char* Name;
    std::vector<std::uint32_t> Words; // one buffer of 16 words each
    std::vector<std::uint32_t> Flags; // of the rows
};

std::uint32_t Word(std::uint32_t converterChannel, std::uint32_t counts) {
    return converterChannel << 20 | 1u << 16 | counts;
}

TEST(ExportRows, FlagsMarkInvalidWordsBreaksShortTransfersAndEmptyColumns) {
    // Columns: channel 0, 8, 1, 9; bit j: column j empty.
    const std::vector<std::uint32_t> scan = {Word(0, 10), Word(0, 11), Word(1, 12), Word(1, 13)};
    std::vector<std::uint32_t> fourScans;
    for (int k = 0; k < 4; ++k) {
        fourScans.insert(fourScans.end(), scan.begin(), scan.end());
    }
    std::vector<std::uint32_t> shortTransfer(scan.begin(), scan.end());
    shortTransfer.push_back(Word(0, 14));
    shortTransfer.push_back(Word(0, 15));
    shortTransfer.resize(16, 0u); // ten words of zero fill
    std::vector<std::uint32_t> invalid = fourScans;
    invalid[5] |= 0x80000000u;
    std::vector<std::uint32_t> broken = fourScans;
    broken.erase(broken.begin() + 6); // channel 1 of the second scan lost
    broken.push_back(Word(1, 9));
    // A zero word that keeps to the sequence is a sample (channel 0, 0 V).
    std::vector<std::uint32_t> zeroSample(fourScans.begin(), fourScans.begin() + 12);
    zeroSample.push_back(0u);
    zeroSample.resize(16, 0u);

    const TFlagCase cases[] = {
        {"WholeScans", fourScans, {0, 0, 0, 0}},
        {"InvalidWordSplitsTheScan", invalid, {0, 0b1110, RowInvalidWord | 0b1111, 0, 0, 0b0011}},
        // Words 4 and 5, then zero fill: channel 0 was followed by 0 where
        // 1 was due. The fill makes rows of channels 0 and 8 at 0 V.
        {"ShortTransfer",
         shortTransfer,
         {0, 0b1100, RowShortTransfer | 0b1100, RowShortTransfer | 0b1100,
          RowShortTransfer | 0b1100, RowShortTransfer | 0b1100, RowShortTransfer | 0b1100}},
        // From word 6 on every word has the other converter's place:
        // converter 1 has channel 0 twice (word 7) and channel 1 twice (the
        // last word), where the other channel was due.
        {"LostWord", broken, {0, 0b1000, RowSequenceBreak, 0, RowSequenceBreak | 0b0111}},
        // Words 12 and 13 are zero and due: samples; 14 and 15 are not due.
        {"ZeroSampleInTheSequence", zeroSample, {0, 0, 0, 0b1100, RowShortTransfer | 0b1100}},
    };
    for (const TFlagCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(c.Words.size(), 16u);
        std::vector<unsigned char> bytes(4 * c.Words.size());
        for (std::size_t i = 0; i < c.Words.size(); ++i) {
            for (unsigned b = 0; b < 4; ++b) {
                bytes[4 * i + b] = static_cast<unsigned char>(c.Words[i] >> (8 * b));
            }
        }
        TScanAssembler assembler(4);
        TScanBlock rows;
        assembler.AddBuffer(bytes.data(), bytes.size(), rows);
        EXPECT_EQ(rows.Flags, c.Flags);
    }
}

TEST(ExportRows, ASampleOfAChannelOutsideTheColumnsIsFlaggedAndCounted) {
    // A two-channel run (channels 0 and 8) with a word of converter channel 3.
    const std::vector<std::uint32_t> words = {Word(0, 1), Word(0, 2), Word(3, 3), Word(0, 4)};
    std::vector<unsigned char> bytes(16);
    for (std::size_t i = 0; i < words.size(); ++i) {
        for (unsigned b = 0; b < 4; ++b) {
            bytes[4 * i + b] = static_cast<unsigned char>(words[i] >> (8 * b));
        }
    }
    TScanAssembler assembler(2);
    TScanBlock rows;
    assembler.AddBuffer(bytes.data(), bytes.size(), rows);
    // Channel 3 (where channel 0 was due) does not close the row of
    // channels 0 and 8; channel 8 again does.
    EXPECT_EQ(rows.Flags, (std::vector<std::uint32_t>{RowOtherChannel | RowSequenceBreak, 0b01}));
    EXPECT_EQ(rows.Counts, (std::vector<std::int16_t>{1, 2, 0, 4}));
    EXPECT_EQ(assembler.OtherChannelSamples(), 1u);
}

TEST(ExportRows, ChannelCountComesFromTheFirstWords) {
    struct Case {
        std::vector<std::uint32_t> ConverterChannels; // of converter 0's words
        std::uint32_t Channels;
    };
    const Case cases[] = {
        {{0, 1, 2, 3, 4, 5, 6, 7, 0}, 16},
        {{0, 1, 2, 0, 1}, 6},
        {{0, 0, 0}, 2},
        {{1, 2, 3, 0}, 8}, // the log starts inside a scan
        {{0, 1, 2, 3}, 8}, // no step back within the words there are
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes;
        for (const std::uint32_t channel : c.ConverterChannels) {
            for (const std::uint32_t word : {Word(channel, 5), Word(channel, 6)}) {
                for (unsigned b = 0; b < 4; ++b) {
                    bytes.push_back(static_cast<unsigned char>(word >> (8 * b)));
                }
            }
        }
        EXPECT_EQ(ChannelCountFromWords(bytes.data(), bytes.size() / 4), c.Channels);
    }
}

TEST(ExportMetadata, ConversionAndOffsetGiveTheConvertersVolts) {
    for (std::uint32_t range = 0; range < 8; ++range) {
        const TExportMetadata metadata = MakeExportMetadata(62500, range, "r", {0, 8}, "x");
        for (std::int32_t counts = -32768; counts < 32768; ++counts) {
            const auto c = static_cast<std::int16_t>(counts);
            ASSERT_EQ(c * metadata.Conversion + metadata.Offset, CountsToVolts(c, range))
                << "range " << range << " counts " << counts;
            // Exact in float32 too, as the volts of HDF5 files are made.
            if (HasVoltScale(metadata)) {
                ASSERT_EQ(static_cast<float>(c) * static_cast<float>(metadata.Conversion),
                          CountsToVolts(c, range))
                    << "range " << range << " counts " << counts;
            }
        }
    }
    const TExportMetadata metadata = MakeExportMetadata(1000, 1, "±5V", LogChannelOrder(16),
                                                        "20261216_030502 1000 Hz @ 1 Raw.bin");
    EXPECT_EQ(metadata.ChannelNames.front(), "Ch0");
    EXPECT_EQ(metadata.ChannelNames[1], "Ch8");
    EXPECT_EQ(metadata.ChannelNames.back(), "ChF");
    EXPECT_EQ(metadata.StartTime, "2026-12-16T03:05:02");
}

TEST(ExportMetadata, LogNamesGiveTheStartTimeAndTheRate) {
    struct Case {
        const char* Name;
        const char* Start;
        double Rate; // 0: none
    };
    const Case cases[] = {
        {"20261216_030502 62500 Hz @ 1 Raw.bin", "2026-12-16T03:05:02", 62500},
        {"logs/20261216_030502 1000,5 Hz @ 3D Raw.bin", "2026-12-16T03:05:02", 1000.5},
        {"20261216_030502 0.25 Hz @ 1 Raw.bin", "2026-12-16T03:05:02", 0.25},
        {"20261216_030502 fast Hz @ 1 Raw.bin", "2026-12-16T03:05:02", 0},
        {"20261216_030502 0 Hz @ 1 Raw.bin", "2026-12-16T03:05:02", 0},
        {"run @ 1 Raw.bin", "", 0},
        {"2026121_030502 62500 Hz @ 1 Raw.bin", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(StartTimeFromLogName(c.Name), c.Start);
        const std::optional<double> rate = RateFromLogName(c.Name);
        EXPECT_EQ(rate.value_or(0), c.Rate);
    }
}

// A source that fails after some rows, as a read error would.
class TFailingSource final : public TScanSource {
public:
    explicit TFailingSource(TScanSource& source) : FSource(source) {}
    bool Next(TScanBlock& block) override {
        if (++FBlocks > 1) {
            throw std::runtime_error("the log cannot be read");
        }
        return FSource.Next(block);
    }
    void Rewind() override {
        FBlocks = 0;
        FSource.Rewind();
    }
    std::uint64_t Rows() override { return FSource.Rows(); }

private:
    TScanSource& FSource;
    int FBlocks = 0;
};

class ExportFiles : public ::testing::Test {
protected:
    void SetUp() override {
        const auto base = std::filesystem::temp_directory_path();
        for (int n = 0;; ++n) {
            folder = base / ("daq-export-" + std::to_string(n));
            if (std::filesystem::create_directory(folder)) {
                break;
            }
        }
        TSampleLogPlan plan;
        plan.Name = "20261216_030502 62500 Hz @ 1 Raw.bin";
        plan.Buffers = 600; // 1.2 MB of words
        log = MakeSampleLog(plan);
        metadata = MakeExportMetadata(62500, 1, "±5V", LogChannelOrder(16), plan.Name);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // The formats this build writes.
    static std::vector<TExportFormat> Formats() {
        std::vector<TExportFormat> formats;
        for (const TExportFormat format :
             {TExportFormat::Hdf5, TExportFormat::Npy, TExportFormat::Npz, TExportFormat::Sigrok}) {
            if (!ExportUnavailable(format)) {
                formats.push_back(format);
            }
        }
        return formats;
    }
    void Export(TExportFormat format, const std::string& path, const TExportOptions& options) {
        TMemoryLogBytes bytes(log.Bytes);
        TRawScanSource source(bytes, log.BufferSize, log.Channels);
        ExportScans(format, path, metadata, options, source);
    }

    std::filesystem::path folder;
    TSampleLog log;
    TExportMetadata metadata;
};

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(ExportFiles, AnExistingFileIsReplacedOnlyWhenTold) {
    for (const TExportFormat format : Formats()) {
        const std::string name = std::string("log") + ExportFileEnding(format);
        SCOPED_TRACE(name);
        const std::string path = (folder / name).string();
        std::ofstream(path) << "an older file";
        try {
            Export(format, path, {});
            FAIL() << "an existing file was replaced";
        } catch (const EExportError& error) {
            EXPECT_TRUE(error.BadTarget());
            EXPECT_EQ(std::string(error.what()), "'" + path + "' exists: it was not replaced");
        }
        EXPECT_EQ(ReadFile(path), "an older file");
        TExportOptions replace;
        replace.Replace = true;
        Export(format, path, replace);
        EXPECT_GT(std::filesystem::file_size(path), log.Bytes.size() / 2);
    }
    EXPECT_EQ(Files().size(), Formats().size()); // no temporary file left
}

TEST_F(ExportFiles, AFolderThatCannotBeWrittenIsRefused) {
    for (const TExportFormat format : Formats()) {
        SCOPED_TRACE(ExportFileEnding(format));
        const std::string path = (folder / "missing" / "log").string() + ExportFileEnding(format);
        try {
            Export(format, path, {});
            FAIL() << "wrote into a missing folder";
        } catch (const EExportError& error) {
            EXPECT_TRUE(error.BadTarget());
            EXPECT_EQ(std::string(error.what()).rfind("cannot create '" + path + "': ", 0), 0u)
                << error.what();
        }
    }
    EXPECT_EQ(Files(), std::vector<std::string>{});
}

TEST_F(ExportFiles, AFailingSourceLeavesNothingBehind) {
    for (const TExportFormat format : Formats()) {
        SCOPED_TRACE(ExportFileEnding(format));
        TMemoryLogBytes bytes(log.Bytes);
        TRawScanSource rows(bytes, log.BufferSize, log.Channels);
        TFailingSource source(rows);
        const std::string path = (folder / "log").string() + ExportFileEnding(format);
        EXPECT_THROW(ExportScans(format, path, metadata, {}, source), std::runtime_error);
    }
    EXPECT_EQ(Files(), std::vector<std::string>{});
}

TEST_F(ExportFiles, TheSameRowsGiveTheSameBytes) {
    // Whatever the source's blocks and the file's name: nothing in a file
    // tells when or where it was written.
    TScanPlan plan;
    plan.Rows = 5000;
    plan.InvalidEvery = 200;
    const TScanRows rows = MakeScanRows(plan);
    TExportOptions counts;
    counts.Counts = true;
    for (TExportOptions options : {TExportOptions{}, counts}) {
        options.Replace = true;
        for (const TExportFormat format : Formats()) {
            SCOPED_TRACE(ExportFileEnding(format));
            std::vector<std::string> files;
            for (const std::size_t blockRows : {std::size_t{0}, std::size_t{4096}}) {
                const std::string path = (folder / ("log" + std::to_string(blockRows))).string() +
                                         ExportFileEnding(format);
                TPlannedScans source(rows, blockRows);
                ExportScans(format, path, metadata, options, source);
                files.push_back(ReadFile(path));
            }
            EXPECT_GT(files[0].size(), rows.Counts.size());
            EXPECT_TRUE(files[0] == files[1]);
        }
    }
}

// A time as a zip entry's header holds it: the local time in the MS-DOS
// format, its time in the low half, its date in the high half.
std::uint32_t DosTime(std::time_t time) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &time);
#else
    localtime_r(&time, &local);
#endif
    const auto date = static_cast<std::uint32_t>((local.tm_year - 80) << 9 |
                                                 (local.tm_mon + 1) << 5 | local.tm_mday);
    const auto clock =
        static_cast<std::uint32_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
    return date << 16 | clock;
}

TEST_F(ExportFiles, NoFileHoldsTheTimeItWasWritten) {
    // Four little-endian bytes, as a library that notes when it made
    // something stores it: seconds since 1970 (HDF5), or the MS-DOS time
    // (zip).
    TScanPlan plan;
    plan.Rows = 100;
    const TScanRows rows = MakeScanRows(plan);
    for (const TExportFormat format : Formats()) {
        SCOPED_TRACE(ExportFileEnding(format));
        const std::string path = (folder / "log").string() + ExportFileEnding(format);
        const std::time_t before = std::time(nullptr);
        TPlannedScans source(rows);
        ExportScans(format, path, metadata, {}, source);
        const std::time_t after = std::time(nullptr);
        const std::string bytes = ReadFile(path);
        for (std::size_t at = 0; at + 4 <= bytes.size(); ++at) {
            std::uint32_t value = 0;
            std::memcpy(&value, bytes.data() + at, 4);
            ASSERT_FALSE(value >= static_cast<std::uint32_t>(before) &&
                         value <= static_cast<std::uint32_t>(after))
                << "at byte " << at;
            ASSERT_FALSE(value >= DosTime(before) && value <= DosTime(after)) << "at byte " << at;
        }
        std::filesystem::remove(path);
    }
}

// Rows that end before the count the source gave for them, as a log cut
// while it is read.
class TShrinkingSource final : public TScanSource {
public:
    explicit TShrinkingSource(TScanSource& source) : FSource(source) {}
    bool Next(TScanBlock& block) override { return FSource.Next(block); }
    void Rewind() override { FSource.Rewind(); }
    std::uint64_t Rows() override { return FSource.Rows() + 1; }

private:
    TScanSource& FSource;
};

TEST_F(ExportFiles, RowsThatEndTooSoonFailAndLeaveNothingBehind) {
    TScanPlan plan;
    plan.Rows = 3000;
    const TScanRows rows = MakeScanRows(plan);
    for (const TExportFormat format : Formats()) {
        if (ExportPasses(format) == 1) {
            continue; // it never asks for the count
        }
        SCOPED_TRACE(ExportFileEnding(format));
        const std::string path = (folder / "log").string() + ExportFileEnding(format);
        TPlannedScans planned(rows);
        TShrinkingSource source(planned);
        try {
            ExportScans(format, path, metadata, {}, source);
            ADD_FAILURE() << "wrote rows that ended too soon";
        } catch (const EExportError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "writing '" + path + "' failed: the log changed while it was read");
        }
    }
    EXPECT_EQ(Files(), std::vector<std::string>{});
}

// Rows beyond the count the source gave for them, as a log that grows while
// it is read.
class TGrowingSource final : public TScanSource {
public:
    explicit TGrowingSource(TScanSource& source) : FSource(source) {}
    bool Next(TScanBlock& block) override { return FSource.Next(block); }
    void Rewind() override { FSource.Rewind(); }
    std::uint64_t Rows() override { return FSource.Rows() - 1000; }

private:
    TScanSource& FSource;
};

TEST_F(ExportFiles, ALogThatGrowsIsWrittenAsItWasCounted) {
    TScanPlan plan;
    plan.Rows = 30000;
    plan.InvalidEvery = 300;
    const TScanRows rows = MakeScanRows(plan);
    TScanRows counted = rows;
    counted.Counts.resize((plan.Rows - 1000) * rows.Columns);
    counted.Flags.resize(plan.Rows - 1000);
    for (const TExportFormat format : Formats()) {
        if (ExportPasses(format) == 1) {
            continue; // it never asks for the count
        }
        SCOPED_TRACE(ExportFileEnding(format));
        const std::string grown = (folder / "grown").string() + ExportFileEnding(format);
        TPlannedScans planned(rows, 700);
        TGrowingSource source(planned);
        ExportScans(format, grown, metadata, {}, source);
        const std::string path = (folder / "counted").string() + ExportFileEnding(format);
        TPlannedScans expected(counted);
        ExportScans(format, path, metadata, {}, expected);
        EXPECT_TRUE(ReadFile(grown) == ReadFile(path));
    }
}

TEST_F(ExportFiles, AFormatThisBuildHasNoLibraryForIsRefused) {
    std::size_t refused = 0;
    for (const TExportFormat format :
         {TExportFormat::Hdf5, TExportFormat::Npy, TExportFormat::Npz, TExportFormat::Sigrok}) {
        const auto reason = ExportUnavailable(format);
        if (!reason) {
            continue;
        }
        ++refused;
        const std::string path = (folder / "log").string() + ExportFileEnding(format);
        try {
            Export(format, path, {});
            ADD_FAILURE() << "wrote a format without its library";
        } catch (const EExportError& error) {
            EXPECT_TRUE(error.BadTarget());
            EXPECT_EQ(std::string(error.what()), "cannot write " +
                                                     std::string(ExportFileEnding(format)) +
                                                     " files: " + *reason);
        }
    }
    EXPECT_EQ(Files(), std::vector<std::string>{});
    if (refused == 0) {
        GTEST_SKIP() << "this build writes every format";
    }
}

TEST_F(ExportFiles, AFullDiskLeavesNothingBehind) {
#ifdef _WIN32
    GTEST_SKIP() << "no file-size limit on Windows";
#else
    // A file-size limit stands for the full disk: writes past it fail with
    // EFBIG, as writes to a full disk fail with ENOSPC.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    limited.rlim_cur = 256 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    for (const TExportFormat format : Formats()) {
        SCOPED_TRACE(ExportFileEnding(format));
        const std::string path = (folder / "log").string() + ExportFileEnding(format);
        try {
            Export(format, path, {});
            ADD_FAILURE() << "wrote past the limit";
        } catch (const EExportError& error) {
            EXPECT_FALSE(error.BadTarget());
            EXPECT_EQ(std::string(error.what()).rfind("writing '" + path + "' failed: ", 0), 0u)
                << error.what();
        }
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(Files(), std::vector<std::string>{});
#endif
}

} // namespace
