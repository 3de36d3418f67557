#include "savefile_name.h"

#include <cstdio>

namespace rtl {

namespace {

// The characters dropped from the end of the target's name: as many as the
// temporary name adds ("." before, ".1a2b3c4d.part" after).
constexpr std::size_t DroppedCharacters = 15;

// Whether a byte continues a UTF-8 sequence (a name that is not UTF-8 counts
// each of its other bytes as a character: at least one byte, and one UTF-16
// unit, per character either way).
bool ContinuesCharacter(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0u) == 0x80u;
}

} // namespace

std::string SaveFileTempPath(const std::string& target, std::uint32_t random) {
#ifdef _WIN32
    const std::size_t slash = target.find_last_of("/\\");
#else
    const std::size_t slash = target.rfind('/');
#endif
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::size_t end = target.size();
    for (std::size_t dropped = 0; dropped < DroppedCharacters && end > nameStart; ++dropped) {
        do {
            --end;
        } while (end > nameStart && ContinuesCharacter(target[end]));
    }
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x.part", static_cast<unsigned>(random));
    std::string path = target.substr(0, nameStart) + ".";
    if (end > nameStart) {
        path += target.substr(nameStart, end - nameStart) + ".";
    }
    return path + suffix;
}

} // namespace rtl
