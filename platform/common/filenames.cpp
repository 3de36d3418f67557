#include "platform/filenames.h"

#include <cstdint>

namespace rtl {

namespace {

constexpr char16_t EscapeBase = 0xDC00; // a byte b >= 0x80 escapes as EscapeBase + b
constexpr char32_t Replacement = 0xFFFD;

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0u) == 0x80u;
}

// The length of the valid UTF-8 sequence at the start of bytes, and its code
// point; 0 when it is not one (a stray or missing continuation byte, an
// overlong form, a surrogate, beyond U+10FFFF).
std::size_t DecodeOne(std::string_view bytes, char32_t& point) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t length = 0;
    unsigned char low = 0x80; // the bounds of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0Fu;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // not overlong
        high = lead == 0xED ? 0x9F : 0xBF; // not a surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07u;
        low = lead == 0xF0 ? 0x90 : 0x80;  // not overlong
        high = lead == 0xF4 ? 0x8F : 0xBF; // not beyond U+10FFFF
    } else {
        return 0;
    }
    if (bytes.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (!IsContinuation(byte) || (i == 1 && (byte < low || byte > high))) {
            return 0;
        }
        point = (point << 6) | (byte & 0x3Fu);
    }
    return length;
}

void AppendUtf16(std::u16string& text, char32_t point) {
    if (point < 0x10000) {
        text.push_back(static_cast<char16_t>(point));
    } else {
        point -= 0x10000;
        text.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
        text.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FFu)));
    }
}

void AppendUtf8(std::string& bytes, char32_t point) {
    if (point < 0x80) {
        bytes.push_back(static_cast<char>(point));
    } else if (point < 0x800) {
        bytes.push_back(static_cast<char>(0xC0 | (point >> 6)));
        bytes.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
        bytes.push_back(static_cast<char>(0xE0 | (point >> 12)));
        bytes.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        bytes.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else {
        bytes.push_back(static_cast<char>(0xF0 | (point >> 18)));
        bytes.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
        bytes.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        bytes.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    }
}

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

std::u16string FileNameText(std::string_view native) {
    std::u16string text;
    text.reserve(native.size());
    for (std::size_t at = 0; at < native.size();) {
        const auto byte = static_cast<unsigned char>(native[at]);
        if (byte < 0x80) {
            text.push_back(byte);
            ++at;
            continue;
        }
        char32_t point = 0;
        const std::size_t length = DecodeOne(native.substr(at), point);
        if (length == 0) {
            text.push_back(static_cast<char16_t>(EscapeBase + byte));
            ++at;
        } else {
            AppendUtf16(text, point);
            at += length;
        }
    }
    return text;
}

std::string FileNameBytes(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char16_t unit = text[at];
        if (IsHighSurrogate(unit) && at + 1 < text.size() && IsLowSurrogate(text[at + 1])) {
            AppendUtf8(bytes, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                  (static_cast<char32_t>(text[at + 1]) - 0xDC00));
            ++at;
        } else if (unit >= EscapeBase + 0x80 && unit <= EscapeBase + 0xFF) {
            bytes.push_back(static_cast<char>(unit - EscapeBase));
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            AppendUtf8(bytes, Replacement);
        } else {
            AppendUtf8(bytes, unit);
        }
    }
    return bytes;
}

} // namespace rtl
