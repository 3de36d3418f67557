// A sigrok session (.sr): a zip archive of "version" (2), "metadata" (the
// rate and the analog channels' names) and the samples of each analog
// channel as float32 volts, in chunks: entry "analog-1-<k>-<c>" holds chunk
// c of channel k (both from 1). The reader takes a channel's chunks one
// after the other, so every chunk of one number holds the same rows of
// every channel.
#include "export/Writers.h"
#include "export/ZipArchive.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Rows of a chunk unless the options say: a mebibyte of samples per
// channel.
constexpr std::uint64_t DefaultChunkRows = 1 << 18;
// At most this many chunks per channel, so that an entry's name keeps to
// 15 characters ("analog-1-16-999"); a longer log gets larger chunks.
constexpr std::uint64_t MostChunks = 999;

std::string Metadata(const TExportMetadata& metadata) {
    // The reader takes whole hertz.
    const double rate = std::max(1.0, std::round(metadata.RateHz));
    std::string text = "[global]\nsigrok version=0.5.2\n\n[device 1]\n";
    text += "samplerate=" + std::to_string(static_cast<std::uint64_t>(rate)) + " Hz\n";
    text += "total analog=" + std::to_string(metadata.ChannelNames.size()) + "\n";
    for (std::size_t k = 0; k < metadata.ChannelNames.size(); ++k) {
        text += "analog" + std::to_string(k + 1) + "=" + metadata.ChannelNames[k] + "\n";
    }
    return text;
}

// The samples of a chunk, channel by channel, gathered from the source's rows.
class TChunk {
public:
    TChunk(const TExportMetadata& metadata, std::size_t rows)
        : FVolts(metadata), FColumns(metadata.Channels.size()), FRows(rows),
          FSamples(FColumns * rows) {}

    std::size_t Filled() const { return FFilled; }
    // Adds rows: their volts, NaN where a row has no sample.
    void Add(const TRows& rows) {
        ColumnsOfRows(rows.Counts, rows.Count, FColumns, FSamples.data() + FFilled, FRows, FVolts);
        constexpr float Empty = std::numeric_limits<float>::quiet_NaN();
        for (std::size_t row = 0; row < rows.Count; ++row) {
            for (std::uint32_t empty = rows.Flags[row] & RowEmptyColumns; empty != 0;
                 empty &= empty - 1) {
                const auto j = static_cast<std::size_t>(std::countr_zero(empty));
                if (j < FColumns) {
                    FSamples[j * FRows + FFilled + row] = Empty;
                }
            }
        }
        FFilled += rows.Count;
    }
    // A column's samples.
    const float* Column(std::size_t column) const { return FSamples.data() + column * FRows; }
    void Clear() { FFilled = 0; }

private:
    TVolts FVolts;
    std::size_t FColumns;
    std::size_t FRows;           // of a whole chunk
    std::vector<float> FSamples; // column by column
    std::size_t FFilled = 0;
};

} // namespace

void WriteSigrok(rtl::TSaveFile& file, const TExportMetadata& metadata,
                 const TExportOptions& options, TScanSource& source) {
    const std::size_t columns = metadata.Channels.size();
    const std::uint64_t rows = source.Rows();
    std::uint64_t chunkRows =
        options.SigrokChunkRows != 0 ? options.SigrokChunkRows : DefaultChunkRows;
    chunkRows = std::max(chunkRows, (rows + MostChunks - 1) / MostChunks);
    chunkRows = std::max<std::uint64_t>(1, std::min(chunkRows, rows));

    TZipArchive archive(file);
    archive.Add("version", "2");
    archive.Add("metadata", Metadata(metadata));
    TChunk chunk(metadata, static_cast<std::size_t>(chunkRows));
    std::uint64_t chunks = 0;
    // The chunk's entries: the same rows of every channel.
    const auto writeChunk = [&] {
        ++chunks;
        for (std::size_t column = 0; column < columns; ++column) {
            archive.Begin("analog-1-" + std::to_string(column + 1) + "-" + std::to_string(chunks),
                          4 * chunk.Filled());
            archive.Write(chunk.Column(column), 4 * chunk.Filled());
            archive.End();
        }
        chunk.Clear();
    };
    std::uint64_t given = 0;
    if (rows != 0) {
        ForEachScanBlock(source, options.ReadAhead, [&](const TScanBlock& block) {
            for (std::size_t at = 0; at < block.Rows() && given < rows;) {
                const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(
                    {block.Rows() - at, chunkRows - chunk.Filled(), rows - given}));
                chunk.Add(RowsOf(block, at, count));
                at += count;
                given += count;
                if (chunk.Filled() == chunkRows) {
                    writeChunk();
                }
            }
            return given < rows;
        });
    }
    if (given != rows) {
        // The source gave fewer rows than it counted: the log changed.
        RaiseExportFailure(file.FileName(), "the log changed while it was read");
    }
    if (chunks == 0 || chunk.Filled() != 0) {
        // No rows: one chunk of none, which the reader takes as an empty
        // channel.
        writeChunk();
    }
    archive.Close();
}
