// The scan reader alone: a whole raw log read into arrays of counts (every
// channel, in channel order) and flags, as a caller (the Python module's
// log.counts()) has it read, the time the read takes inside the program.
//
//   logread_scan_bench LOG BUFFER_BYTES [THREADS...]
// For each number of threads (0: one per processor; default: 0 and 1),
// prints "read <threads> <seconds> <MB/s of the log>"; then, on the first
// number of threads, the same rows a block at a time as the export writers
// take them: "blocks <threads> <seconds> <MB/s>".
#include "logread/ScanReader.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: logread_scan_bench LOG BUFFER_BYTES [THREADS...]\n");
        return 2;
    }
    try {
        logread::TLogSettings settings;
        settings.BufferSize = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 0));
        const logread::TScanReader reader(QString::fromLocal8Bit(argv[1]), settings);
        std::vector<unsigned> threads;
        for (int i = 3; i < argc; ++i) {
            threads.push_back(static_cast<unsigned>(std::strtoul(argv[i], nullptr, 10)));
        }
        if (threads.empty()) {
            threads = {0, 1};
        }
        const std::uint64_t scans = reader.Scans();
        const std::size_t columns = reader.ChannelIds().size();
        std::vector<std::int16_t> counts(static_cast<std::size_t>(scans) * columns);
        std::vector<std::uint32_t> flags(static_cast<std::size_t>(scans));
        const double megabytes = static_cast<double>(reader.Words()) * 4 / 1e6;
        for (const unsigned n : threads) {
            const auto start = std::chrono::steady_clock::now();
            reader.Read(0, scans, {}, counts.data(), flags.data(), n);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("read %u %.3f %.0f\n", n, seconds, megabytes / seconds);
        }
        // As the writers take the rows: a block at a time.
        {
            logread::TLogScanSource source(reader, 0, scans, {}, threads.front());
            TScanBlock block;
            const auto start = std::chrono::steady_clock::now();
            std::uint64_t rows = 0;
            while (source.Next(block)) {
                rows += block.Rows();
            }
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("blocks %u %.3f %.0f\n", threads.front(), seconds, megabytes / seconds);
        }
        std::uint64_t flagged = 0;
        for (const std::uint32_t f : flags) {
            flagged += f != 0 ? 1 : 0;
        }
        std::printf("scans %llu flagged %llu\n", static_cast<unsigned long long>(scans),
                    static_cast<unsigned long long>(flagged));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "logread_scan_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
