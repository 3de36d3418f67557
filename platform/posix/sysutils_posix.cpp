// The user's number format on POSIX systems: the locale named by the
// environment.
#include "platform/sysutils.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>

namespace rtl {

char DecimalSeparatorOfLocale(const char* localeName) {
    // The separator as the locale writes it, in its own encoding: the log
    // formats and number fields take one byte, so a separator that is not a
    // single ASCII character (U+066B in UTF-8 is two bytes) falls back to '.'
    // like an unknown locale.
    locale_t locale = newlocale(LC_NUMERIC_MASK, localeName, static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) {
        return '.';
    }
    const char* separator = nl_langinfo_l(RADIXCHAR, locale);
    char result = '.';
    if (separator != nullptr && std::strlen(separator) == 1 &&
        static_cast<unsigned char>(separator[0]) < 0x80 && separator[0] > ' ') {
        result = separator[0];
    }
    freelocale(locale);
    return result;
}

void InitFormatSettings() {
    const char* name = nullptr;
    for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            name = value;
            break;
        }
    }
    FormatSettings.DecimalSeparator = name != nullptr ? DecimalSeparatorOfLocale(name) : '.';
}

} // namespace rtl
