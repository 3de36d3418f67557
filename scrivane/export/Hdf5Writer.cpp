// HDF5 through the HDF5 C library: a chunked two-dimensional dataset
// "counts" (int16, rows by columns, one column per channel in the log's
// channel order) with the attributes that make volts of it, and a dataset
// "flags" (uint32, one per row).
#include "scrivane/export/Writers.h"

#include <hdf5.h>

#include <algorithm>
#include <cstring>

namespace {

// Bytes of a chunk of the counts, about: large enough that writing a chunk
// costs what writing its bytes costs.
constexpr std::size_t ChunkBytes = 1 << 20;
// gzip level with --compress: quick, and most of what gzip can do for
// samples once they are shuffled.
constexpr unsigned DeflateLevel = 4;

const char* const FlagsDescription =
    "bit j (0-15): column j has no sample in this row (its counts are 0); bit 16: the row stands "
    "for an invalid word; bit 17: a break in the channel sequence; bit 18: zero fill of a short "
    "transfer, not a measurement; bit 19: a sample of another channel was left out";

// An HDF5 identifier that is closed when it goes.
class THid {
public:
    using TClose = herr_t (*)(hid_t);
    THid(hid_t id, TClose close) : FId(id), FClose(close) {}
    ~THid() { Close(); }
    THid(const THid&) = delete;
    THid& operator=(const THid&) = delete;
    hid_t operator*() const { return FId; }
    bool Valid() const { return FId >= 0; }
    // Closes it now; false when that failed.
    bool Close() {
        const hid_t id = FId;
        FId = -1;
        return id < 0 || FClose(id) >= 0;
    }

private:
    hid_t FId;
    TClose FClose;
};

// The innermost message of the library's error stack: the reason.
std::string Hdf5Reason() {
    std::string reason;
    H5Ewalk2(
        H5E_DEFAULT, H5E_WALK_UPWARD,
        [](unsigned, const H5E_error2_t* error, void* data) -> herr_t {
            auto& text = *static_cast<std::string*>(data);
            if (text.empty() && error->desc != nullptr) {
                text = error->desc;
            }
            return 0;
        },
        &reason);
    H5Eclear2(H5E_DEFAULT);
    return reason.empty() ? "the HDF5 library failed" : reason;
}

class THdf5File {
public:
    THdf5File(const std::string& tempName, const std::string& fileName)
        : FFileName(fileName),
          FFile(H5Fcreate(tempName.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose) {
        Check(FFile.Valid());
    }

    hid_t operator*() const { return *FFile; }
    // Raises the library's reason unless ok.
    void Check(bool ok) const {
        if (!ok) {
            RaiseExportFailure(FFileName, Hdf5Reason());
        }
    }
    void Close() { Check(FFile.Close()); }

    // A scalar or one-dimensional attribute of numbers.
    template <class T>
    void NumberAttribute(hid_t object, const char* name, hid_t type, const T* values,
                         std::size_t count, bool scalar) const {
        const hsize_t size = count;
        THid space(scalar ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &size, nullptr), H5Sclose);
        THid attribute(H5Acreate2(object, name, type, *space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
        Check(space.Valid() && attribute.Valid() &&
              H5Awrite(*attribute, NativeOf(type), values) >= 0);
    }
    // A string attribute, or an array of strings: UTF-8, variable length.
    void TextAttribute(hid_t object, const char* name, const std::vector<std::string>& texts,
                       bool scalar) const {
        THid type(H5Tcopy(H5T_C_S1), H5Tclose);
        Check(type.Valid() && H5Tset_size(*type, H5T_VARIABLE) >= 0 &&
              H5Tset_cset(*type, H5T_CSET_UTF8) >= 0);
        std::vector<const char*> pointers;
        for (const std::string& text : texts) {
            pointers.push_back(text.c_str());
        }
        const hsize_t size = texts.size();
        THid space(scalar ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &size, nullptr), H5Sclose);
        THid attribute(H5Acreate2(object, name, *type, *space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
        Check(space.Valid() && attribute.Valid() &&
              H5Awrite(*attribute, *type, pointers.data()) >= 0);
    }

private:
    static hid_t NativeOf(hid_t type) {
        if (H5Tequal(type, H5T_IEEE_F64LE) > 0) {
            return H5T_NATIVE_DOUBLE;
        }
        return H5T_NATIVE_INT32;
    }

    std::string FFileName;
    THid FFile;
};

// A chunked dataset that grows along its first dimension.
class TGrowingDataset {
public:
    TGrowingDataset(const THdf5File& file, const char* name, hid_t type, hid_t memoryType,
                    std::size_t columns, hsize_t chunkRows, bool compress)
        : FFile(file), FColumns(columns), FMemoryType(memoryType),
          FDataset(Create(file, name, type, columns, chunkRows, compress), H5Dclose) {
        file.Check(FDataset.Valid());
    }

    hid_t operator*() const { return *FDataset; }

    // Appends rows (columns values each; one value each for a dataset of one
    // dimension).
    void Append(const void* values, hsize_t rows) {
        if (rows == 0) {
            return;
        }
        const int rank = FColumns == 0 ? 1 : 2;
        const hsize_t size[2] = {FRows + rows, FColumns};
        const hsize_t start[2] = {FRows, 0};
        const hsize_t count[2] = {rows, FColumns};
        FFile.Check(H5Dset_extent(*FDataset, size) >= 0);
        THid fileSpace(H5Dget_space(*FDataset), H5Sclose);
        THid memorySpace(H5Screate_simple(rank, count, nullptr), H5Sclose);
        FFile.Check(
            fileSpace.Valid() && memorySpace.Valid() &&
            H5Sselect_hyperslab(*fileSpace, H5S_SELECT_SET, start, nullptr, count, nullptr) >= 0 &&
            H5Dwrite(*FDataset, FMemoryType, *memorySpace, *fileSpace, H5P_DEFAULT, values) >= 0);
        FRows += rows;
    }
    void Close() { FFile.Check(FDataset.Close()); }

private:
    static hid_t Create(const THdf5File& file, const char* name, hid_t type, std::size_t columns,
                        hsize_t chunkRows, bool compress) {
        const int rank = columns == 0 ? 1 : 2;
        const hsize_t dims[2] = {0, columns};
        const hsize_t maxDims[2] = {H5S_UNLIMITED, columns};
        const hsize_t chunk[2] = {chunkRows, columns};
        THid space(H5Screate_simple(rank, dims, maxDims), H5Sclose);
        THid properties(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
        file.Check(space.Valid() && properties.Valid() &&
                   H5Pset_chunk(*properties, rank, chunk) >= 0 &&
                   H5Pset_fill_time(*properties, H5D_FILL_TIME_NEVER) >= 0);
        if (compress) {
            file.Check(H5Pset_shuffle(*properties) >= 0 &&
                       H5Pset_deflate(*properties, DeflateLevel) >= 0);
        }
        return H5Dcreate2(*file, name, type, *space, H5P_DEFAULT, *properties, H5P_DEFAULT);
    }

    const THdf5File& FFile;
    std::size_t FColumns;
    hid_t FMemoryType;
    THid FDataset;
    hsize_t FRows = 0;
};

} // namespace

void WriteHdf5(rtl::TSaveFile& file, const TExportMetadata& metadata, const TExportOptions& options,
               TScanSource& source) {
    // The library writes the temporary file by its name; its own messages
    // are not printed, its reasons are raised.
    file.Close();
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    THdf5File hdf5(file.TempName(), file.FileName());

    const std::size_t columns = metadata.Channels.size();
    const auto chunkRows =
        static_cast<hsize_t>(std::max<std::size_t>(1, ChunkBytes / (2 * columns)));
    TGrowingDataset counts(hdf5, "counts", H5T_STD_I16LE, H5T_NATIVE_INT16, columns, chunkRows,
                           options.Compress);
    TGrowingDataset flags(hdf5, "flags", H5T_STD_U32LE, H5T_NATIVE_UINT32, 0, chunkRows,
                          options.Compress);

    hdf5.NumberAttribute(*counts, "conversion", H5T_IEEE_F64LE, &metadata.Conversion, 1, true);
    hdf5.NumberAttribute(*counts, "offset", H5T_IEEE_F64LE, &metadata.Offset, 1, true);
    hdf5.TextAttribute(*counts, "unit", {metadata.Unit}, true);
    hdf5.NumberAttribute(*counts, "rate", H5T_IEEE_F64LE, &metadata.RateHz, 1, true);
    hdf5.TextAttribute(*counts, "rate_unit", {"Hz"}, true);
    const auto rangeCode = static_cast<std::int32_t>(metadata.RangeCode);
    hdf5.NumberAttribute(*counts, "range_code", H5T_STD_I32LE, &rangeCode, 1, true);
    hdf5.TextAttribute(*counts, "range", {metadata.RangeText}, true);
    const std::vector<std::int32_t> channels(metadata.Channels.begin(), metadata.Channels.end());
    hdf5.NumberAttribute(*counts, "channels", H5T_STD_I32LE, channels.data(), channels.size(),
                         false);
    hdf5.TextAttribute(*counts, "channel_names", metadata.ChannelNames, false);
    hdf5.TextAttribute(*counts, "start_time", {metadata.StartTime}, true);
    hdf5.TextAttribute(*counts, "source", {metadata.Source}, true);
    hdf5.TextAttribute(*flags, "bits", {FlagsDescription}, true);

    // Whole chunks go to the library, each in one write.
    std::vector<std::int16_t> pendingCounts;
    std::vector<std::uint32_t> pendingFlags;
    pendingCounts.reserve(chunkRows * columns);
    pendingFlags.reserve(chunkRows);
    TScanBlock block;
    while (source.Next(block)) {
        std::size_t at = 0;
        while (at < block.Rows()) {
            const std::size_t take =
                std::min<std::size_t>(block.Rows() - at, chunkRows - pendingFlags.size());
            pendingCounts.insert(pendingCounts.end(),
                                 block.Counts.begin() + static_cast<std::ptrdiff_t>(at * columns),
                                 block.Counts.begin() +
                                     static_cast<std::ptrdiff_t>((at + take) * columns));
            pendingFlags.insert(pendingFlags.end(),
                                block.Flags.begin() + static_cast<std::ptrdiff_t>(at),
                                block.Flags.begin() + static_cast<std::ptrdiff_t>(at + take));
            at += take;
            if (pendingFlags.size() == chunkRows) {
                counts.Append(pendingCounts.data(), chunkRows);
                flags.Append(pendingFlags.data(), chunkRows);
                pendingCounts.clear();
                pendingFlags.clear();
            }
        }
    }
    counts.Append(pendingCounts.data(), pendingFlags.size());
    flags.Append(pendingFlags.data(), pendingFlags.size());
    counts.Close();
    flags.Close();
    hdf5.Close();
}
