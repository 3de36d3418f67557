// A gate before the board, for a test that must act at a known moment early
// in a program's life: loaded into the program (LD_PRELOAD), it stands in
// for the board library's first call, BRD_GetHighestBoardIndex, which holds
// until the test opens the gate. The FIFO named by BOARD_GATE is the gate:
// opening it to read returns once the test has opened it to write (so the
// test knows the program has come this far), and the read returns once the
// test has written to it or closed it. Then the board library's own function
// answers.
#include "board/Voxtrel.h"

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

extern "C" VOXTREL_API int32_t VOXTREL_CALL BRD_GetHighestBoardIndex(void) {
    static bool passed = false;
    const char* gate = std::getenv("BOARD_GATE");
    if (!passed && gate != nullptr) {
        passed = true;
        const int fd = ::open(gate, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char byte = 0;
            while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
            }
            ::close(fd);
        }
    }
    using TNext = int32_t (*)();
    static const auto next = reinterpret_cast<TNext>(dlsym(RTLD_NEXT, "BRD_GetHighestBoardIndex"));
    return next != nullptr ? next() : -1;
}
