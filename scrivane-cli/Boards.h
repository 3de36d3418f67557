// boards: the board list, one line per board, as the windows show it.
#pragma once

#include <cstdio>

// Prints the lines to out; a board whose name cannot be read keeps its line
// (with the error text in the name's place) and also gets an error line on
// err. Returns the exit status: failure when any name could not be read.
int ListBoards(std::FILE* out, std::FILE* err);
