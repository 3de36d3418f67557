#include "RawLog.h"

#include "CliErrors.h"
#include "logread/SettingsText.h"

namespace {

constexpr std::size_t ChunkTarget = 1 << 20;

} // namespace

namespace {

// A setting refused by the log library, as the command's bad input.
template <class TParse> auto BadInputOf(const TParse& parse) {
    try {
        return parse();
    } catch (const logread::TSettingError& error) {
        throw TCliError(ExitBadInput, error.what());
    }
}

} // namespace

std::uint32_t ParseRangeCode(const QString& text) {
    return BadInputOf([&] { return logread::RangeCodeFromText(text); });
}

std::optional<std::uint32_t> RangeCodeFromLogName(const QString& path) {
    return logread::ParseLogName(path).RangeCode;
}

std::uint32_t ParseBufferSize(const QString& text) {
    return BadInputOf([&] { return logread::BufferSizeFromText(text); });
}

double ParseRate(const QString& text) {
    return BadInputOf([&] { return logread::RateFromText(text); });
}

std::uint32_t ParseChannelCount(const QString& text) {
    return BadInputOf([&] { return logread::ChannelCountFromText(text); });
}

void RaiseLogError(const logread::TLogError& error) {
    throw TCliError(error.Kind() == logread::TLogError::BadInput ? ExitBadInput : ExitFailure,
                    error.what());
}

TRawLogReader::TRawLogReader(const QString& path) : FPath(path) {
    try {
        FFile = std::make_unique<logread::TLogFile>(path);
    } catch (const logread::TLogError& error) {
        RaiseLogError(error);
    }
    FSize = FFile->OpenedSize();
}

void TRawLogReader::Read(std::vector<unsigned char>& chunk, std::size_t bytes) {
    chunk.resize(bytes);
    try {
        // The buffer is cut to the count ReadAt returns, so a short read leaves no stale tail and
        // FOffset moves only past bytes really read.
        chunk.resize(FFile->ReadAt(FOffset, chunk.data(), bytes));
    } catch (const logread::TLogError& error) {
        RaiseLogError(error);
    }
    FOffset += chunk.size();
}

std::size_t ChunkBytes(std::uint32_t bufferSize) {
    // Rounds down to whole buffers: 393216 bytes fit twice, giving 786432. A buffer above the
    // target gives 0 here and is read singly. bufferSize must not be 0.
    const std::size_t buffers = ChunkTarget / bufferSize;
    return (buffers == 0 ? 1 : buffers) * bufferSize;
}
