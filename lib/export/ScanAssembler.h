// A raw log's DMA buffers as rows of scans for the writers: the rows of the
// logger's all-channel CSV (TLogConverter's row assembly), as counts in the
// log's channel order, flagged where the channel sequence breaks and where a
// buffer ends in the zero fill of a short transfer.
#pragma once

#include "export/Export.h"
#include "formats/LogFormats.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// The channel count of a run from the first words of its log (even, 2 to
// 16): converter 0's channels (the words at even places) count up from 0
// and go back to 0 after the last; without such a step within the first
// eight, all eight are in use.
std::uint32_t ChannelCountFromWords(const unsigned char* bytes, std::size_t words);

class TScanAssembler final : private TRowReceiver {
public:
    // channels: the run's channel count (even, 2 to 16).
    explicit TScanAssembler(std::uint32_t channels);

    // Appends the rows of one DMA buffer (or of the log's last, partial one:
    // its whole words) to block. Buffers come in the log's order.
    void AddBuffer(const unsigned char* bytes, std::size_t size, TScanBlock& block);
    // Back to the start of a log.
    void Reset();

    std::uint32_t Channels() const { return FChannels; }
    // Samples of channels outside the columns, left out (RowOtherChannel).
    std::uint64_t OtherChannelSamples() const { return FOtherChannelSamples; }

private:
    // The channel sequence of one converter (the words at even or at odd
    // places): the converter channel of its last valid word, and its words
    // since then.
    struct TSequence {
        bool Known = false;
        std::uint32_t Last = 0;
        std::uint64_t Since = 0;
        std::uint32_t Due(std::uint32_t converterChannels) const {
            return static_cast<std::uint32_t>((Last + Since + 1) % converterChannels);
        }
    };
    // Marks of a word, ORed into its row's flags.
    static constexpr std::uint8_t MarkBreak = 1;
    static constexpr std::uint8_t MarkFill = 2;

    void MarkWords(const unsigned char* bytes, std::size_t words);
    bool FollowsSequence(std::uint32_t word, std::size_t index);
    void Row(const std::array<std::int32_t, 16>& slots, std::uint32_t mask, std::size_t firstWord,
             std::size_t endWord) override;
    void InvalidRow(std::uint32_t word, std::size_t wordIndex) override;

    std::uint32_t FChannels;
    std::vector<std::uint32_t> FColumns; // channel numbers, column by column
    std::uint32_t FColumnMask = 0;       // bit k: channel k is a column
    TLogConverter FConverter;
    std::array<TSequence, 2> FSequence{};
    std::vector<std::uint8_t> FMarks; // of the buffer's words
    TScanBlock* FBlock = nullptr;     // the block being filled
    std::uint64_t FOtherChannelSamples = 0;
};

// A raw log's bytes, read in order from its start.
class TRawLogBytes {
public:
    virtual ~TRawLogBytes() = default;
    // Reads up to `bytes` bytes; fewer only at the end. Raises on a failed read.
    virtual std::size_t Read(unsigned char* data, std::size_t bytes) = 0;
    // Back to the first byte.
    virtual void Rewind() = 0;
};

// The rows of a raw log (or of a stretch of one that starts at a buffer's
// start), as the logger's all-channel CSV holds them.
class TRawScanSource final : public TScanSource {
public:
    TRawScanSource(TRawLogBytes& bytes, std::uint32_t bufferSize, std::uint32_t channels);

    bool Next(TScanBlock& block) override;
    void Rewind() override;
    std::uint64_t Rows() override;

    // What the last whole pass read and gave.
    std::uint64_t RowsGiven() const { return FRowsGiven; }
    std::uint64_t Words() const { return FWords; }
    std::uint64_t WholeBuffers() const { return FWholeBuffers; }
    std::uint64_t PartialBufferBytes() const { return FPartialBufferBytes; } // whole words
    std::uint32_t PartialWordBytes() const { return FPartialWordBytes; }     // 0 to 3
    std::uint64_t OtherChannelSamples() const { return FAssembler.OtherChannelSamples(); }

private:
    TRawLogBytes& FBytes;
    std::uint32_t FBufferSize;
    TScanAssembler FAssembler;
    std::vector<unsigned char> FChunk;
    bool FEnded = false;
    std::optional<std::uint64_t> FRows;
    std::uint64_t FRowsGiven = 0;
    std::uint64_t FWords = 0;
    std::uint64_t FWholeBuffers = 0;
    std::uint64_t FPartialBufferBytes = 0;
    std::uint32_t FPartialWordBytes = 0;
};
