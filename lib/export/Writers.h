// The writers of the export formats, each into a file that ExportScans
// created and commits; and the pieces they share.
#pragma once

#include "export/Export.h"

#include "platform/filestream.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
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

// Volts of counts as float32, as the metadata converts them: exact, since
// every range's scale is a small multiple of a power of two (and a range
// without a scale gives the logger's 666 V).
struct TVolts {
    explicit TVolts(const TExportMetadata& metadata)
        : Conversion(static_cast<float>(metadata.Conversion)),
          Offset(static_cast<float>(metadata.Offset)) {}
    float operator()(std::int16_t counts) const {
        return static_cast<float>(counts) * Conversion + Offset;
    }
    float Conversion;
    float Offset;
};

// The first `rows` rows of a block as float32 volts, NaN in empty columns,
// appended to out (little-endian bytes).
void AppendVolts(const TScanBlock& block, std::size_t rows, const TVolts& volts, std::string& out);

// Rows of counts (`columns` per row) into arrays column by column:
// out[j * stride + row] = make(counts of row, column j). In tiles of rows, so
// that the rows stay in the cache while each column takes its samples.
template <class T, class TMake>
void ColumnsOfRows(const std::int16_t* counts, std::size_t rows, std::size_t columns, T* out,
                   std::size_t stride, TMake make) {
    constexpr std::size_t TileRows = 256;
    for (std::size_t first = 0; first < rows; first += TileRows) {
        const std::size_t count = std::min(TileRows, rows - first);
        for (std::size_t j = 0; j < columns; ++j) {
            const std::int16_t* in = counts + first * columns + j;
            T* column = out + j * stride + first;
            for (std::size_t row = 0; row < count; ++row) {
                column[row] = make(in[row * columns]);
            }
        }
    }
}

// Rows of a block: counts (Columns per row) and flags, from a row on.
struct TRows {
    const std::int16_t* Counts = nullptr;
    const std::uint32_t* Flags = nullptr;
    std::size_t Count = 0;
};
inline TRows RowsOf(const TScanBlock& block, std::size_t first, std::size_t count) {
    return {block.Counts.data() + first * block.Columns, block.Flags.data() + first, count};
}

// Gives take(block) the source's blocks from its first row on, until the
// source ends or take returns false. With readAhead, while take works on one
// block the source reads the next on a thread of its own, where the process
// may use two processors: the log is read while the file is written. What
// either raises is raised here, once both are done.
void ForEachScanBlock(TScanSource& source, bool readAhead,
                      const std::function<bool(const TScanBlock&)>& take);

// A failed write as one line: what failed, and the library's or system's
// reason.
[[noreturn]] void RaiseExportFailure(const std::string& fileName, const std::string& reason);
