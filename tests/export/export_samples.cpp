// Writes rows of scans and their exports into a folder, for read_exports.py
// to read back with the tools people use:
//   export_samples FOLDER
// Per sample: NAME.meta (key=value lines: rate, range_code, range,
// channels, start_time, source), the rows as plain little-endian arrays
// (NAME.counts.i2: int16, row by row; NAME.flags.u4: uint32 per row) and the
// exports NAME.h5 (volts), NAME.counts.h5, NAME.npy, NAME.volts.npy,
// NAME.npz, NAME.volts.npz, NAME.sr, and for some NAME.gzip.h5 and
// NAME.chunked.sr. Also built for Windows, whose exports the Linux tools
// then read.
#include "ExportSamples.h"

#include "export/Export.h"

#include <array>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Makes each log of SampleCases in memory and writes its all-channel CSV, a key=value description
// and its exports in the formats this build supports, all under the case's base name. The log's
// scans are read through one source that is shared by its exports and rewound before each. An
// error in a file is thrown up to main, which prints it and ends with 1, leaving the remaining
// samples unwritten.
constexpr std::array<const char*, 8> RangeTexts = {"±12V",   "±5V",     "±2.5V",    "±1.25V",
                                                   "±.625V", "±.3125V", "reserved", "±10V"};

void WriteFile(const std::string& path, const void* bytes, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string MetaText(const TExportMetadata& metadata) {
    std::string channels;
    for (const std::uint32_t channel : metadata.Channels) {
        channels += (channels.empty() ? "" : ",") + std::to_string(channel);
    }
    char rate[64];
    // 17 significant digits are enough to read the same double back, while 62500 still prints as
    // "62500".
    std::snprintf(rate, sizeof rate, "%.17g", metadata.RateHz);
    return std::string("rate=") + rate + "\nrange_code=" + std::to_string(metadata.RangeCode) +
           "\nrange=" + metadata.RangeText + "\nchannels=" + channels +
           "\nstart_time=" + metadata.StartTime + "\nsource=" + metadata.Source + "\n";
}

struct TSample {
    const char* Base; // file name without its ending
    TScanPlan Plan;
    bool Variants; // also the gzip HDF5 and a .sr of many chunks
};

std::vector<TSample> Samples() {
    std::vector<TSample> samples;
    // Every kind of missing sample, random blocks, the last row cut.
    TScanPlan random16;
    random16.Name = "20261216_030502 62500 Hz @ 1 Raw.bin";
    random16.StartTime = "2026-12-16T03:05:02+01:00";
    random16.Rows = 3001;
    random16.InvalidEvery = 700;
    random16.BreakAt = 1000;
    random16.FillAt = 2000;
    random16.CutTail = true;
    samples.push_back({"random16", random16, false});

    // The second log of a second, a decimal comma in the rate, as the
    // logger names a log in such a locale.
    TScanPlan faults6;
    faults6.Name = "20261216_040000-2 1000,5 Hz @ 0 Raw.bin";
    faults6.StartTime = "2026-12-16T04:00:00+01:00";
    faults6.Channels = 6;
    faults6.RangeCode = 0;
    faults6.Rate = 1000.5;
    faults6.Rows = 2500;
    faults6.InvalidEvery = 300;
    faults6.BreakAt = 700;
    faults6.FillAt = 1500;
    faults6.Seed = 2;
    samples.push_back({"faults6", faults6, true});

    // More rows than an HDF5 chunk holds: several chunks, the last one
    // short; blocks of a size that does not divide a chunk.
    TScanPlan long2;
    long2.Name = "20261216_050000 250000 Hz @ 4 Raw.bin";
    long2.StartTime = "2026-12-16T05:00:00+01:00";
    long2.Channels = 2;
    long2.RangeCode = 4;
    long2.Rate = 250000;
    long2.Rows = (1u << 17) * 4 + 12345;
    long2.InvalidEvery = 5000;
    long2.BlockRows = 30000;
    long2.Seed = 3;
    samples.push_back({"long2", long2, false});

    // A range without a scale; a log whose name gives no start time.
    TScanPlan reserved2;
    reserved2.Name = "reserved 10 Hz @ 6 Raw.bin";
    reserved2.Channels = 2;
    reserved2.RangeCode = 6;
    reserved2.Rate = 10;
    reserved2.Rows = 780;
    reserved2.InvalidEvery = 100;
    reserved2.Seed = 4;
    samples.push_back({"reserved2", reserved2, false});

    // No scan at all.
    TScanPlan empty4;
    empty4.Name = "20261216_070000 1000 Hz @ 2 Raw.bin";
    empty4.StartTime = "2026-12-16T07:00:00+01:00";
    empty4.Channels = 4;
    empty4.RangeCode = 2;
    empty4.Rate = 1000;
    empty4.Rows = 0;
    samples.push_back({"empty4", empty4, false});
    return samples;
}

void WriteSample(const std::string& folder, const TSample& sample) {
    const TScanPlan& plan = sample.Plan;
    const TScanRows rows = MakeScanRows(plan);
    TExportMetadata metadata =
        MakeExportMetadata(plan.Rate, plan.RangeCode, RangeTexts[plan.RangeCode],
                           ChannelOrder(plan.Channels), plan.Name);
    metadata.StartTime = plan.StartTime;
    const std::string path = folder + "/" + sample.Base;
    const std::string meta = MetaText(metadata);
    WriteFile(path + ".meta", meta.data(), meta.size());
    WriteFile(path + ".counts.i2", rows.Counts.data(), 2 * rows.Counts.size());
    WriteFile(path + ".flags.u4", rows.Flags.data(), 4 * rows.Flags.size());

    TPlannedScans source(rows, plan.BlockRows, plan.Seed);
    const auto write = [&](TExportFormat format, const std::string& ending,
                           TExportOptions options) {
        if (!ExportUnavailable(format)) {
            options.Replace = true;
            source.Rewind();
            ExportScans(format, path + ending, metadata, options, source);
        }
    };
    TExportOptions counts;
    counts.Counts = true;
    TExportOptions volts;
    volts.Volts = true;
    write(TExportFormat::Hdf5, ".h5", {});
    write(TExportFormat::Hdf5, ".counts.h5", counts);
    write(TExportFormat::Npy, ".npy", {});
    write(TExportFormat::Npy, ".volts.npy", volts);
    write(TExportFormat::Npz, ".npz", {});
    write(TExportFormat::Npz, ".volts.npz", volts);
    write(TExportFormat::Sigrok, ".sr", {});
    if (sample.Variants) {
        TExportOptions chunked;
        chunked.SigrokChunkRows = 50;
        write(TExportFormat::Sigrok, ".chunked.sr", chunked);
        TExportOptions gzip;
        gzip.Compress = true;
        write(TExportFormat::Hdf5, ".gzip.h5", gzip);
        gzip.Counts = true;
        write(TExportFormat::Hdf5, ".gzip.counts.h5", gzip);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: export_samples FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    try {
        // The reader takes every sample it finds there: none of an earlier
        // build's may stay.
        std::filesystem::remove_all(std::filesystem::path(folder));
        std::filesystem::create_directories(std::filesystem::path(folder));
        for (const TSample& sample : Samples()) {
            WriteSample(folder, sample);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "export_samples: %s\n", error.what());
        return 1;
    }
    return 0;
}
