// A progress line on standard error, drawn only when standard error is a
// terminal (a script's log or a pipe gets none).
#pragma once

#include <QElapsedTimer>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

// Work done and to do, in bytes of the input.
using TProgressCallback = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Whether standard error is a terminal.
bool StandardErrorIsTerminal();

// A bar for work of a known size: "convert [#####.....]  48%  130 of 270 MB".
class TProgressBar {
public:
    // Draws nothing unless enabled (by default: when standard error is a
    // terminal).
    explicit TProgressBar(std::string label, bool enabled = StandardErrorIsTerminal());
    ~TProgressBar();
    TProgressBar(const TProgressBar&) = delete;
    TProgressBar& operator=(const TProgressBar&) = delete;

    // Work done so far, of the total; redraws at most ten times a second.
    void Update(std::uint64_t done, std::uint64_t total);
    // Removes the line, so that what is printed next starts clean.
    void Clear();

private:
    std::string FLabel;
    bool FEnabled;
    bool FDrawn = false;
    QElapsedTimer FSinceDrawn;
};

// Writes a line that replaces the one the cursor is on (a carriage return,
// the text, the rest of the old line blanked), without a line feed.
void DrawStatusLine(const std::string& text);
// Blanks the line the cursor is on.
void ClearStatusLine();
// What those two write.
std::string StatusLineText(const std::string& text);
std::string ClearedStatusLineText();
