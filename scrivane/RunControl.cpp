#include "RunControl.h"

#include "board/Voxtrel.h"
#include "platform/sysutils.h"

#include <vector>

std::uint32_t SendDMAControl(std::int64_t device, const std::string& command) {
    // The library may rewrite the bytes and their count; it gets a private
    // copy, and the reply is dropped.
    std::vector<std::uint8_t> copy(command.begin(), command.end());
    auto length = static_cast<std::uint32_t>(copy.size());
    const std::uint32_t result =
        PIO_DMAPiongControl(device, copy.data(), static_cast<std::uint32_t>(copy.size()), &length);
    return result;
}

void CheckChannelCount(std::int32_t count, bool differential) {
    const auto channels = static_cast<std::uint32_t>(count);
    if (channels % 2 != 0) {
        throw rtl::Exception("Can't acquire odd number of channels.");
    }
    if (channels < 2 || channels > (differential ? 8u : 16u)) {
        throw rtl::Exception("Can't acquire " + rtl::IntToStr(count) + " channels.");
    }
}

void CheckRate(double rate, const std::string& typed) {
    if (!(rate > 0.0)) {
        throw rtl::Exception("Can't acquire at " + typed + " Hz.");
    }
}

std::uint16_t ControlWord(std::uint32_t channels, bool differential) {
    const std::uint32_t pairs = channels / 2 - 1;
    const std::uint32_t word = differential ? (0x84EEu | (pairs << 13)) : (0x8CEEu | (pairs << 12));
    return static_cast<std::uint16_t>(word);
}

std::string FileNameSuffix(double rate, std::uint32_t rangeCode, bool differential) {
    return rtl::FloatToStr(rate) + " Hz @ " + rtl::UIntToStr(rangeCode) + (differential ? "D" : "");
}

std::optional<std::string> ChannelTextForMode(const std::string& text, bool differential) {
    std::uint32_t channels = 0;
    try {
        channels = static_cast<std::uint32_t>(rtl::StrToInt(text));
    } catch (const rtl::EConvertError&) {
        return std::nullopt;
    }
    if (differential && channels > 8) {
        return "8";
    }
    if (!differential && channels == 8) {
        return "16";
    }
    return std::nullopt;
}
