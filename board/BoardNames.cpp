#include "board/BoardNames.h"

#include "board/Voxtrel.h"

#include <QStringDecoder>

#include <array>
#include <cstring>

namespace {

constexpr std::uint32_t NameBufferSize = 260;

// Text in the system's ANSI code page to Unicode.
QString FromAnsi(const char* bytes, qsizetype count) {
#ifdef _WIN32
    QStringDecoder decoder(QStringDecoder::System);
#else
    QStringDecoder decoder("Windows-1252");
    if (!decoder.isValid()) {
        return QString::fromLatin1(bytes, count);
    }
#endif
    return decoder.decode(QByteArrayView(bytes, count));
}

} // namespace

QString BoardListLine(std::int64_t k, std::uint32_t result, const char* buffer,
                      std::uint32_t bufferSize, std::uint32_t length) {
    QString name;
    if (result != 0) {
        name = QStringLiteral("<Error %1 from BRD_GetName>").arg(result);
    } else if (length <= bufferSize) {
        name = FromAnsi(buffer, static_cast<qsizetype>(length));
    } else {
        // The library claims more than the buffer holds: take what the
        // buffer holds, up to its first zero byte.
        const void* end = std::memchr(buffer, 0, bufferSize);
        const auto count = end == nullptr ? static_cast<qsizetype>(bufferSize)
                                          : static_cast<const char*>(end) - buffer;
        name = FromAnsi(buffer, count);
    }
    return QStringLiteral("[%1] ").arg(k) + name;
}

TBoardLine ReadBoardLine(std::int64_t k) {
    std::array<char, NameBufferSize> buffer{};
    std::uint32_t length = NameBufferSize;
    const std::uint32_t result = BRD_GetNameA(k, NameBufferSize, buffer.data(), &length);
    return {BoardListLine(k, result, buffer.data(), NameBufferSize, length), result};
}
