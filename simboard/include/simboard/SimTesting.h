// C++ helpers for tests on the simulated board: the call record as text and
// a checker for DMA streams of the pattern source. Header-only.
#pragma once

#include "simboard/Pattern.h"
#include "simboard/VoxtrelSim.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace voxtrelsim {

// Recorded call number index as text ("PIO_Out32(0, 64, 0x10)").
inline std::string CallText(std::uint32_t index) {
    char text[256];
    VoxtrelSim_FormatCall(index, text, sizeof text);
    return text;
}

// Which recorded calls to read: those of the given operations (VoxtrelSimOp),
// all when none are given; those of one thread (GetCurrentThreadId), all
// threads when 0.
struct CallFilter {
    std::initializer_list<std::uint32_t> Ops = {};
    std::uint32_t ThreadId = 0;

    bool Wants(const VoxtrelSimCall& call) const {
        bool wanted = Ops.size() == 0;
        for (const std::uint32_t op : Ops) {
            wanted = wanted || call.Op == op;
        }
        return wanted && (ThreadId == 0 || call.ThreadId == ThreadId);
    }
};

// Visits the recorded calls the filter wants, oldest first, with their
// numbers in the record.
template <class Visit> void ForEachCall(const CallFilter& filter, Visit&& visit) {
    const std::uint32_t count = VoxtrelSim_CallCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        VoxtrelSimCall call{};
        if (VoxtrelSim_GetCall(i, &call) != 0) {
            break;
        }
        if (filter.Wants(call)) {
            visit(i, call);
        }
    }
}

// The recorded calls as text ("PIO_Out32(0, 64, 0x10)"), oldest first.
inline std::vector<std::string> CallTexts(const CallFilter& filter = {}) {
    std::vector<std::string> texts;
    ForEachCall(filter,
                [&texts](std::uint32_t i, const VoxtrelSimCall&) { texts.push_back(CallText(i)); });
    return texts;
}
inline std::vector<std::string> CallTexts(std::initializer_list<std::uint32_t> ops) {
    return CallTexts(CallFilter{ops, 0});
}

// The recorded calls as text, then the record cleared.
inline std::vector<std::string> TakeCallTexts() {
    std::vector<std::string> texts = CallTexts();
    VoxtrelSim_ClearCalls();
    return texts;
}

// The recorded calls themselves, oldest first.
inline std::vector<VoxtrelSimCall> Calls(const CallFilter& filter = {}) {
    std::vector<VoxtrelSimCall> calls;
    ForEachCall(filter,
                [&calls](std::uint32_t, const VoxtrelSimCall& call) { calls.push_back(call); });
    return calls;
}

struct PatternReport {
    bool Ok = true;
    std::uint64_t Words = 0;   // words checked
    std::uint64_t Scans = 0;   // whole scans among them
    std::uint64_t BadWord = 0; // position of the first bad word
    std::string Message;       // what was wrong, empty when Ok
};

// Checks a raw byte stream (32-bit little-endian words, e.g. a raw log)
// that the pattern source produced on every channel of a run with
// `channels` channels: every word valid, on the channel its position
// calls for, and carrying the next scan's counts, from scan firstScan on.
// A partial scan at the end is allowed. Reports the first fault: a gap
// (scans missing), a duplicate or step back, a wrong channel, an invalid
// word, trailing bytes.
inline PatternReport CheckPatternStream(const void* data, std::size_t bytes, std::uint32_t channels,
                                        std::uint64_t firstScan = 0) {
    PatternReport report;
    const auto fail = [&report](std::uint64_t word, std::string message) {
        report.Ok = false;
        report.BadWord = word;
        report.Message = "word " + std::to_string(word) + ": " + message;
        return report;
    };
    if (channels < 2 || channels > 16 || channels % 2 != 0) {
        return fail(0, "channel count must be even, 2 to 16");
    }
    const auto* b = static_cast<const unsigned char*>(data);
    const std::size_t words = bytes / 4;
    for (std::size_t i = 0; i < words; ++i) {
        const std::uint32_t w = std::uint32_t{b[4 * i]} | (std::uint32_t{b[4 * i + 1]} << 8) |
                                (std::uint32_t{b[4 * i + 2]} << 16) |
                                (std::uint32_t{b[4 * i + 3]} << 24);
        const auto slot = static_cast<std::uint32_t>(i % channels);
        const std::uint64_t scan = firstScan + i / channels;
        const std::uint32_t channel = ChannelOfSlot(slot);
        if ((w & 0x80000000u) != 0) {
            return fail(i, "invalid flag set");
        }
        const std::uint32_t found = ((w >> 20) & 7u) + 8u * static_cast<std::uint32_t>(i % 2);
        if (found != channel) {
            return fail(i, "channel " + std::to_string(found) + " where channel " +
                               std::to_string(channel) + " was due");
        }
        const auto counts = static_cast<std::uint16_t>(w & 0xFFFFu);
        const std::uint16_t expected = PatternCounts(scan, channel);
        if (counts != expected) {
            const auto step =
                static_cast<std::int16_t>(static_cast<std::uint16_t>(counts - expected));
            if (step > 0) {
                return fail(i, "gap: scan " + std::to_string(scan) + " of channel " +
                                   std::to_string(channel) + " was due, " + std::to_string(step) +
                                   " scan(s) later came");
            }
            return fail(i, "duplicate or out of order: scan " + std::to_string(scan) +
                               " of channel " + std::to_string(channel) + " was due, " +
                               std::to_string(-step) + " scan(s) earlier came");
        }
        report.Words = i + 1;
    }
    report.Scans = report.Words / channels;
    if (bytes % 4 != 0) {
        return fail(words, std::to_string(bytes % 4) + " trailing byte(s)");
    }
    return report;
}

inline PatternReport CheckPatternStream(const std::vector<std::uint8_t>& bytes,
                                        std::uint32_t channels, std::uint64_t firstScan = 0) {
    return CheckPatternStream(bytes.data(), bytes.size(), channels, firstScan);
}

inline PatternReport CheckPatternFile(const std::string& path, std::uint32_t channels,
                                      std::uint64_t firstScan = 0) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        PatternReport report;
        report.Ok = false;
        report.Message = "cannot read " + path;
        return report;
    }
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                          std::istreambuf_iterator<char>());
    return CheckPatternStream(bytes, channels, firstScan);
}

} // namespace voxtrelsim
