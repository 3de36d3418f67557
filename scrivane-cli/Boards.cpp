#include "Boards.h"

#include "CliErrors.h"

#include "board/BoardList.h"
#include "board/Voxtrel.h"

#include <array>

namespace {
constexpr std::uint32_t NameBufferSize = 260;
}

int ListBoards(std::FILE* out, std::FILE* err) {
    int status = ExitDone;
    const std::int64_t highest = BRD_GetHighestBoardIndex();
    if (highest < 0) {
        std::fputs("scrivane-cli boards: the board library reports no board\n", err);
        return status;
    }
    for (std::int64_t k = 0; k <= highest; ++k) {
        std::array<char, NameBufferSize> buffer{};
        std::uint32_t length = NameBufferSize;
        const std::uint32_t result = BRD_GetNameA(k, NameBufferSize, buffer.data(), &length);
        const QString line = BoardListLine(k, result, buffer.data(), NameBufferSize, length);
        std::fprintf(out, "%s\n", line.toLocal8Bit().constData());
        if (result != 0) {
            std::fprintf(err, "scrivane-cli boards: board %lld: error %u from BRD_GetNameA\n",
                         static_cast<long long>(k), result);
            status = ExitFailure;
        }
    }
    return status;
}
