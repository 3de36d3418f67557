#include "Boards.h"

#include "CliErrors.h"

#include "board/BoardNames.h"
#include "board/Voxtrel.h"

#include "platform/console.h"

#include <string>

int ListBoards(std::FILE* out, std::FILE* err) {
    int status = ExitDone;
    const std::int64_t highest = BRD_GetHighestBoardIndex();
    if (highest < 0) {
        rtl::WriteText(err, "scrivane-cli boards: the board library reports no board\n");
        return status;
    }
    for (std::int64_t k = 0; k <= highest; ++k) {
        const TBoardLine board = ReadBoardLine(k);
        rtl::WriteText(out, board.Line.toStdString() + "\n");
        if (board.Result != 0) {
            rtl::WriteText(err, "scrivane-cli boards: board " + std::to_string(k) + ": error " +
                                    std::to_string(board.Result) + " from BRD_GetNameA\n");
            status = ExitFailure;
        }
    }
    return status;
}
