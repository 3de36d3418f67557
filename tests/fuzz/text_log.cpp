// The text logs read back: any text through the text log parser, and any
// words written by the logger's own converter and read back, which must
// give the words again (the single CSV the whole word, Clear All its
// channel and counts; the all-channel CSV one row per line).
//
// Input: one byte of settings, then the data. Settings: bits 0-1 the format
// (single CSV, all-channel CSV, Clear All; 3: single CSV), bits 2-4 the range
// code, bit 5 a decimal comma, bit 6 set: the data is text to parse, clear:
// the data is the words of one DMA buffer to convert and read back.
#include "logread/LogScan.h"
#include "logread/TextLog.h"

#include "formats/LogFormats.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace logread;

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// The parser's word for a word the converter wrote.
std::uint32_t ReadBack(std::uint8_t format, std::uint32_t word) {
    if (format == lfSingleCSV) {
        return word;
    }
    return IsInvalidWord(word) ? 0x80000000u : (word & 0x0070FFFFu);
}

// What the parse of whole lines must hold whatever the text.
void CheckParsed(std::uint8_t format, const std::string& text, const text::TParsedText& parsed) {
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    Require(parsed.Lines == lines && parsed.BadLines <= parsed.Lines);
    if (format == lfAllCSV) {
        Require(parsed.Words.empty() && parsed.Rows.size() <= lines);
        std::uint32_t previous = 0;
        for (const text::TRow& row : parsed.Rows) {
            Require(row.Offset < text.size() && (row.Offset == 0 || row.Offset > previous));
            Require(row.Offset == 0 || text[row.Offset - 1] == '\n');
            previous = row.Offset;
        }
    } else {
        Require(parsed.Rows.empty() && parsed.Words.size() == parsed.Offsets.size());
        Require(parsed.Words.size() == lines);
        for (const std::uint32_t offset : parsed.Offsets) {
            Require(offset < text.size() && (offset == 0 || text[offset - 1] == '\n'));
        }
    }
}

// The rows' words in the order the log had them, for each channel count.
void CheckRowWords(const text::TParsedText& parsed) {
    for (std::uint32_t converterChannels = 1; converterChannels <= 8; ++converterChannels) {
        std::array<TSequence, 2> order{};
        std::vector<std::uint32_t> words;
        std::uint64_t position = 0;
        for (const text::TRow& row : parsed.Rows) {
            const std::size_t before = words.size();
            AppendRowWords(row, position, converterChannels, order, words);
            Require(words.size() >= before);
            position += words.size() - before;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::uint8_t settings = data[0];
    static constexpr std::uint8_t Formats[] = {lfSingleCSV, lfAllCSV, lfClearAll, lfSingleCSV};
    const std::uint8_t format = Formats[settings & 3u];
    const std::uint32_t rangeCode = (settings >> 2) & 7u;
    const char separator = (settings & 0x20u) != 0 ? ',' : '.';
    const text::TTextParser parser(format, rangeCode);
    ++data;
    --size;

    if ((settings & 0x40u) != 0) {
        // Any text: its whole lines, as a pass hands them over.
        const char* text = reinterpret_cast<const char*>(data);
        (void)text::HeaderOf(text, size);
        std::size_t end = 0;
        while (const auto next = text::LineEnd(text, size, end)) {
            Require(*next > end && *next <= size && text[*next - 1] == '\n');
            end = *next;
        }
        const std::string lines(text, end);
        text::TParsedText parsed;
        parser.Parse(lines.data(), lines.size(), parsed);
        CheckParsed(format, lines, parsed);
        CheckRowWords(parsed);
        return 0;
    }

    // Words written as the logger writes them, then read back.
    const std::size_t bytes = size / 8 * 8;
    std::vector<std::uint32_t> words(bytes / 4);
    if (bytes != 0) {
        std::memcpy(words.data(), data, bytes);
    }
    TLogConverter converter(format, rangeCode, separator);
    std::string out = LogHeaderLine(format);
    const auto header = text::HeaderOf(out.data(), out.size());
    Require(header && header->Format == format && header->Bytes == out.size());
    converter.ConvertBuffer(words.data(), bytes, out);
    const std::string lines = out.substr(header->Bytes);
    text::TParsedText parsed;
    parser.Parse(lines.data(), lines.size(), parsed);
    CheckParsed(format, lines, parsed);
    Require(parsed.BadLines == 0);
    if (format == lfAllCSV) {
        // One row per line; every valid word is in a row.
        Require(parsed.Rows.size() == parsed.Lines);
        std::size_t samples = 0;
        std::size_t invalid = 0;
        for (const text::TRow& row : parsed.Rows) {
            Require(row.Kind != text::TRow::Bad);
            samples += static_cast<std::size_t>(std::popcount(row.Mask));
            invalid += row.Kind == text::TRow::Invalid ? 1 : 0;
        }
        const auto invalidWords = static_cast<std::size_t>(std::count_if(
            words.begin(), words.end(), [](std::uint32_t w) { return IsInvalidWord(w); }));
        Require(invalid == invalidWords && samples <= words.size() - invalidWords);
        CheckRowWords(parsed);
    } else {
        Require(parsed.Words.size() == words.size());
        for (std::size_t i = 0; i < words.size(); ++i) {
            Require(parsed.Words[i] == ReadBack(format, words[i]));
        }
    }
    return 0;
}
