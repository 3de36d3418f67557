/*
 * Turns buffers of 32-bit sample words into text lines in one of three log formats. ConvertBuffer
 * builds the words from bytes and passes them to the method for the format, which collects
 * finished lines in FLines; these are then appended to the caller's string with CR LF. The row
 * number and the channels of the last two words stay in the object between calls, so the buffers
 * of one log must go through one object in order.
 */
#include "plain_converter.h"

#include "platform/sysutils.h"

#include <cstdio>
#include <cstring>

TPlainLogConverter::TPlainLogConverter(std::uint8_t format, std::uint32_t rangeCode,
                                       TPlainVolts volts)
    : FFormat(format), FRangeCode(rangeCode), FVolts(volts) {
    FRowSlots.fill(EmptySlot);
}

std::string TPlainLogConverter::Volts(std::int32_t counts) const {
    const double volts = CountsToVolts(static_cast<std::int16_t>(counts), FRangeCode);
    if (FVolts == TPlainVolts::FormatFixed) {
        return rtl::FormatFixed(volts, 8, 5);
    }
    char text[32];
    // A value of 1.5 becomes " 1.50000", padded to eight characters; longer values are not cut to
    // that width.
    std::snprintf(text, sizeof text, "%8.5f", volts);
    if (char* point = std::strchr(text, '.')) {
        *point = rtl::FormatSettings.DecimalSeparator;
    }
    return text;
}

bool TPlainLogConverter::RowHasData() const {
    for (const std::int32_t slot : FRowSlots) {
        if (slot != EmptySlot) {
            return true;
        }
    }
    return false;
}

void TPlainLogConverter::FlushRow() {
    std::string line = std::to_string(RowNo);
    // Every slot adds its comma even when empty, so columns keep their places: channels 0 and 2
    // alone give "5,v0,,v2" and then 13 more commas. Emptying the slots here is what starts the
    // next row.
    for (std::int32_t& slot : FRowSlots) {
        line += ',';
        if (slot != EmptySlot) {
            line += Volts(slot);
        }
        slot = EmptySlot;
    }
    FLines.push_back(line);
    ++RowNo;
}

void TPlainLogConverter::AddInvalidRow(std::uint32_t word) {
    FLines.push_back(std::to_string(RowNo) + ",INVALID," + rtl::IntToHex(word & 0x7FFFFFFFu, 1));
    ++RowNo;
}

void TPlainLogConverter::SingleCSVLine(std::uint32_t word, std::size_t wordIndex) {
    std::int32_t channel = NoChannel;
    if (IsInvalidWord(word)) {
        FLines.push_back("0,\"" + rtl::IntToHex(word, 8) + "\",-1");
    } else {
        const TDecodedChannel decoded = DecodeChannel(word, wordIndex, PrevCh2);
        channel = decoded.Channel;
        FLines.push_back(std::string(1, HexDigit(decoded.ChOK)) + ",\"" + rtl::IntToHex(word, 8) +
                         "\"," + std::to_string(channel) + "," + std::to_string(GainOf(word)) +
                         ",\"" + rtl::IntToHex(TopByteOf(word), 2) + "\"," +
                         std::to_string(CountsOf(word)));
    }
    // Words of the two converters alternate, so the word before last is the previous one of the
    // same converter. An invalid word enters the history as NoChannel.
    PrevCh2 = PrevCh1;
    PrevCh1 = channel;
}

void TPlainLogConverter::AllCSVWord(std::uint32_t word, std::size_t wordIndex) {
    if (IsInvalidWord(word)) {
        // Samples gathered so far came before the invalid word, so their row goes out first;
        // without samples no blank row is written.
        if (RowHasData()) {
            FlushRow();
        }
        AddInvalidRow(word);
        return;
    }
    const auto channel = static_cast<std::size_t>(DecodeChannel(word, wordIndex, PrevCh2).Channel);
    // A channel seen twice means a new scan: channels 0, 8, 1, 0 put the first three in one row
    // and start another.
    if (FRowSlots[channel] != EmptySlot) {
        FlushRow();
    }
    FRowSlots[channel] = CountsOf(word);
}

void TPlainLogConverter::ClearAllLine(std::uint32_t word, std::size_t wordIndex) {
    std::string line = rtl::IntToHex(static_cast<std::uint64_t>(RowNo), 1) + "\t";
    std::int32_t channel = NoChannel;
    if (!IsInvalidWord(word)) {
        channel = DecodeChannel(word, wordIndex, PrevCh2).Channel;
        // The next channel wraps within its own converter: 3 gives 4, 7 gives 0 and 15 gives 8.
        const std::int32_t expected = PrevCh2 < 0 ? -1 : ((PrevCh2 & 8) | ((PrevCh2 + 1) & 7));
        for (std::int32_t k = 0; k < 16; ++k) {
            if (k == channel) {
                const std::uint32_t counts = word & 0xFFFFu;
                // Negative counts are written as sign and magnitude: 0xFFFE becomes "-0002" and
                // 0x8000 becomes "-8000".
                line += (counts & 0x8000u) == 0 ? " " + rtl::IntToHex(counts, 4)
                                                : "-" + rtl::IntToHex(0x10000u - counts, 4);
            } else if (k == expected) {
                line += " ????";
            } else {
                line += " \x97\x97\x97\x97";
            }
        }
    }
    FLines.push_back(line);
    ++RowNo;
    PrevCh2 = PrevCh1;
    PrevCh1 = channel;
}

void TPlainLogConverter::ConvertBuffer(const void* buffer, std::size_t bytes, std::string& out) {
    FLines.clear();
    const auto* data = static_cast<const unsigned char*>(buffer);
    // One to three bytes after the last whole word are ignored.
    for (std::size_t i = 0; i < bytes / 4; ++i) {
        const std::uint32_t word = data[4 * i] | data[4 * i + 1] << 8u | data[4 * i + 2] << 16u |
                                   static_cast<std::uint32_t>(data[4 * i + 3]) << 24u;
        switch (FFormat) {
        case lfSingleCSV:
            SingleCSVLine(word, i);
            break;
        case lfAllCSV:
            AllCSVWord(word, i);
            break;
        case lfClearAll:
            ClearAllLine(word, i);
            break;
        default:
            break;
        }
    }
    // A row never runs on into the next call, so an unfinished one is written with blanks.
    if (FFormat == lfAllCSV && RowHasData()) {
        FlushRow();
    }
    for (const std::string& line : FLines) {
        out += line;
        out += "\r\n";
    }
    FLines.clear();
}
