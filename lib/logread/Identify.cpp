#include "logread/Identify.h"

#include "logread/LogFile.h"
#include "logread/LogScan.h"
#include "logread/TextLog.h"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <vector>

namespace logread {

namespace {

// Bytes IdentifyLog looks at.
constexpr std::size_t LookBytes = 64u << 10;
// Words of a raw log's start judged for being a log at all.
constexpr std::size_t LookWords = 1024;

const char* FormatWords(std::uint8_t format) {
    switch (format) {
    case lfAllCSV:
        return "an all-channel CSV";
    case lfSingleCSV:
        return "a single CSV";
    case lfClearAll:
        return "a Clear All log";
    default:
        return "a raw log";
    }
}

// A log's first words as numbers: a raw log's, or a text log's lines read
// back after its header; for an all-channel CSV also the channels its rows
// show, and for text logs how many lines could not be read.
struct TFirstWords {
    std::optional<text::THeader> Header;
    std::vector<std::uint32_t> Words;
    std::uint32_t RowChannels = 0;
    std::size_t Lines = 0;
    std::size_t BadLines = 0;
    bool Whole = false; // the bytes looked at were all there
};

TFirstWords ReadFirstWords(const TLogFile& file, std::optional<std::uint8_t> format,
                           std::uint32_t rangeCode) {
    TFirstWords first;
    // As the file is now: a log being written may have grown.
    std::vector<char> start(LookBytes);
    start.resize(file.ReadAt(0, start.data(), start.size()));
    first.Whole = start.size() == LookBytes;
    first.Header = text::HeaderOf(start.data(), start.size());
    const std::uint8_t found = first.Header ? first.Header->Format : std::uint8_t{lfRaw};
    if (format && *format != found) {
        first.Header.reset(); // not a log of that format: no words
        return first;
    }
    if (!first.Header) {
        first.Words.resize(start.size() / 4);
        for (std::size_t i = 0; i < first.Words.size(); ++i) {
            first.Words[i] = LoadWord(start.data() + 4 * i);
        }
        return first;
    }
    // The first whole lines after the header.
    const std::size_t from = first.Header->Bytes;
    std::size_t end = from;
    while (const std::optional<std::size_t> next = text::LineEnd(start.data(), start.size(), end)) {
        end = *next;
        if (end - from > LookBytes / 2) {
            break;
        }
    }
    text::TParsedText parsed;
    const text::TTextParser parser(found, rangeCode);
    parser.Parse(start.data() + from, end - from, parsed);
    first.Lines = parsed.Lines;
    first.BadLines = parsed.BadLines;
    if (found != lfAllCSV) {
        first.Words = std::move(parsed.Words);
        return first;
    }
    // Every row holds each channel of the run at most once: the channels of
    // the first full row tell the count.
    std::array<TSequence, 2> order{};
    for (const text::TRow& row : parsed.Rows) {
        if (row.Kind == text::TRow::Data) {
            const auto present = static_cast<std::uint32_t>(std::popcount(row.Mask));
            first.RowChannels = std::max(first.RowChannels, present + present % 2);
        }
    }
    for (const text::TRow& row : parsed.Rows) {
        if (row.Kind != text::TRow::Data) {
            ++order[first.Words.size() & 1u].Since;
            first.Words.push_back(row.Word);
        } else {
            AppendRowWords(row, first.Words.size(),
                           std::max<std::uint32_t>(first.RowChannels, 2) / 2, order, first.Words);
        }
    }
    return first;
}

} // namespace

TRunStart ReadRunStart(const TLogFile& file, std::uint8_t format, std::uint32_t rangeCode,
                       std::uint32_t channels) {
    const TFirstWords first = ReadFirstWords(file, format, rangeCode);
    if (format == lfAllCSV && channels == 0) {
        channels = first.RowChannels;
    }
    TRunStart start = RunStartFromWords(first.Words.data(), first.Words.size(), channels);
    // All the bytes looked at were there: more of the log changes nothing.
    start.Settled = start.Settled || first.Whole;
    return start;
}

TLogIdentity IdentifyLog(const QString& path) {
    const TLogFile file(path);
    TLogIdentity identity;
    identity.Name = ParseLogName(path);
    identity.Bytes = file.OpenedSize();
    TFirstWords first = ReadFirstWords(file, std::nullopt, identity.Name.RangeCode.value_or(1u));
    const std::optional<text::THeader>& header = first.Header;
    identity.Format = header ? header->Format : std::uint8_t{lfRaw};
    if (identity.Name.Format && *identity.Name.Format != identity.Format) {
        if (IsTextFormat(*identity.Name.Format) && !header) {
            throw TLogError(TLogError::BadInput,
                            Quoted(path) + " is not a log: its name says " +
                                FormatWords(*identity.Name.Format) +
                                ", but its first line is not that format's header line");
        }
        identity.NameDisagrees = true;
    }
    if (header && first.Lines != 0 && first.BadLines * 2 > first.Lines) {
        throw TLogError(TLogError::BadInput, Quoted(path) +
                                                 " is not a log: its lines are not those of " +
                                                 FormatWords(identity.Format));
    }
    std::vector<std::uint32_t>& words = first.Words;
    if (words.empty()) {
        return identity; // a text log without a line yet, or a raw one without a word
    }
    if (identity.Format == lfAllCSV && first.RowChannels == 0) {
        return identity; // no row of samples yet
    }
    identity.Start = RunStartFromWords(words.data(), words.size(),
                                       identity.Format == lfAllCSV ? first.RowChannels : 0);
    identity.Channels = identity.Start.Channels;
    if (identity.Format == lfAllCSV) {
        return identity;
    }

    // A log's first words keep to a channel sequence; other data breaks it at
    // nearly every word.
    words.resize(std::min(words.size(), LookWords));
    TLogSettings settings;
    settings.Format = identity.Format;
    const TScanShape shape(settings, identity.Start, 0);
    TChunkResult result;
    ProcessWords(shape, words.data(), words.size(), 0, TScanState{}, true, result);
    const std::uint64_t valid = words.size() - result.Totals.InvalidWords;
    if (valid == 0 || result.Totals.Breaks * 4 > valid) {
        throw TLogError(TLogError::BadInput,
                        Quoted(path) + " is not a log: its first words are not sample words "
                                       "in a channel sequence");
    }
    return identity;
}

} // namespace logread
