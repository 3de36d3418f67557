// The writers of the export formats, each into a file that ExportScans
// created and commits; and the pieces they share.
#pragma once

#include "export/Export.h"

#include "platform/filestream.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The writers store the samples as the machine holds them: little-endian.
static_assert(std::endian::native == std::endian::little, "the export formats are little-endian");

#ifdef DAQ_EXPORT_HDF5
void WriteHdf5(rtl::TSaveFile& file, const TExportMetadata& metadata, const TExportOptions& options,
               TScanSource& source);
#endif
void WriteNpy(rtl::TSaveFile& file, const TExportMetadata& metadata, const TExportOptions& options,
              TScanSource& source);
#ifdef DAQ_EXPORT_ZIP
void WriteNpz(rtl::TSaveFile& file, const TExportMetadata& metadata, const TExportOptions& options,
              TScanSource& source);
void WriteSigrok(rtl::TSaveFile& file, const TExportMetadata& metadata,
                 const TExportOptions& options, TScanSource& source);
#endif

// Volts of all 65536 counts as float32, as the metadata converts them.
class TVoltsOfCounts {
public:
    explicit TVoltsOfCounts(const TExportMetadata& metadata);
    float operator[](std::int16_t counts) const {
        return FVolts[static_cast<std::uint16_t>(counts)];
    }

private:
    std::unique_ptr<float[]> FVolts;
};

// The rows of a block as float32 volts, NaN in empty columns, appended to out
// (little-endian bytes).
void AppendVolts(const TScanBlock& block, const TVoltsOfCounts& volts, std::string& out);

// Rows taken from a source a few at a time, whatever its blocks' sizes.
class TRowCursor {
public:
    explicit TRowCursor(TScanSource& source) : FSource(source) {}
    // From the source's first row again.
    void Restart() {
        FSource.Rewind();
        FBlock.Clear();
        FAt = 0;
    }
    // Rows of the source's block, held by the cursor until the next Take.
    struct TRows {
        const std::int16_t* Counts = nullptr; // Columns per row
        const std::uint32_t* Flags = nullptr;
        std::size_t Count = 0;
    };
    // The next rows, at most maxRows of them; false at the end.
    bool Take(std::size_t maxRows, TRows& rows);

private:
    TScanSource& FSource;
    TScanBlock FBlock;
    std::size_t FAt = 0; // rows of FBlock already taken
};

// A failed write as one line: what failed, and the library's or system's
// reason.
[[noreturn]] void RaiseExportFailure(const std::string& fileName, const std::string& reason);
