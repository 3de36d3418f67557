// The exports' flag bits and metadata; the writers leave nothing
// half-written behind. (What a log's rows are is the scan reader's, tested
// with the log reading library; the files read back by the tools people
// use in read_exports.py.)
#include "ExportSamples.h"

#include "export/Export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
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
        TSampleRowsPlan plan;
        plan.Name = "20261216_030502 62500 Hz @ 1 Raw.bin";
        plan.Rows = 37500; // 1.2 MB of counts
        rows = MakeSampleRows(plan);
        metadata = MakeExportMetadata(62500, 1, "±5V", rows.Channels, plan.Name);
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
        TSampleRowSource source(rows);
        ExportScans(format, path, metadata, options, source);
    }

    std::filesystem::path folder;
    TSampleRows rows;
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
        TSampleRowSource sample(rows);
        TFailingSource source(sample);
        const std::string path = (folder / "log").string() + ExportFileEnding(format);
        EXPECT_THROW(ExportScans(format, path, metadata, {}, source), std::runtime_error);
    }
    EXPECT_EQ(Files(), std::vector<std::string>{});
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
