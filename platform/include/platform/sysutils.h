// Run-time helpers of the class library: exceptions, number text in the
// process-wide format, heap strings and system error messages.
#pragma once

#include "platform/kernel.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace rtl {

// Base of the errors the programs raise; the message is UTF-8 text for the user.
class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Text that is not a number.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// File stream errors carry the system error code behind them.
class EStreamError : public Exception {
public:
    EStreamError(const std::string& message, DWORD code, std::string reason = {})
        : Exception(message), FCode(code), FReason(std::move(reason)) {}
    DWORD Code() const { return FCode; }
    // The system's reason alone ("No space left on device."), where the
    // raiser gives it; empty otherwise.
    const std::string& Reason() const { return FReason; }

private:
    DWORD FCode;
    std::string FReason;
};
class EFCreateError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// The process-wide number format. The decimal separator is the user's at
// program start (InitFormatSettings); '.' until then.
struct TFormatSettings {
    char DecimalSeparator = '.';
};
extern TFormatSettings FormatSettings;

// Reads the user's locale (LC_ALL, LC_NUMERIC, LANG) into FormatSettings.
void InitFormatSettings();
// The decimal separator of a named locale, '.' when it is not available.
char DecimalSeparatorOfLocale(const char* localeName);

// Decimal text to a 32-bit integer: optional leading blanks, an optional sign
// and digits, or hexadecimal with a "$" or "0x" prefix. Raises EConvertError
// for anything else and for values outside 32 bits.
std::int32_t StrToInt(std::string_view text);
// Decimal text to a double, with FormatSettings' decimal separator and an
// optional exponent; blanks around it are allowed. Raises EConvertError.
double StrToFloat(std::string_view text);

// General number text: up to 15 significant digits, no trailing zeros, no
// separator for a whole number, exponent form for very large or small values.
std::string FloatToStr(double value);
// Fixed-point text as "%<width>.<decimals>f" prints it, but with
// FormatSettings' separator and with exact halves rounded away from zero.
std::string FormatFixed(double value, int width, int decimals);
// Decimal digits of an unsigned or signed value.
std::string IntToStr(std::int64_t value);
std::string UIntToStr(std::uint64_t value);
// Upper-case hexadecimal, zero-filled to at least the given number of digits.
std::string IntToHex(std::uint64_t value, int digits);

// A heap copy of a text, for handing to another thread inside a posted
// message; the receiver frees it with StrDispose.
char* StrNew(std::string_view text);
void StrDispose(char* text);

// The system's text for an error code.
std::string SysErrorMessage(DWORD code);

} // namespace rtl
