// The user's number format on POSIX systems: the locale named by the
// environment.
#include "platform/sysutils.h"

#include <cstdlib>
#include <locale>

namespace rtl {

char DecimalSeparatorOfLocale(const char* localeName) {
    try {
        const std::locale locale(localeName);
        return std::use_facet<std::numpunct<char>>(locale).decimal_point();
    } catch (const std::exception&) {
        return '.';
    }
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
