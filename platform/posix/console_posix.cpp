// A terminal takes the UTF-8 bytes as they are.
#include "platform/console.h"

#include <unistd.h>

namespace rtl {

bool IsTerminal(std::FILE* stream) {
    const int descriptor = fileno(stream);
    return descriptor >= 0 && isatty(descriptor) == 1;
}

void WriteText(std::FILE* stream, std::string_view utf8) {
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fflush(stream);
}

} // namespace rtl
