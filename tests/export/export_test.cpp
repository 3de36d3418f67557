// The exports' flag bits and metadata; the writers leave nothing
// half-written behind. (What a log's rows are is the scan reader's, tested
// with the log reading library; the files read back by the tools people
// use in read_exports.py.)
#include "ExportSamples.h"

#include "export/Export.h"
#include "formats/LogFormats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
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

// Every flag bit beside the columns' is one bit of its own, with a name
// the files can give it (CF's flag_meanings: letters, digits and '_').
TEST(ExportFlags, EveryBitHasAMeaningOfItsOwn) {
    std::uint32_t seen = RowEmptyColumns;
    std::vector<std::string> names;
    for (const TRowFlagBit& bit : RowFlagBits) {
        SCOPED_TRACE(bit.Meaning);
        EXPECT_EQ(std::popcount(bit.Mask), 1);
        EXPECT_EQ(seen & bit.Mask, 0u);
        seen |= bit.Mask;
        const std::string name = bit.Meaning;
        EXPECT_FALSE(name.empty());
        EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"),
                  std::string::npos);
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 0);
        names.push_back(name);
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
    const TExportMetadata metadata =
        MakeExportMetadata(1000, 1, "±5V", ChannelOrder(16), "20261216_030502 1000 Hz @ 1 Raw.bin");
    EXPECT_EQ(metadata.ChannelNames.front(), "Ch0");
    EXPECT_EQ(metadata.ChannelNames[8], "Ch8");
    EXPECT_EQ(metadata.ChannelNames.back(), "ChF");
    EXPECT_EQ(metadata.Source, "20261216_030502 1000 Hz @ 1 Raw.bin");
}

// A source that fails after some rows, as a read error would.
class TFailingSource final : public TScanSource {
public:
    // Only a reference is kept, so the wrapped source must outlive this one.
    explicit TFailingSource(TScanSource& source) : FSource(source) {}
    bool Next(TScanBlock& block) override {
        // The first block goes through and the second call throws, so a writer already has rows in
        // its file when the failure comes. A log of a single block fails as well, at the call that
        // would have reported its end.
        if (++FBlocks > 1) {
            throw std::runtime_error("the log cannot be read");
        }
        return FSource.Next(block);
    }
    void Rewind() override {
        // Starting the count again gives a second pass its first block too, so the failure stays
        // in the middle of the data.
        FBlocks = 0;
        FSource.Rewind();
    }
    // The full row count is passed on unchanged: nothing warns a writer beforehand that fewer rows
    // will arrive.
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
        TScanPlan plan;
        plan.Name = "20261216_030502 62500 Hz @ 1 Raw.bin";
        plan.Rows = 37500; // 1.2 MB of counts
        plan.InvalidEvery = 150;
        rows = MakeScanRows(plan);
        metadata = MakeExportMetadata(62500, 1, "±5V", ChannelOrder(16), plan.Name);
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
        TPlannedScans source(rows, 333);
        ExportScans(format, path, metadata, options, source);
    }

    std::filesystem::path folder;
    TScanRows rows;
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
        EXPECT_GT(std::filesystem::file_size(path), rows.Counts.size());
    }
    EXPECT_EQ(Files().size(), Formats().size()); // no temporary file left
}

TEST_F(ExportFiles, AFolderThatCannotBeWrittenIsRefused) {
    for (const TExportFormat format : Formats()) {
        SCOPED_TRACE(ExportFileEnding(format));
        // The folder "missing" is never made, so creating the file in it must fail.
        const std::string path = (folder / "missing" / "log").string() + ExportFileEnding(format);
        try {
            Export(format, path, {});
            FAIL() << "wrote into a missing folder";
        } catch (const EExportError& error) {
            EXPECT_TRUE(error.BadTarget());
            // rfind with position 0 tests for a prefix. What follows the colon is left open and
            // only printed when the check fails.
            EXPECT_EQ(std::string(error.what()).rfind("cannot create '" + path + "': ", 0), 0u)
                << error.what();
        }
    }
    EXPECT_EQ(Files(), std::vector<std::string>{});
}

// Both ways a writer reads its source: in its own thread, and a few blocks
// ahead on a thread of the export's.
std::vector<TExportOptions> ReadingWays() {
    TExportOptions ahead;
    ahead.ReadAhead = true;
    return {TExportOptions{}, ahead};
}

TEST_F(ExportFiles, AFailingSourceLeavesNothingBehind) {
    for (const TExportOptions& options : ReadingWays()) {
        for (const TExportFormat format : Formats()) {
            SCOPED_TRACE(ExportFileEnding(format));
            TPlannedScans sample(rows, 333);
            TFailingSource source(sample);
            const std::string path = (folder / "log").string() + ExportFileEnding(format);
            EXPECT_THROW(ExportScans(format, path, metadata, options, source), std::runtime_error);
        }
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
            // Blocks of random sizes read by the writer, and blocks of 4096
            // rows read ahead.
            for (const std::size_t blockRows : {std::size_t{0}, std::size_t{4096}}) {
                const std::string path = (folder / ("log" + std::to_string(blockRows))).string() +
                                         ExportFileEnding(format);
                TPlannedScans source(rows, blockRows);
                options.ReadAhead = blockRows != 0;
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
        if (format == TExportFormat::Npy) {
            continue; // it never asks for the count
        }
        SCOPED_TRACE(ExportFileEnding(format));
        const std::string path = (folder / "log").string() + ExportFileEnding(format);
        TPlannedScans planned(rows);
        TShrinkingSource source(planned);
        try {
            ExportScans(format, path, metadata, ReadingWays().back(), source);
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
    counted.Counts.resize(static_cast<std::size_t>((plan.Rows - 1000) * rows.Columns));
    counted.Flags.resize(static_cast<std::size_t>(plan.Rows - 1000));
    for (const TExportFormat format : Formats()) {
        if (format == TExportFormat::Npy) {
            continue; // it never asks for the count
        }
        SCOPED_TRACE(ExportFileEnding(format));
        const std::string grown = (folder / "grown").string() + ExportFileEnding(format);
        TPlannedScans planned(rows, 700);
        TGrowingSource source(planned);
        ExportScans(format, grown, metadata, ReadingWays().back(), source);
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
            // Unlike FAIL, this does not return, so the other formats are still tried.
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
        // Skipping comes last, so a build with every library shows this test as skipped and not as
        // passed without having checked a refusal.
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
    // The default action of SIGXFSZ ends the process; ignored, the write past the limit returns an
    // error that the exporter can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    // Only the soft limit goes down. The hard limit stays, so the process may raise the soft one
    // again afterwards. 256 KiB is less than half of the 624000 bytes the counts need, so every
    // format runs into it.
    limited.rlim_cur = 256 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    for (const TExportFormat format : Formats()) {
        SCOPED_TRACE(ExportFileEnding(format));
        const std::string path = (folder / "log").string() + ExportFileEnding(format);
        try {
            Export(format, path, {});
            // FAIL would return here and leave the lowered limit and the ignored signal to the
            // rest of the process.
            ADD_FAILURE() << "wrote past the limit";
        } catch (const EExportError& error) {
            // The target itself could be created, so this is not a bad target, unlike an existing
            // file or a missing folder.
            EXPECT_FALSE(error.BadTarget());
            EXPECT_EQ(std::string(error.what()).rfind("writing '" + path + "' failed: ", 0), 0u)
                << error.what();
        }
    }
    // The limit holds for the whole process, its own output files included, so it is lifted before
    // anything else; the signal's old handling follows once no write can exceed the lowered limit.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(Files(), std::vector<std::string>{});
#endif
}

} // namespace
