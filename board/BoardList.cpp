#include "board/BoardList.h"

#include "board/Voxtrel.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QScreen>
#include <QSignalBlocker>
#include <QStringDecoder>

#include <algorithm>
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

void FillBoardList(QComboBox* DeviceCombo) {
    const QSignalBlocker blocker(DeviceCombo);
    DeviceCombo->clear();
    // k is 64-bit so that a highest index of 2^31 - 1 cannot overflow it.
    const std::int64_t highest = BRD_GetHighestBoardIndex();
    for (std::int64_t k = 0; k <= highest; ++k) {
        std::array<char, NameBufferSize> buffer{};
        std::uint32_t length = NameBufferSize;
        const std::uint32_t result = BRD_GetNameA(k, NameBufferSize, buffer.data(), &length);
        DeviceCombo->addItem(BoardListLine(k, result, buffer.data(), NameBufferSize, length));
    }
    if (DeviceCombo->count() > 0) {
        DeviceCombo->setCurrentIndex(0);
    }
    // The opened list shows whole names, as wide as the screen allows, even
    // where the style opens it at the box's own width (Windows').
    QAbstractItemView* list = DeviceCombo->view();
    const int wholeNames = list->sizeHintForColumn(0) + 2 * list->frameWidth();
    list->setMinimumWidth(std::min(wholeNames, DeviceCombo->screen()->availableGeometry().width()));
}
