// Reading a raw log of the logger (the run's DMA buffers, one after the
// other, 32-bit little-endian sample words) and the settings that describe
// one: its input range and its DMA buffer size.
#pragma once

#include "logread/LogFile.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A range code 0 to 7 as typed; raises TCliError (bad input) for anything
// else, with the log library's line (logread/SettingsText.h).
std::uint32_t ParseRangeCode(const QString& text);
// The range code in a log file's name, as the logger names its logs
// ("20261215_211003 62500 Hz @ 1 Raw.bin", "... @ 3D Raw.bin"); none when the
// name does not carry one.
std::optional<std::uint32_t> RangeCodeFromLogName(const QString& path);

// The DMA buffer size of a run as typed: bytes, decimal or 0x hexadecimal, a
// multiple of 8 that a run can have; raises TCliError (bad input) naming
// --buffer-size otherwise.
std::uint32_t ParseBufferSize(const QString& text);
// A rate in Hz and a channel count as typed, likewise.
double ParseRate(const QString& text);
std::uint32_t ParseChannelCount(const QString& text);

// A raw log opened for reading in chunks. Raises TCliError (bad input) when
// the file is missing, unreadable, empty or not a regular file (a FIFO is
// refused at once, never waited on).
class TRawLogReader {
public:
    explicit TRawLogReader(const QString& path);

    // The file's size in bytes when it was opened.
    std::uint64_t Size() const { return FSize; }
    const QString& Path() const { return FPath; }
    const logread::TLogFile& File() const { return *FFile; }

    // Reads the next up to `bytes` bytes into chunk (resized to what was
    // read; empty at the end of the file). Raises TCliError (failure) when
    // the system refuses the read.
    void Read(std::vector<unsigned char>& chunk, std::size_t bytes);

private:
    QString FPath;
    std::unique_ptr<logread::TLogFile> FFile;
    std::uint64_t FSize = 0;
    std::uint64_t FOffset = 0;
};

// How many bytes to read at a time: whole buffers of the given size, about a
// mebibyte in all (at least one buffer).
std::size_t ChunkBytes(std::uint32_t bufferSize);

// The path as the user typed it, for messages.
using logread::Quoted;

// A log reading error as the command's error: bad input (status 2) or a
// failure on the way (status 1).
[[noreturn]] void RaiseLogError(const logread::TLogError& error);
