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

// The samples of one chunk, channel by channel, taken from the source.
class TChunks {
public:
    TChunks(TScanSource& source, const TExportMetadata& metadata, std::string fileName)
        : FRows(source), FVolts(metadata), FColumns(metadata.Channels.size()),
          FFileName(std::move(fileName)) {}

    // Makes the next chunk, of `rows` rows (the first chunk from the
    // source's first row).
    void Load(bool first, std::size_t rows) {
        if (first) {
            FRows.Restart();
        }
        FRowsLoaded = rows;
        FSamples.resize(FColumns * FRowsLoaded);
        constexpr float Empty = std::numeric_limits<float>::quiet_NaN();
        TRowCursor::TRows taken;
        std::size_t filled = 0;
        while (filled < FRowsLoaded && FRows.Take(FRowsLoaded - filled, taken)) {
            ColumnsOfRows(taken.Counts, taken.Count, FColumns, FSamples.data() + filled,
                          FRowsLoaded, FVolts);
            // NaN where a row has no sample.
            for (std::size_t row = 0; row < taken.Count; ++row) {
                for (std::uint32_t empty = taken.Flags[row] & RowEmptyColumns; empty != 0;
                     empty &= empty - 1) {
                    const auto j = static_cast<std::size_t>(std::countr_zero(empty));
                    if (j < FColumns) {
                        FSamples[j * FRowsLoaded + filled + row] = Empty;
                    }
                }
            }
            filled += taken.Count;
        }
        if (filled < FRowsLoaded) {
            // The source gave fewer rows than it counted: the log changed.
            RaiseExportFailure(FFileName, "the log changed while it was read");
        }
    }
    // A column's samples of the chunk.
    const float* Column(std::size_t column) const { return FSamples.data() + column * FRowsLoaded; }

private:
    TRowCursor FRows;
    TVolts FVolts;
    std::size_t FColumns;
    std::string FFileName;
    std::size_t FRowsLoaded = 0;
    std::vector<float> FSamples; // column by column
};

} // namespace

void WriteSigrok(rtl::TSaveFile& file, const TExportMetadata& metadata,
                 const TExportOptions& options, TScanSource& source) {
    const std::size_t columns = metadata.Channels.size();
    const std::uint64_t rows = source.Rows();
    std::uint64_t chunkRows =
        options.SigrokChunkRows != 0 ? options.SigrokChunkRows : DefaultChunkRows;
    chunkRows = std::max(chunkRows, (rows + MostChunks - 1) / MostChunks);
    // No rows: one chunk of none, which the reader takes as an empty channel.
    const std::uint64_t chunks = std::max<std::uint64_t>(1, (rows + chunkRows - 1) / chunkRows);

    TChunks samples(source, metadata, file.FileName());
    TZipArchive archive(file);
    archive.Add("version", "2");
    archive.Add("metadata", Metadata(metadata));
    for (std::uint64_t chunk = 0; chunk < chunks; ++chunk) {
        const auto chunkSize =
            static_cast<std::size_t>(std::min(chunkRows, rows - std::min(rows, chunk * chunkRows)));
        samples.Load(chunk == 0, chunkSize);
        for (std::size_t column = 0; column < columns; ++column) {
            archive.Begin("analog-1-" + std::to_string(column + 1) + "-" +
                              std::to_string(chunk + 1),
                          4 * chunkSize);
            archive.Write(samples.Column(column), 4 * chunkSize);
            archive.End();
        }
    }
    archive.Close();
}
