// Conversion speed of the text log formats: the fast converter against plain
// line-by-line versions (rtl::FormatFixed per value, and bare snprintf per
// value), on DMA buffers of the usual size (30720 bytes, 480 scans of 16
// channels). Prints samples/s and output MB/s side by side and the ratios.
#include "plain_converter.h"
#include "sample_buffers.h"
#include "formats/LogFormats.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// 7680 four-byte words a buffer. MakeRun divides this by the 16 channels to step the scan number,
// so it must stay a multiple of 16.
constexpr std::size_t BufferWords = 30720 / 4;
// Few enough to prepare before the timing starts (245,760 bytes in all); ConvertRun goes round
// them for as many iterations as the library asks.
constexpr std::size_t RunBuffers = 8;
constexpr std::uint32_t Range = 1; // +-5 V

enum class TData { Realistic, RandomCounts };
enum class TVersion { Fast, PlainFormatFixed, PlainSnprintf };

// The default branch labels every other format ClearAll, so a format added to main needs a case
// here, or its benchmarks would share ClearAll's names and figures.
const char* FormatName(std::uint8_t format) {
    switch (format) {
    case lfSingleCSV:
        return "SingleCSV";
    case lfAllCSV:
        return "AllCSV";
    default:
        return "ClearAll";
    }
}

const char* VersionName(TVersion version) {
    switch (version) {
    case TVersion::Fast:
        return "fast";
    case TVersion::PlainFormatFixed:
        return "plain FormatFixed";
    default:
        return "plain snprintf";
    }
}

// Consecutive buffers of one run. Random counts keep the channel sequence
// but spread the counts over the whole 16-bit range.
std::vector<std::vector<unsigned char>> MakeRun(TData data) {
    std::vector<std::vector<unsigned char>> run;
    // A fixed seed, so every converter version gets the same random counts and the ratios compare
    // equal work.
    std::uint32_t state = 2024;
    for (std::size_t b = 0; b < RunBuffers; ++b) {
        // The second argument grows by 480 a buffer (0, 480, 960 and so on), the number of scans
        // each buffer holds.
        std::vector<std::uint32_t> words = RealisticWords(BufferWords, b * BufferWords / 16);
        if (data == TData::RandomCounts) {
            for (std::uint32_t& word : words) {
                state = state * 1664525u + 1013904223u;
                // Only the low half, the count, is replaced: 0x00310005 with state 0xABCD1234
                // becomes 0x0031ABCD. The state's upper bits are taken because the low bits of
                // such a generator repeat after short periods.
                word = (word & 0xFFFF0000u) | (state >> 16);
            }
        }
        run.push_back(BufferBytes(words));
    }
    return run;
}

// A template, since the fast and the plain converter need share nothing but the form of
// ConvertBuffer. One converter serves all iterations, so what it keeps between buffers carries
// over, also from the last buffer back to the first.
template <class TConverter>
void ConvertRun(benchmark::State& state, TConverter& converter,
                const std::vector<std::vector<unsigned char>>& run) {
    std::string out;
    std::size_t outputBytes = 0;
    std::size_t samples = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        const std::vector<unsigned char>& buffer = run[next];
        next = (next + 1) % run.size();
        // Emptied each time so that out.size() below counts one buffer's text; the string's memory
        // is reused, which keeps allocation out of most iterations.
        out.clear();
        converter.ConvertBuffer(buffer.data(), buffer.size(), out);
        benchmark::DoNotOptimize(out.data());
        outputBytes += out.size();
        samples += buffer.size() / 4;
    }
    // The totals cover all iterations; kIsRate divides them by the measured time.
    state.counters["samples/s"] =
        benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(outputBytes) / 1e6, benchmark::Counter::kIsRate);
}

// The input and the converter are made before ConvertRun enters its timed loop, so neither counts
// in the figures.
void Convert(benchmark::State& state, std::uint8_t format, TVersion version, TData data) {
    const auto run = MakeRun(data);
    switch (version) {
    case TVersion::Fast: {
        TLogConverter converter(format, Range, '.');
        ConvertRun(state, converter, run);
        break;
    }
    case TVersion::PlainFormatFixed: {
        TPlainLogConverter converter(format, Range, TPlainVolts::FormatFixed);
        ConvertRun(state, converter, run);
        break;
    }
    case TVersion::PlainSnprintf: {
        TPlainLogConverter converter(format, Range, TPlainVolts::Snprintf);
        ConvertRun(state, converter, run);
        break;
    }
    }
}

struct TFigures {
    double samples = 0;
    double megabytes = 0;
};

// Console output as usual, and the figures of every run kept for the summary.
class TSummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports) {
            // Aggregate rows (mean, median and so on) are left out, as they would overwrite the
            // figures of a real run; failed runs may lack the counters that at() requires.
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            // The key is the registered name alone, without suffixes for options. With
            // repetitions, the last run's figures stand.
            TFigures& figures = Figures[run.run_name.function_name];
            figures.samples = run.counters.at("samples/s");
            figures.megabytes = run.counters.at("MB/s");
        }
    }
    std::map<std::string, TFigures> Figures;
};

// Both the registered name and the key main looks up afterwards, for example
// "AllCSV/fast/realistic"; each combination must give a different one.
std::string Name(std::uint8_t format, TVersion version, TData data) {
    return std::string(FormatName(format)) + "/" + VersionName(version) + "/" +
           (data == TData::Realistic ? "realistic" : "random counts");
}

} // namespace

int main(int argc, char** argv) {
    const std::uint8_t formats[] = {lfAllCSV, lfSingleCSV, lfClearAll};
    const TVersion versions[] = {TVersion::Fast, TVersion::PlainFormatFixed,
                                 TVersion::PlainSnprintf};
    // Ten benchmarks result: six for AllCSV (three versions on two kinds of data) and two each for
    // SingleCSV and ClearAll.
    for (const std::uint8_t format : formats) {
        for (const TData data : {TData::Realistic, TData::RandomCounts}) {
            if (data == TData::RandomCounts && format != lfAllCSV) {
                continue; // only the volts text depends on the counts' spread
            }
            for (const TVersion version : versions) {
                if (version == TVersion::PlainSnprintf && format != lfAllCSV) {
                    continue; // the two plain versions differ only in volts
                }
                benchmark::RegisterBenchmark(
                    Name(format, version, data).c_str(),
                    [=](benchmark::State& state) { Convert(state, format, version, data); });
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    // Initialize has taken out the options it knows; anything left over ends the program before a
    // run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    TSummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%-38s %12s %10s %12s %10s %8s\n", "format/baseline/data", "fast Msmp/s",
                "fast MB/s", "base Msmp/s", "base MB/s", "ratio");
    for (const std::uint8_t format : formats) {
        for (const TData data : {TData::Realistic, TData::RandomCounts}) {
            const auto fast = reporter.Figures.find(Name(format, TVersion::Fast, data));
            // Missing when the pair was not registered above or a filter on the command line left
            // it out.
            if (fast == reporter.Figures.end()) {
                continue;
            }
            for (const TVersion version : {TVersion::PlainFormatFixed, TVersion::PlainSnprintf}) {
                const auto base = reporter.Figures.find(Name(format, version, data));
                // The check for zero guards the division in the ratio below.
                if (base == reporter.Figures.end() || base->second.samples <= 0) {
                    continue;
                }
                const std::string label = std::string(FormatName(format)) + "/" +
                                          VersionName(version) + "/" +
                                          (data == TData::Realistic ? "realistic" : "random");
                // Samples are scaled to millions here, while megabytes already are. A ratio above
                // 1 means the fast converter wins: 90 against 30 Msmp/s prints 3.0x.
                std::printf("%-38s %12.1f %10.1f %12.1f %10.1f %7.1fx\n", label.c_str(),
                            fast->second.samples / 1e6, fast->second.megabytes,
                            base->second.samples / 1e6, base->second.megabytes,
                            fast->second.samples / base->second.samples);
            }
        }
    }
    return 0;
}
