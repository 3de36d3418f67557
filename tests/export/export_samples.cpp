// Writes sample rows and their exports into a folder, for read_exports.py to
// read back with the tools people use:
//   export_samples FOLDER
// Also built for Windows, whose exports the Linux tools then read.
#include "ExportSamples.h"

#include "export/Export.h"

#include <array>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr std::array<const char*, 8> RangeTexts = {"±12V",   "±5V",     "±2.5V",    "±1.25V",
                                                   "±.625V", "±.3125V", "reserved", "±10V"};

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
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
    std::snprintf(rate, sizeof rate, "%.17g", metadata.RateHz);
    return std::string("rate=") + rate + "\nrange_code=" + std::to_string(metadata.RangeCode) +
           "\nrange=" + metadata.RangeText + "\nchannels=" + channels +
           "\nstart_time=" + metadata.StartTime + "\nsource=" + metadata.Source + "\n";
}

// The bytes of values as the machine holds them (little-endian).
template <class T> std::string BytesOf(const std::vector<T>& values) {
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

// One set of rows: what the files must hold (base.counts.i2, base.flags.u4),
// its description and its exports as base.<ending>.
void WriteSample(const std::string& folder, const std::string& base, const TSampleRowsPlan& plan,
                 bool volts, bool chunked) {
    const TSampleRows rows = MakeSampleRows(plan);
    TExportMetadata metadata = MakeExportMetadata(
        rows.Rate, rows.RangeCode, RangeTexts[rows.RangeCode], rows.Channels, rows.Name);
    metadata.StartTime = rows.StartTime;
    const std::string path = folder + "/" + base;
    WriteFile(path + ".counts.i2", BytesOf(rows.Counts));
    WriteFile(path + ".flags.u4", BytesOf(rows.Flags));
    WriteFile(path + ".meta", MetaText(metadata));

    TSampleRowSource source(rows);
    const auto write = [&](TExportFormat format, const std::string& ending,
                           const TExportOptions& options) {
        if (!ExportUnavailable(format)) {
            source.Rewind();
            ExportScans(format, path + ending, metadata, options, source);
        }
    };
    TExportOptions options;
    options.Replace = true;
    write(TExportFormat::Hdf5, ".h5", options);
    write(TExportFormat::Npy, ".npy", options);
    write(TExportFormat::Npz, ".npz", options);
    write(TExportFormat::Sigrok, ".sr", options);
    if (volts) {
        options.Volts = true;
        write(TExportFormat::Npy, ".volts.npy", options);
        write(TExportFormat::Npz, ".volts.npz", options);
        options.Volts = false;
    }
    if (chunked) {
        options.SigrokChunkRows = 50;
        write(TExportFormat::Sigrok, ".chunked.sr", options);
        options.SigrokChunkRows = 0;
        options.Compress = true;
        write(TExportFormat::Hdf5, ".gzip.h5", options);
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
        // Only this run's files: what an older one left goes.
        std::filesystem::remove_all(std::filesystem::path(folder));
        std::filesystem::create_directories(std::filesystem::path(folder));
        for (const TSampleCase& sample : SampleCases()) {
            WriteSample(folder, sample.Base, sample.Plan, sample.Volts, sample.Chunked);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "export_samples: %s\n", error.what());
        return 1;
    }
    return 0;
}
