// Writing speed of the exports' writers alone (rows from memory) beside
// plain writes of as many bytes to the same folder, in one run:
//   export_benchmark [folder] [MB of counts] [benchmark options]
// Each writes the same rows (16 channels, MB of counts; default 256 MB; HDF5
// writes them as float32 volts with their times and flags, .sr as volts)
// and puts them on the disk (a file's content is synced before it takes its
// name, as every export does; the plain writes are synced too). Prints MB/s
// of each file's bytes, and at the end each format's rate as a share of the
// plain writes' rate with its goal (HDF5 and .npy 0.8, .sr and .npz 0.5: the
// end-to-end goals of benchmarks/export/export_speed.sh, 1.25 and 2 times the
// floor, for the writers alone).
#include "export/Export.h"

#include "platform/filestream.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr std::size_t Columns = 16;
constexpr std::size_t BlockRows = 16384;
constexpr std::size_t PlainBlock = 1 << 20;

std::string Folder = ".";
std::uint64_t TotalRows = (256ull << 20) / (2 * Columns);

// The same rows over and over: slow sines with a little noise, as a log
// holds them, a block at a time.
class TRepeatedRows final : public TScanSource {
public:
    TRepeatedRows() {
        FBlock.Columns = Columns;
        std::uint32_t noise = 1;
        for (std::size_t row = 0; row < BlockRows; ++row) {
            for (std::size_t j = 0; j < Columns; ++j) {
                noise = noise * 1664525u + 1013904223u;
                const double value =
                    20000.0 * std::sin(static_cast<double>(row) / (40.0 + static_cast<double>(j)));
                FBlock.Counts.push_back(
                    static_cast<std::int16_t>(std::lround(value) + static_cast<int>(noise >> 28)));
            }
            FBlock.Flags.push_back(0);
        }
    }
    // Hands over the prepared rows; a writer gives its block back unchanged,
    // so they are copied only at the start and for the last, shorter block:
    // the source costs next to nothing beside the writer.
    bool Next(TScanBlock& block) override {
        if (FGiven >= TotalRows) {
            block.Clear();
            return false;
        }
        const auto rows =
            static_cast<std::size_t>(std::min<std::uint64_t>(BlockRows, TotalRows - FGiven));
        if (block.Rows() != rows || block.Columns != Columns) {
            block = FBlock;
            block.Counts.resize(rows * Columns);
            block.Flags.resize(rows);
        }
        FGiven += rows;
        return true;
    }
    void Rewind() override { FGiven = 0; }
    std::uint64_t Rows() override { return TotalRows; }

private:
    TScanBlock FBlock;
    std::uint64_t FGiven = 0;
};

// MB/s of each benchmark's runs, for the shares at the end.
std::map<std::string, std::vector<double>> Rates;

void Record(benchmark::State& state, const std::string& name, std::uint64_t bytes, double seconds) {
    state.SetIterationTime(seconds);
    const double rate = static_cast<double>(bytes) / seconds / 1e6;
    state.counters["MB/s"] = rate;
    Rates[name].push_back(rate);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Plain writes of a mebibyte at a time, synced: the file's bytes as fast as
// the disk takes them.
void PlainWrites(benchmark::State& state, std::uint64_t bytes, const std::string& name) {
    const std::vector<char> block(PlainBlock, 'x');
    const std::string path = Folder + "/export_benchmark.plain";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        {
            rtl::TSaveFile file(path);
            for (std::uint64_t done = 0; done < bytes; done += PlainBlock) {
                file.Write(block.data(), static_cast<std::size_t>(
                                             std::min<std::uint64_t>(PlainBlock, bytes - done)));
            }
            file.Commit(true);
        }
        Record(state, name, bytes, Seconds(start));
        std::filesystem::remove(path);
    }
}

void Export(benchmark::State& state, TExportFormat format, const std::string& name) {
    if (const auto reason = ExportUnavailable(format)) {
        state.SkipWithError(reason->c_str());
        return;
    }
    const std::string path = Folder + "/export_benchmark" + ExportFileEnding(format);
    const TExportMetadata metadata =
        MakeExportMetadata(62500, 1, "±5V", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                           "benchmark Raw.bin");
    TExportOptions options;
    options.Replace = true;
    for (auto _ : state) {
        TRepeatedRows rows;
        const auto start = std::chrono::steady_clock::now();
        ExportScans(format, path, metadata, options, rows);
        const double seconds = Seconds(start);
        Record(state, name, std::filesystem::file_size(path), seconds);
        std::filesystem::remove(path);
    }
}

void Register() {
    const std::uint64_t counts = TotalRows * Columns * 2;
    const auto add = [](const std::string& name, auto function) {
        benchmark::RegisterBenchmark(name.c_str(), function)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->Repetitions(5)
            ->ReportAggregatesOnly(false);
    };
    add("plain_writes_counts",
        [counts](benchmark::State& state) { PlainWrites(state, counts, "plain_writes_counts"); });
    add("hdf5", [](benchmark::State& state) { Export(state, TExportFormat::Hdf5, "hdf5"); });
    add("npy", [](benchmark::State& state) { Export(state, TExportFormat::Npy, "npy"); });
    add("plain_writes_volts", [counts](benchmark::State& state) {
        PlainWrites(state, 2 * counts, "plain_writes_volts");
    });
    add("sr", [](benchmark::State& state) { Export(state, TExportFormat::Sigrok, "sr"); });
    add("npz", [](benchmark::State& state) { Export(state, TExportFormat::Npz, "npz"); });
}

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest = {argv[0]};
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') {
            rest.push_back(argv[i]);
        } else if (positional++ == 0) {
            Folder = argv[i];
        } else {
            TotalRows = (std::strtoull(argv[i], nullptr, 10) << 20) / (2 * Columns);
        }
    }
    // The repetitions of all in turn, so that a busy moment of the machine
    // falls on every benchmark alike.
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    rest.insert(rest.begin() + 1, interleave);
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    Register();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    struct TGoal {
        const char* Name;
        const char* Plain;
        double Goal;
    };
    const TGoal goals[] = {{"hdf5", "plain_writes_volts", 0.8},
                           {"npy", "plain_writes_counts", 0.8},
                           {"sr", "plain_writes_volts", 0.5},
                           {"npz", "plain_writes_counts", 0.5}};
    std::printf("\nShare of the plain writes' rate (medians of the repetitions, %s):\n",
                Folder.c_str());
    for (const TGoal& goal : goals) {
        if (Rates.count(goal.Name) == 0 || Rates.count(goal.Plain) == 0) {
            continue;
        }
        const double rate = Median(Rates[goal.Name]);
        const double plain = Median(Rates[goal.Plain]);
        std::printf("  %-5s %8.0f MB/s  plain %8.0f MB/s  %.2f", goal.Name, rate, plain,
                    rate / plain);
        if (goal.Goal > 0) {
            std::printf("  (goal %.1f)", goal.Goal);
        }
        std::printf("\n");
    }
    return 0;
}
