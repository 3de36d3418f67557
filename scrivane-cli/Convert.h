// convert: a raw log to one of the logger's text formats, byte for byte what
// the logger's writer would have written for the same buffers. Streams: the
// memory it takes does not grow with the file.
#pragma once

#include "Progress.h"

#include "export/Export.h"

#include "platform/positionalfile.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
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
    // end at a buffer's end, and the files for analysis tools, so that short
    // transfers and buffers of zeros are told from samples.
    std::optional<std::uint32_t> BufferSize;
    // Replace an existing output file.
    bool Force = false;

    // A file for analysis tools instead of a text format (Format unused).
    std::optional<TExportFormat> Export;
    // Scans per second per channel; none: the rate in the log's name.
    std::optional<double> Rate;
    // The run's channel count; none: read from the log's first words.
    std::optional<std::uint32_t> Channels;
    bool Compress = false; // HDF5: gzip
    bool Volts = false;    // HDF5 (its default), .npy, .npz: float32 volts
    bool Counts = false;   // HDF5, .npy, .npz (their default): int16 counts

    // Called between pieces of the work and once more, once the output is
    // on the disk, just before it takes its name: what it raises (a user's
    // interruption) ends the conversion, and nothing is left behind. None:
    // the conversion runs to its end.
    std::function<void()> StopCheck;
};

struct TConvertResult {
    QString OutputPath;
    std::uint64_t Words = 0;              // sample words converted
    std::uint64_t WholeBuffers = 0;       // when the buffer size is known
    std::uint64_t PartialBufferBytes = 0; // whole words after the last whole buffer
    std::uint32_t PartialWordBytes = 0;   // 1 to 3 bytes after the last whole word
    std::uint64_t OutputBytes = 0;
    std::uint64_t Rows = 0;                // exports: rows written
    std::uint64_t OtherChannelSamples = 0; // exports: samples of channels outside the log's
};

// Converts to a text format (settings.Format), or to a file for analysis
// tools (settings.Export: ExportLog); raises TCliError for bad
// settings or input (nothing written: an output that is the log itself, by
// whatever name, is bad input) and for a failure while reading or writing
// (no output left behind), and what settings.StopCheck raises.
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

// What a path names now (nothing when it cannot be looked at); the path's
// bytes are the user's, whatever they are (logread::NativePath).
rtl::TFileStatus PathStatus(const QString& path);
// Where the output goes: the default name beside the input, in the folder
// that settings.Output names, or settings.Output itself.
QString ResolveOutputPath(const TConvertSettings& settings, const QString& defaultName);
// Refuses (TCliError, bad input) an output that is the input, by any name
// (its links included), one that is not a regular file (a device, a FIFO:
// the output would take its place), and an existing one unless
// settings.Force.
void CheckOutputPath(const TConvertSettings& settings, const QString& output);

// convert's work for an export (settings.Export); raises as ConvertLog.
TConvertResult ExportLog(const TConvertSettings& settings, const TProgressCallback& progress);

// The export formats by the names convert takes: "hdf5", "npy", "npz", "sr";
// none for another name.
std::optional<TExportFormat> ParseExportFormat(const QString& name);
// Every format convert takes, for --help and its messages; where this build
// cannot write a format, it says so.
QString ConvertFormatNames();
// Those for analysis tools: "hdf5 (HDF5), npy (NumPy array), ...".
QString ExportFormatNames();
// The name of a raw log's export: " Raw.bin" (or ".bin") replaced by the
// format's ending ("... @ 1.h5").
QString DefaultExportName(const QString& input, TExportFormat format);
