// convert: a raw log to one of the logger's text formats, byte for byte what
// the logger's writer would have written for the same buffers. Streams: the
// memory it takes does not grow with the file.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

struct TConvertSettings {
    QString Input;
    // A file, or an existing folder to put the default name in; empty: the
    // default name beside the input.
    QString Output;
    std::uint8_t Format = 0; // lfSingleCSV, lfAllCSV or lfClearAll
    // None: the range in the log's name (the all-channel CSV needs one).
    std::optional<std::uint32_t> RangeCode;
    // The run's DMA buffer size; the all-channel CSV needs it, since its rows
    // end at a buffer's end.
    std::optional<std::uint32_t> BufferSize;
    // Replace an existing output file.
    bool Force = false;
};

struct TConvertResult {
    QString OutputPath;
    std::uint64_t Words = 0;              // sample words converted
    std::uint64_t WholeBuffers = 0;       // when the buffer size is known
    std::uint64_t PartialBufferBytes = 0; // whole words after the last whole buffer
    std::uint32_t PartialWordBytes = 0;   // 1 to 3 bytes after the last whole word
    std::uint64_t OutputBytes = 0;
};

// Work done and to do, in bytes of the input.
using TProgressCallback = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Converts; raises TCliError for bad settings or input (nothing written) and
// for a failure while reading or writing (no output left behind).
TConvertResult ConvertLog(const TConvertSettings& settings, const TProgressCallback& progress = {});

// A text format by the name the command line takes: "all", "single" or
// "clearall". Raises TCliError (bad input) for any other.
std::uint8_t ParseTextFormat(const QString& name);
// The names ParseTextFormat takes, for --help.
QString TextFormatNames();
// A log format by name: "raw" or one of the text formats' names.
std::uint8_t ParseLogFormat(const QString& name);
// The names ParseLogFormat takes, for --help.
QString LogFormatNames();

// The name the logger would have given the text log of the same run: the
// raw log's name with " Raw.bin" replaced by the format's ending (other
// names get the ending appended, ".bin" dropped).
QString DefaultOutputName(const QString& input, std::uint8_t format);
