// NumPy's array file (.npy, format version 1.0) and an archive of such
// files (.npz, a zip): the array of the rows, and beside it in the archive
// the flags and the metadata, strings as fixed-width Unicode arrays, so that
// numpy.load needs no pickle.
#include "export/Writers.h"

#include "DaqVersion.h"

#ifdef DAQ_EXPORT_ZIP
#include "export/ZipArchive.h"
#endif

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace {

constexpr char NpyMagic[] = "\x93NUMPY";
// The header is padded to a multiple of this, so the data is aligned.
constexpr std::size_t NpyAlignment = 64;
// The .npy header of the rows is written before their count is known, so
// it has room for the largest count.
constexpr std::uint64_t MostRows = std::numeric_limits<std::uint64_t>::max();

// The header of a .npy file: the magic, version 1.0, the length of what
// follows and the array's description, padded with spaces and ended by a
// line feed to `length` bytes in all (0: the least multiple of 64).
std::string NpyHeader(const std::string& descr, const std::string& shape, std::size_t length = 0) {
    const std::string dict =
        "{'descr': '" + descr + "', 'fortran_order': False, 'shape': " + shape + ", }";
    const std::size_t prefix = sizeof NpyMagic - 1 + 4; // magic, version, length
    if (length == 0) {
        length = (prefix + dict.size() + 1 + NpyAlignment - 1) / NpyAlignment * NpyAlignment;
    }
    const std::size_t headerLength = length - prefix;
    std::string header(NpyMagic, sizeof NpyMagic - 1);
    header += '\x01';
    header += '\x00';
    header += static_cast<char>(headerLength & 0xFF);
    header += static_cast<char>(headerLength >> 8);
    header += dict;
    header.append(length - header.size() - 1, ' ');
    header += '\n';
    return header;
}

std::string RowsShape(std::uint64_t rows, std::size_t columns) {
    return "(" + std::to_string(rows) + ", " + std::to_string(columns) + ")";
}

// The array of the rows: counts or volts.
struct TRowArray {
    const char* Name; // in an archive
    const char* Descr;
    std::size_t SampleBytes;
};
constexpr TRowArray CountsArray{"counts", "<i2", 2};
constexpr TRowArray VoltsArray{"volts", "<f4", 4};

const TRowArray& RowArrayOf(const TExportOptions& options) {
    return options.Volts ? VoltsArray : CountsArray;
}

// The bytes of a block's first `rows` rows in the array's type: the block's
// own counts, or volts made in scratch.
std::string_view RowBytes(const TScanBlock& block, std::size_t rows, const TRowArray& array,
                          const TVolts& volts, std::string& scratch) {
    if (&array == &VoltsArray) {
        scratch.clear();
        AppendVolts(block, rows, volts, scratch);
        return scratch;
    }
    return {reinterpret_cast<const char*>(block.Counts.data()), 2 * rows * block.Columns};
}

} // namespace

void WriteNpy(rtl::TSaveFile& file, const TExportMetadata& metadata, const TExportOptions& options,
              TScanSource& source) {
    const TRowArray& array = RowArrayOf(options);
    const std::size_t columns = metadata.Channels.size();
    const std::size_t headerLength = NpyHeader(array.Descr, RowsShape(MostRows, columns)).size();
    file.Write(NpyHeader(array.Descr, RowsShape(0, columns), headerLength).data(), headerLength);

    const TVolts volts(metadata);
    std::string scratch;
    std::uint64_t rows = 0;
    ForEachScanBlock(source, options.ReadAhead, [&](const TScanBlock& block) {
        const std::string_view bytes = RowBytes(block, block.Rows(), array, volts, scratch);
        file.Write(bytes.data(), bytes.size());
        rows += block.Rows();
        return true;
    });
    const std::string header = NpyHeader(array.Descr, RowsShape(rows, columns), headerLength);
    file.WriteAt(0, header.data(), header.size());
}

#ifdef DAQ_EXPORT_ZIP

namespace {

// An array of little-endian numbers, of shape () for one value.
template <class T>
std::string NumberArray(const char* descr, const std::vector<T>& values, bool scalar) {
    std::string bytes =
        NpyHeader(descr, scalar ? "()" : "(" + std::to_string(values.size()) + ",)");
    bytes.append(reinterpret_cast<const char*>(values.data()), sizeof(T) * values.size());
    return bytes;
}

// Code points of UTF-8 text (what a fixed-width Unicode array holds).
std::u32string CodePoints(const std::string& text) {
    std::u32string points;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t point = length == 1   ? lead
                         : length == 2 ? lead & 0x1Fu
                         : length == 3 ? lead & 0x0Fu
                                       : lead & 0x07u;
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            point = point << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        }
        points += point;
        i += length;
    }
    return points;
}

// An array of fixed-width Unicode strings ('<U<width>'), of shape () for one.
std::string TextArray(const std::vector<std::string>& texts, bool scalar) {
    std::vector<std::u32string> points;
    std::size_t width = 1;
    for (const std::string& text : texts) {
        points.push_back(CodePoints(text));
        width = std::max(width, points.back().size());
    }
    std::string bytes = NpyHeader("<U" + std::to_string(width),
                                  scalar ? "()" : "(" + std::to_string(texts.size()) + ",)");
    for (std::u32string& text : points) {
        text.resize(width, U'\0');
        for (const char32_t point : text) {
            for (unsigned shift = 0; shift < 32; shift += 8) {
                bytes += static_cast<char>(point >> shift & 0xFFu);
            }
        }
    }
    return bytes;
}

// One entry of an array of `rows` rows from a pass over the source: its
// header, then the bytes that bytesOf(block, rows, scratch) gives of each
// block's rows. A log that grows meanwhile gives the rows counted.
template <class TBytesOf>
void AddRowsEntry(TZipArchive& archive, TScanSource& source, bool readAhead,
                  const std::string& name, const std::string& header, std::uint64_t rows,
                  std::size_t rowBytes, TBytesOf bytesOf) {
    archive.Begin(name, header.size() + rows * rowBytes);
    archive.Write(header.data(), header.size());
    std::string scratch;
    std::uint64_t given = 0;
    if (rows != 0) {
        ForEachScanBlock(source, readAhead, [&](const TScanBlock& block) {
            const auto take =
                static_cast<std::size_t>(std::min<std::uint64_t>(block.Rows(), rows - given));
            const std::string_view bytes = bytesOf(block, take, scratch);
            archive.Write(bytes.data(), bytes.size());
            given += take;
            return given < rows;
        });
    }
    archive.End();
}

} // namespace

void WriteNpz(rtl::TSaveFile& file, const TExportMetadata& metadata, const TExportOptions& options,
              TScanSource& source) {
    const TRowArray& array = RowArrayOf(options);
    const std::size_t columns = metadata.Channels.size();
    const std::uint64_t rows = source.Rows();

    const TVolts volts(metadata);
    TZipArchive archive(file);
    // The rows and their flags, each array from a pass over the source.
    AddRowsEntry(archive, source, options.ReadAhead, std::string(array.Name) + ".npy",
                 NpyHeader(array.Descr, RowsShape(rows, columns)), rows,
                 columns * array.SampleBytes,
                 [&array, &volts](const TScanBlock& block, std::size_t take, std::string& scratch) {
                     return RowBytes(block, take, array, volts, scratch);
                 });
    AddRowsEntry(archive, source, options.ReadAhead, "flags.npy",
                 NpyHeader("<u4", "(" + std::to_string(rows) + ",)"), rows, 4,
                 [](const TScanBlock& block, std::size_t take, std::string&) {
                     return std::string_view(reinterpret_cast<const char*>(block.Flags.data()),
                                             4 * take);
                 });
    archive.Add("rate.npy", NumberArray("<f8", std::vector<double>{metadata.RateHz}, true));
    archive.Add("conversion.npy",
                NumberArray("<f8", std::vector<double>{metadata.Conversion}, true));
    archive.Add("offset.npy", NumberArray("<f8", std::vector<double>{metadata.Offset}, true));
    archive.Add("unit.npy", TextArray({metadata.Unit}, true));
    archive.Add("names.npy", TextArray(metadata.ChannelNames, false));
    std::vector<std::int32_t> channels(metadata.Channels.begin(), metadata.Channels.end());
    archive.Add("channels.npy", NumberArray("<i4", channels, false));
    archive.Add(
        "range_code.npy",
        NumberArray("<i4", std::vector<std::int32_t>{static_cast<std::int32_t>(metadata.RangeCode)},
                    true));
    archive.Add("range.npy", TextArray({metadata.RangeText}, true));
    archive.Add("start_time.npy", TextArray({metadata.StartTime}, true));
    archive.Add("source.npy", TextArray({metadata.Source}, true));
    archive.Add("program_version.npy",
                TextArray({std::string("daq-tools ") + DaqToolsVersion}, true));
    // The flags' bits as the HDF5 file has them (flag_masks, flag_meanings).
    std::vector<std::uint32_t> masks;
    std::vector<std::string> meanings;
    for (const TExportFlagBit& bit : ExportFlagBits(metadata)) {
        masks.push_back(bit.Mask);
        meanings.push_back(bit.Meaning);
    }
    archive.Add("flag_masks.npy", NumberArray("<u4", masks, false));
    archive.Add("flag_meanings.npy", TextArray(meanings, false));
    archive.Close();
}

#endif
