// Writes the inputs of the convert benchmark (convert_speed.sh): a raw log of
// 16-channel scans in range 1 (+-5 V), as the logger writes it, and the same
// samples as 32-bit little-endian floats of volts, interleaved by channel in
// the log's order, for a peer tool that reads raw analog data.
//
//   make_bench_logs <raw log> <float file> <megabytes of raw log>
#include "sample_buffers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t LogBufferBytes = 30720; // the logger's default DMA buffer
constexpr std::size_t BufferWords = LogBufferBytes / 4;
constexpr double FullScaleVolts = 5.0;

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_bench_logs <raw log> <float file> <megabytes>\n");
        return 2;
    }
    const long megabytes = std::strtol(argv[3], nullptr, 10);
    if (megabytes <= 0) {
        std::fprintf(stderr, "make_bench_logs: give a size in megabytes above 0\n");
        return 2;
    }
    const std::size_t buffers = static_cast<std::size_t>(megabytes) * 1000000 / LogBufferBytes;
    std::FILE* raw = std::fopen(argv[1], "wb");
    std::FILE* floats = std::fopen(argv[2], "wb");
    if (raw == nullptr || floats == nullptr) {
        std::fprintf(stderr, "make_bench_logs: cannot create the files\n");
        return 1;
    }
    std::vector<float> volts(BufferWords);
    bool ok = true;
    for (std::size_t n = 0; n < buffers && ok; ++n) {
        const std::vector<std::uint32_t> words = RealisticWords(BufferWords, n * BufferWords / 16);
        const std::vector<unsigned char> bytes = BufferBytes(words);
        for (std::size_t i = 0; i < BufferWords; ++i) {
            const auto counts = static_cast<std::int16_t>(words[i] & 0xFFFFu);
            volts[i] = static_cast<float>(counts / 32768.0 * FullScaleVolts);
        }
        ok = std::fwrite(bytes.data(), 1, bytes.size(), raw) == bytes.size() &&
             std::fwrite(volts.data(), sizeof(float), volts.size(), floats) == volts.size();
    }
    ok = std::fclose(raw) == 0 && ok;
    ok = std::fclose(floats) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "make_bench_logs: writing failed\n");
        return 1;
    }
    std::printf("%zu buffers of %zu bytes, %zu samples\n", buffers, LogBufferBytes,
                buffers * BufferWords);
    return 0;
}
