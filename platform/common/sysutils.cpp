/*
 * Converts numbers to text and back, and words system error codes. The parsers refuse malformed
 * text by throwing EConvertError with the text as it was given, never by returning a default.
 * Floating point conversion works on text with a '.', independent of the C locale, and exchanges
 * the separator of FormatSettings at the edge. Text written under one separator may therefore be
 * refused under another.
 */
#include "platform/sysutils.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace rtl {

// Read without a lock by the conversions below, so it has to be set before other threads use them.
TFormatSettings FormatSettings;

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

[[noreturn]] void NotAnInteger(std::string_view text) {
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

[[noreturn]] void NotAFloat(std::string_view text) {
    throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
}

// Replaces the '.' of C-locale number text with the process-wide separator.
void LocaliseSeparator(std::string& text) {
    if (FormatSettings.DecimalSeparator != '.') {
        for (char& c : text) {
            if (c == '.') {
                c = FormatSettings.DecimalSeparator;
            }
        }
    }
}

// True when value * 10^decimals lies exactly halfway between two integers.
// value = m * 2^e with m an odd integer; value * 10^d * 2 = m * 5^d * 2^(e+d+1)
// is an odd integer exactly when e + d + 1 == 0.
bool IsExactHalf(double value, int decimals) {
    // Zero has no set bit, so the halving loop below would never end for it; infinities and NAN
    // have no such form at all.
    if (value == 0.0 || !std::isfinite(value)) {
        return false;
    }
    int exponent = 0;
    double mantissa = std::frexp(std::fabs(value), &exponent); // [0.5, 1)
    // Scaling by 2^53 makes the fraction a whole number without rounding, and halving it until it
    // is odd gives m and e. For 2.5 with 0 decimals m is 5 and e is -1, so the sum is 0: a half.
    // For 0.125 with 2 decimals m is 1 and e is -3, again a half.
    auto m = static_cast<std::uint64_t>(std::ldexp(mantissa, DBL_MANT_DIG));
    exponent -= DBL_MANT_DIG;
    while ((m & 1u) == 0) {
        m >>= 1;
        ++exponent;
    }
    return exponent + decimals + 1 == 0;
}

} // namespace

std::int32_t StrToInt(std::string_view text) {
    std::string_view rest = text;
    // Only leading blanks are skipped; a trailing one reaches the digit loop and is refused,
    // unlike in StrToFloat.
    while (!rest.empty() && IsBlank(rest.front())) {
        rest.remove_prefix(1);
    }
    bool negative = false;
    if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    // "$1F" and "0x1F" both give 31. A prefix with nothing after it leaves rest empty and is
    // refused.
    unsigned base = 10;
    if (!rest.empty() && rest.front() == '$') {
        base = 16;
        rest.remove_prefix(1);
    } else if (rest.size() > 1 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        base = 16;
        rest.remove_prefix(2);
    }
    if (rest.empty()) {
        NotAnInteger(text);
    }
    std::uint64_t value = 0;
    for (char c : rest) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            NotAnInteger(text);
        }
        value = value * base + digit;
        // Checked after each digit, so value is at most 0xFFFFFFFF before the next step and the
        // 64-bit product cannot wrap, however long the text is.
        if (value > 0xFFFFFFFFull) {
            NotAnInteger(text);
        }
    }
    if (base == 16) {
        // Hexadecimal text gives the 32-bit pattern as it stands.
        const auto bits = static_cast<std::uint32_t>(value);
        // "$FFFFFFFF" gives -1. A minus sign negates the pattern modulo 2^32, so "-$1" gives -1
        // too and "-$FFFFFFFF" gives 1.
        const auto pattern = static_cast<std::int32_t>(bits);
        return negative ? static_cast<std::int32_t>(0u - bits) : pattern;
    }
    if (negative) {
        // The negative range reaches one further: "-2147483648" is accepted while "2147483648" is
        // refused. The negation is done in 64 bits because that magnitude does not fit in 32
        // signed bits.
        if (value > 0x80000000ull) {
            NotAnInteger(text);
        }
        return static_cast<std::int32_t>(-static_cast<std::int64_t>(value));
    }
    if (value > 0x7FFFFFFFull) {
        NotAnInteger(text);
    }
    return static_cast<std::int32_t>(value);
}

double StrToFloat(std::string_view text) {
    const std::string_view body = TrimBlanks(text);
    // [sign] digits [sep digits] [(e|E) [sign] digits], at least one digit.
    std::string plain;
    // The scan checks the form and builds plain, the same number with a '.', as it goes. With ','
    // as separator "1,5E3" becomes "1.5e3" and gives 1500, while "1.5" stops at the '.' and is
    // refused by the length check below.
    std::size_t i = 0;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
        plain += body[i++];
    }
    std::size_t digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
        plain += body[i++];
        ++digits;
    }
    if (i < body.size() && body[i] == FormatSettings.DecimalSeparator) {
        plain += '.';
        ++i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
            plain += body[i++];
            ++digits;
        }
    }
    // Digits on either side of the separator count, so "5." and ".5" pass when it is '.', but a
    // lone separator does not.
    if (digits == 0) {
        NotAFloat(text);
    }
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        plain += 'e';
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
            plain += body[i++];
        }
        std::size_t exponentDigits = 0;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
            plain += body[i++];
            ++exponentDigits;
        }
        // An exponent mark must have digits: "1E" is refused and not read as 1.
        if (exponentDigits == 0) {
            NotAFloat(text);
        }
    }
    if (i != body.size()) {
        NotAFloat(text);
    }
    // from_chars reads '.' whatever the C locale says.
    double value = 0;
    const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    // Text of the right form can still fail here, such as 1e400, which is out of range for a
    // double.
    if (error != std::errc() || end != plain.data() + plain.size()) {
        NotAFloat(text);
    }
    return value;
}

std::string FloatToStr(double value) {
    if (std::isnan(value)) {
        return "NAN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "INF" : "-INF";
    }
    char text[64];
    // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 gives 0.3. Reading the text
    // back need not give the same double.
    const auto end =
        std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15).ptr;
    std::string result(text, end);
    // "%g" style writes 1e+15; the general format writes 1E15 and 1E-5.
    const auto e = result.find('e');
    if (e != std::string::npos) {
        std::string mantissa = result.substr(0, e);
        std::string exponent = result.substr(e + 1);
        const bool negativeExponent = !exponent.empty() && exponent[0] == '-';
        if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
            exponent.erase(0, 1);
        }
        // The exponent comes with at least two digits, so "05" shrinks to "5"; the size test keeps
        // the last digit even if it is 0.
        while (exponent.size() > 1 && exponent[0] == '0') {
            exponent.erase(0, 1);
        }
        result = mantissa + "E" + (negativeExponent ? "-" : "") + exponent;
    }
    LocaliseSeparator(result);
    return result;
}

std::string FormatFixed(double value, int width, int decimals) {
    // to_chars rounds an exact half to the even digit and would turn 2.5 with 0 decimals into 2.
    // Moved off the half first, 2.5 gives 3, -2.5 gives -3, and 0.125 with 2 decimals gives 0.13.
    if (IsExactHalf(value, decimals)) {
        // One unit in the last place past the half rounds it away from zero,
        // and cannot reach the next rounding boundary.
        value = std::nextafter(value, value > 0 ? HUGE_VAL : -HUGE_VAL);
    }
    // to_chars does not depend on the C locale (which Qt sets from the user's).
    char text[400];
    // The largest double has 309 digits before the point; with sign and point that leaves room for
    // 89 decimals.
    const auto end =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr;
    std::string result(text, end);
    // The width is a minimum: 3.14159 with width 8 and 2 decimals gets four blanks before "3.14",
    // and longer text is never cut.
    if (static_cast<int>(result.size()) < width) {
        result.insert(0, static_cast<std::size_t>(width) - result.size(), ' ');
    }
    LocaliseSeparator(result);
    return result;
}

std::string IntToStr(std::int64_t value) {
    return std::to_string(value);
}

// Keeps the top bit as part of the value: 64 one bits give 18446744073709551615, where IntToStr
// gives -1 for the same pattern.
std::string UIntToStr(std::uint64_t value) {
    return std::to_string(value);
}

std::string IntToHex(std::uint64_t value, int digits) {
    char text[32];
    // digits is a minimum, filled with zeros: 0x1A with 4 gives "001A", and 0x12345 with 4 keeps
    // its five digits.
    std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// The caller owns the copy and must release it with StrDispose, which matches the new[] used here.
// A zero byte inside the text is copied too, but ends the string for C functions.
char* StrNew(std::string_view text) {
    auto* copy = new char[text.size() + 1];
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

void StrDispose(char* text) {
    delete[] text;
}

// The wording is fixed here and not asked from the system, so it is the same on every platform. A
// code without its own text still shows its number: 9999 gives "System error code 9999."
std::string SysErrorMessage(DWORD code) {
    switch (code) {
    case ERROR_SUCCESS:
        return "The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND:
        return "The system cannot find the file specified.";
    case ERROR_ACCESS_DENIED:
        return "Access is denied.";
    case ERROR_INVALID_HANDLE:
        return "The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY:
        return "Not enough memory resources are available to process this command.";
    case ERROR_GEN_FAILURE:
        return "A device attached to the system is not functioning.";
    case ERROR_SHARING_VIOLATION:
        return "The process cannot access the file because it is being used by another process.";
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
        return "There is not enough space on the disk.";
    case ERROR_INVALID_PARAMETER:
        return "The parameter is incorrect.";
    case ERROR_FILE_EXISTS:
        return "The file exists.";
    case ERROR_OPERATION_ABORTED:
        return "The I/O operation has been aborted because of either a thread exit or an "
               "application request.";
    case ERROR_IO_PENDING:
        return "Overlapped I/O operation is in progress.";
    default:
        return "System error code " + std::to_string(code) + ".";
    }
}

} // namespace rtl
