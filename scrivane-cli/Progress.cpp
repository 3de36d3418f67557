#include "Progress.h"

#include "platform/console.h"

#include <cstdio>

namespace {

constexpr int BarWidth = 30;
constexpr qint64 RedrawMs = 100;
// Width a status line is blanked to before it is redrawn.
constexpr std::size_t LineWidth = 79;

std::string Megabytes(std::uint64_t bytes) {
    // Half a million is added to round to the nearest megabyte: 1,499,999 bytes give 1 and
    // 1,500,000 give 2.
    return std::to_string((bytes + 500000) / 1000000);
}

} // namespace

bool StandardErrorIsTerminal() {
    return rtl::IsTerminal(stderr);
}

std::string StatusLineText(const std::string& text) {
    std::string line = "\r" + text;
    if (text.size() < LineWidth) {
        line.append(LineWidth - text.size(), ' ');
    }
    return line;
}

std::string ClearedStatusLineText() {
    return "\r" + std::string(LineWidth, ' ') + "\r";
}

void DrawStatusLine(const std::string& text) {
    rtl::WriteText(stderr, StatusLineText(text));
}

void ClearStatusLine() {
    rtl::WriteText(stderr, ClearedStatusLineText());
}

TProgressBar::TProgressBar(std::string label, bool enabled)
    : FLabel(std::move(label)), FEnabled(enabled) {}

TProgressBar::~TProgressBar() {
    Clear();
}

void TProgressBar::Update(std::uint64_t done, std::uint64_t total) {
    // The first call after construction or Clear draws at once; the timer is consulted only after
    // a draw has started it.
    if (!FEnabled || (FDrawn && FSinceDrawn.elapsed() < RedrawMs)) {
        return;
    }
    // For 130 of 270, percent is 48 and 14 of the 30 cells are filled; an empty job counts as
    // complete.
    const std::uint64_t percent = total == 0 ? 100 : done * 100 / total;
    const auto filled = static_cast<int>(percent * BarWidth / 100);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(BarWidth - filled), '.');
    char text[160];
    std::snprintf(text, sizeof text, "%s [%s] %3u%%  %s of %s MB", FLabel.c_str(), bar.c_str(),
                  static_cast<unsigned>(percent), Megabytes(done).c_str(),
                  Megabytes(total).c_str());
    DrawStatusLine(text);
    FDrawn = true;
    FSinceDrawn.start();
}

void TProgressBar::Clear() {
    if (FDrawn) {
        ClearStatusLine();
        FDrawn = false;
    }
}
