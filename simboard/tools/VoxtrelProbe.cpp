// Prints what the board library reports: the boards and their names, and
// with -v one immediate scan and the digital lines of each board. Shows at
// a glance what a VOXTREL_SIM setting (or the maker's library) gives.
#include "board/Voxtrel.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    const bool verbose = argc > 1 && std::strcmp(argv[1], "-v") == 0;
    const int highest = BRD_GetHighestBoardIndex();
    std::printf("highest board index: %d\n", highest);
    for (int k = 0; k <= highest; ++k) {
        char name[260] = {};
        std::uint32_t length = sizeof name;
        const std::uint32_t code = BRD_GetNameA(k, sizeof name, name, &length);
        if (code != 0) {
            std::printf("[%d] error %u\n", k, code);
        } else {
            std::printf("[%d] %.*s\n", k,
                        static_cast<int>(length < sizeof name ? length : sizeof name), name);
        }
        if (verbose) {
            double volts[16] = {};
            const std::uint32_t scan = ADC_GetImmediateScanV(k, volts, 1);
            std::printf("    scan at +-5 V: %u", scan);
            for (const double v : volts) {
                std::printf(" %.4f", v);
            }
            std::printf("\n    lines 0x%04X directions 0x%X\n", PIO_In32(k, 68) & 0xFFFFu,
                        PIO_In32(k, 72));
        }
    }
    return 0;
}
