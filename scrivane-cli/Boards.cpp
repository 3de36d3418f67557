/*
 * Prints one line per board, from index 0 to the highest. A name that cannot be read does not end
 * the loop; it only turns the exit status into a failure.
 */
#include "Boards.h"

#include "CliErrors.h"

#include "board/BoardList.h"
#include "board/Voxtrel.h"

#include "platform/console.h"

#include <array>
#include <string>

namespace {
constexpr std::uint32_t NameBufferSize = 260;
}

int ListBoards(std::FILE* out, std::FILE* err) {
    int status = ExitDone;
    const std::int64_t highest = BRD_GetHighestBoardIndex();
    // A negative index means there is no board. That is told on err, yet the status stays
    // ExitDone.
    if (highest < 0) {
        rtl::WriteText(err, "scrivane-cli boards: the board library reports no board\n");
        return status;
    }
    for (std::int64_t k = 0; k <= highest; ++k) {
        std::array<char, NameBufferSize> buffer{};
        // Set afresh for each board, since the call can write to it.
        std::uint32_t length = NameBufferSize;
        const std::uint32_t result = BRD_GetNameA(k, NameBufferSize, buffer.data(), &length);
        const QString line = BoardListLine(k, result, buffer.data(), NameBufferSize, length);
        rtl::WriteText(out, line.toStdString() + "\n");
        if (result != 0) {
            rtl::WriteText(err, "scrivane-cli boards: board " + std::to_string(k) + ": error " +
                                    std::to_string(result) + " from BRD_GetNameA\n");
            status = ExitFailure;
        }
    }
    return status;
}
