#include "export/ScanAssembler.h"

#include <algorithm>
#include <bit>

namespace {

constexpr std::uint32_t MaxConverterChannels = 8;
// Bytes read at a time: whole buffers, about a mebibyte in all.
constexpr std::size_t ChunkTarget = 1 << 20;

std::uint32_t LoadWord(const unsigned char* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

} // namespace

std::uint32_t ChannelCountFromWords(const unsigned char* bytes, std::size_t words) {
    std::int32_t previous = -1;
    std::uint32_t seen = 0;
    for (std::size_t i = 0; i < words && seen < MaxConverterChannels; i += 2) {
        const std::uint32_t word = LoadWord(bytes + 4 * i);
        if (IsInvalidWord(word)) {
            continue;
        }
        const auto channel = static_cast<std::int32_t>(ConverterChannel(word));
        if (previous >= 0 && channel <= previous) {
            return 2 * (static_cast<std::uint32_t>(previous) + 1);
        }
        previous = channel;
        ++seen;
    }
    return seen >= MaxConverterChannels || previous < 0
               ? 2 * MaxConverterChannels
               : 2 * (static_cast<std::uint32_t>(previous) + 1);
}

TScanAssembler::TScanAssembler(std::uint32_t channels)
    : FChannels(channels), FColumns(LogChannelOrder(channels)),
      FConverter(lfAllCSV, ReservedRangeCode, '.') {
    for (const std::uint32_t channel : FColumns) {
        FColumnMask |= 1u << channel;
    }
}

void TScanAssembler::Reset() {
    FSequence = {};
    FOtherChannelSamples = 0;
    // No row is held between buffers; the count of rows starts again.
    FConverter.SetRowNo(0);
}

bool TScanAssembler::FollowsSequence(std::uint32_t word, std::size_t index) {
    TSequence& sequence = FSequence[index & 1u];
    if (IsInvalidWord(word)) {
        ++sequence.Since; // it takes its channel's place
        return true;
    }
    const std::uint32_t channel = ConverterChannel(word);
    const bool follows = !sequence.Known || channel == sequence.Due(FChannels / 2);
    sequence = TSequence{true, channel, 0};
    return follows;
}

void TScanAssembler::MarkWords(const unsigned char* bytes, std::size_t words) {
    FMarks.assign(words, 0);
    // Zero words at the end of the buffer are fill, not samples, from the
    // first one that is not the channel due there: a transfer that ended
    // early left the rest of its zero-filled buffer as it was. (A zero word
    // is a valid sample of converter channel 0, so zeros that keep to the
    // sequence are taken as samples.)
    std::size_t zeros = 0;
    while (zeros < words && LoadWord(bytes + 4 * (words - 1 - zeros)) == 0) {
        ++zeros;
    }
    const std::size_t real = words - zeros;
    for (std::size_t i = 0; i < real; ++i) {
        if (!FollowsSequence(LoadWord(bytes + 4 * i), i)) {
            FMarks[i] = MarkBreak;
        }
    }
    std::array<TSequence, 2> ahead = FSequence;
    std::size_t fillStart = words;
    for (std::size_t i = real; i < words; ++i) {
        TSequence& sequence = ahead[i & 1u];
        if (sequence.Known && sequence.Due(FChannels / 2) != 0) {
            fillStart = i;
            break;
        }
        sequence = TSequence{true, 0, 0};
    }
    for (std::size_t i = real; i < fillStart; ++i) {
        FollowsSequence(0, i);
    }
    std::fill(FMarks.begin() + static_cast<std::ptrdiff_t>(fillStart), FMarks.end(), MarkFill);
}

void TScanAssembler::AddBuffer(const unsigned char* bytes, std::size_t size, TScanBlock& block) {
    const std::size_t words = size / 4;
    block.Columns = FColumns.size();
    MarkWords(bytes, words);
    FBlock = &block;
    FConverter.AssembleRows(bytes, words * 4, *this);
    FBlock = nullptr;
}

void TScanAssembler::Row(const std::array<std::int32_t, 16>& slots, std::uint32_t mask,
                         std::size_t firstWord, std::size_t endWord) {
    std::uint32_t flags = 0;
    for (std::size_t j = 0; j < FColumns.size(); ++j) {
        const std::uint32_t channel = FColumns[j];
        if ((mask >> channel & 1u) != 0) {
            FBlock->Counts.push_back(static_cast<std::int16_t>(slots[channel]));
        } else {
            FBlock->Counts.push_back(0);
            flags |= 1u << j;
        }
    }
    if (const std::uint32_t others = mask & ~FColumnMask; others != 0) {
        flags |= RowOtherChannel;
        FOtherChannelSamples += static_cast<std::uint64_t>(std::popcount(others));
    }
    std::uint8_t marks = 0;
    for (std::size_t i = firstWord; i < endWord; ++i) {
        marks |= FMarks[i];
    }
    if ((marks & MarkBreak) != 0) {
        flags |= RowSequenceBreak;
    }
    if ((marks & MarkFill) != 0) {
        flags |= RowShortTransfer;
    }
    FBlock->Flags.push_back(flags);
}

void TScanAssembler::InvalidRow(std::uint32_t /*word*/, std::size_t /*wordIndex*/) {
    FBlock->Counts.insert(FBlock->Counts.end(), FColumns.size(), 0);
    FBlock->Flags.push_back(RowInvalidWord | ((1u << FColumns.size()) - 1u));
}

TRawScanSource::TRawScanSource(TRawLogBytes& bytes, std::uint32_t bufferSize,
                               std::uint32_t channels)
    : FBytes(bytes), FBufferSize(bufferSize), FAssembler(channels) {
    const std::size_t buffers = std::max<std::size_t>(1, ChunkTarget / bufferSize);
    FChunk.resize(buffers * bufferSize);
}

bool TRawScanSource::Next(TScanBlock& block) {
    block.Clear();
    block.Columns = FAssembler.Channels();
    while (!FEnded && block.Rows() == 0) {
        const std::size_t got = FBytes.Read(FChunk.data(), FChunk.size());
        FEnded = got < FChunk.size();
        const std::size_t wordBytes = got & ~std::size_t{3};
        for (std::size_t at = 0; at < wordBytes; at += FBufferSize) {
            const std::size_t size = std::min<std::size_t>(FBufferSize, wordBytes - at);
            FAssembler.AddBuffer(FChunk.data() + at, size, block);
            if (size == FBufferSize) {
                ++FWholeBuffers;
            } else {
                FPartialBufferBytes = size;
            }
        }
        FWords += wordBytes / 4;
        FPartialWordBytes = static_cast<std::uint32_t>(got - wordBytes);
    }
    FRowsGiven += block.Rows();
    if (block.Rows() == 0) {
        FRows = FRowsGiven; // a whole pass: every pass starts at the first row
    }
    return block.Rows() != 0;
}

void TRawScanSource::Rewind() {
    FBytes.Rewind();
    FAssembler.Reset();
    FEnded = false;
    FRowsGiven = FWords = FWholeBuffers = FPartialBufferBytes = 0;
    FPartialWordBytes = 0;
}

std::uint64_t TRawScanSource::Rows() {
    if (!FRows) {
        Rewind();
        TScanBlock block;
        std::uint64_t rows = 0;
        while (Next(block)) {
            rows += block.Rows();
        }
        FRows = rows;
        Rewind();
    }
    return *FRows;
}
