// daqtools.boards(): the board list as the windows show it.
#pragma once

#include <string>
#include <vector>

namespace daqpy {

// One line per board the board library reports, "[k] name"; a name that
// cannot be read keeps its line with the error in its place.
std::vector<std::string> BoardLines();

} // namespace daqpy
