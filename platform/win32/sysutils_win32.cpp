// The user's number format on Windows: the decimal separator of the user's
// regional settings.
#include "platform/sysutils.h"

#include <string>

namespace rtl {

namespace {

// The first character of a locale's decimal separator when it is a single
// ASCII character (the log formats and number fields use one byte); '.'
// when the locale is unknown or its separator is anything else.
char DecimalSeparatorOf(const wchar_t* localeName) {
    wchar_t separator[8] = {};
    const int length = GetLocaleInfoEx(localeName, LOCALE_SDECIMAL, separator, 8);
    if (length != 2 || separator[0] <= 0 || separator[0] >= 0x80) {
        return '.';
    }
    return static_cast<char>(separator[0]);
}

} // namespace

char DecimalSeparatorOfLocale(const char* localeName) {
    // Windows names locales "de-DE"; a name that is not one (such as "C")
    // is unknown here.
    std::wstring name;
    for (const char* c = localeName; *c != '\0'; ++c) {
        if (static_cast<unsigned char>(*c) >= 0x80) {
            return '.';
        }
        name += static_cast<wchar_t>(*c);
    }
    return DecimalSeparatorOf(name.c_str());
}

void InitFormatSettings() {
    FormatSettings.DecimalSeparator = DecimalSeparatorOf(LOCALE_NAME_USER_DEFAULT);
}

} // namespace rtl
