#include "Boards.h"

#include "board/BoardNames.h"
#include "board/Voxtrel.h"

namespace daqpy {

std::vector<std::string> BoardLines() {
    std::vector<std::string> lines;
    const std::int64_t highest = BRD_GetHighestBoardIndex();
    for (std::int64_t k = 0; k <= highest; ++k) {
        lines.push_back(ReadBoardLine(k).Line.toStdString());
    }
    return lines;
}

} // namespace daqpy
