// Reading the logger's logs: what a log's name and first words tell, and
// the settings a reader needs. A log looked at on the disk is in
// Identify.h, the streaming pass over a log in LogScan.h, the envelope
// index and its queries in LogIndex.h, a log read scan by scan in
// ScanReader.h.
//
// Words, positions and places. Every log, raw or text, is read as the
// stream of the run's 32-bit sample words in log order; a word's position is
// its index in that stream, from 0 (a raw log's word p is at byte 4 p). Its
// place in the run's scans is its position, and where words were lost in the
// stream and the words after them show it, as many places later
// (Classify.h). A word's channel is its converter channel (bits 20 to 22),
// plus 8 at an odd place: the logger's channel numbers 0 to 15, the columns
// of the all-channel CSV. A run of C channels (even, 2 to 16) uses channels
// 0 to C/2 - 1 and 8 to 8 + C/2 - 1; its scans are the groups of C places,
// scan s holding the places C s to C s + C - 1 (the words C s to C s + C - 1
// until words are lost), so the time of scan s is s / rate.
#pragma once

#include "formats/LogFormats.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace logread {

// A log that cannot be read, as one line for the user. BadInput: the file
// is missing, a folder, not a regular file, unreadable, empty, or not a log;
// nothing was read. Failure: reading failed on the way (the disk, the file
// removed).
class TLogError : public std::runtime_error {
public:
    enum TKind { BadInput, Failure };
    TLogError(TKind kind, const std::string& message) : std::runtime_error(message), FKind(kind) {}
    TKind Kind() const { return FKind; }

private:
    TKind FKind;
};

// The path in single quotes, for messages, with the system's separators (\ on
// Windows, whichever the user or the program joined it with).
std::string Quoted(const QString& path);

// Input ranges: the codes 0 to 7 as the logger's window lists them.
constexpr std::uint32_t RangeCodeCount = 8;
// "±5V" for code 1; "none" for a code that is no range.
std::string RangeName(std::uint32_t rangeCode);
// "0 ±12V, 1 ±5V, ..., 7 ±10V".
std::string RangeList();
// Volts of counts (a mean's fraction too) in a range: counts / 32768 times
// the full scale; 666 for a range without a scale, as the logs write it.
double CountsToVoltsExact(double counts, std::uint32_t rangeCode);

// What a log's file name tells, as the logger names its logs:
// "20261216_030502 62500 Hz @ 1 Raw.bin", or with a counter after the time
// stamp ("20261216_030502-2 62500 Hz @ 1D All.csv") for a second log of the
// same second. The rate may carry a decimal comma. Each part the name does
// not give is left empty, so that a caller can ask for it.
struct TLogName {
    std::optional<std::uint8_t> Format;   // lfRaw, lfSingleCSV, lfAllCSV or lfClearAll
    std::optional<QDateTime> Started;     // the time stamp, local time
    std::optional<std::uint32_t> Counter; // the number after the time stamp
    std::optional<double> Rate;           // Hz per channel
    std::optional<std::uint32_t> RangeCode;
    std::optional<bool> Differential; // known whenever the range is
};
TLogName ParseLogName(const QString& path);
// A time as ISO 8601 with its UTC offset, "2026-12-16T03:05:02+01:00"
// (milliseconds where it has them).
std::string IsoTime(const QDateTime& time);

// The channels of a run of `channels` channels, ascending: 0 .. C/2 - 1,
// 8 .. 8 + C/2 - 1.
std::vector<std::uint32_t> RunChannels(std::uint32_t channels);

// The channel count of a run from its first words: converter 0's channels
// (the valid words at even positions) count up from where the log starts and
// go back to 0 after the last; without such a step within the first eight,
// all eight are in use. Zero words are passed over (they may be fill, or a
// buffer that never reached the disk) unless the words hold nothing else.
// 16 when no valid word is there.
std::uint32_t ChannelsFromWords(const std::uint32_t* words, std::size_t count);

// What a run's first words tell of it.
struct TRunStart {
    // Valid words of a channel (zero words passed over) its gain is judged
    // on: a word of another gain among them does not change it.
    static constexpr std::size_t GainWords = 16;

    std::uint32_t Channels = 0; // even, 2 to 16; 0: no word to tell
    // Each channel's gain at the start of the log: the gain most of its
    // first GainWords valid words carry; a channel without one there takes
    // the gain most of the words carry.
    std::array<std::uint8_t, 16> Gains{};
    // Whether more words of the log can change the gains no more: each of
    // the run's channels has its GainWords, or the words looked at were all
    // there will be looked at.
    bool Settled = false;
};
// From words at the start of a log; channels: the count when known (0:
// from the words).
TRunStart RunStartFromWords(const std::uint32_t* words, std::size_t count,
                            std::uint32_t channels = 0);

// What a reader needs to know of a log. Channels 0: from its first words.
// BufferSize (the run's DMA buffer size in bytes) 0: not known; zero-filled
// words of a short transfer are then found as a run of zero words that
// breaks the channel sequence, and a partial buffer at the end is not told
// apart from whole ones.
struct TLogSettings {
    std::uint8_t Format = lfRaw;
    std::uint32_t Channels = 0;
    std::uint32_t BufferSize = 0;
};

} // namespace logread
