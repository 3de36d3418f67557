// HDF5 through the HDF5 C library: a chunked two-dimensional dataset
// "counts" (int16, rows by columns, one column per channel in the log's
// channel order) with the attributes that make volts of it, and a dataset
// "flags" (uint32, one per row).
#include "export/Writers.h"

#include <hdf5.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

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

// The library's storage of the file: the TSaveFile itself, so the library
// never opens the file by its name and the disk writes behind as for every
// export. A write that the disk refuses is kept, to be raised by the writer,
// and the library is told that it went well: told otherwise, the library is
// left with a file it can neither flush nor close (it then fails again when
// the process ends). Writes after it are not made.
struct TStorageInfo {
    rtl::TSaveFile* File;
    std::exception_ptr* Failure;
};

struct TStorage {
    H5FD_t Base; // the library's part
    TStorageInfo Info;
    haddr_t Allocated = 0; // the library's end of the file
};

TStorage& StorageOf(const H5FD_t* file) {
    return *reinterpret_cast<TStorage*>(const_cast<H5FD_t*>(file));
}

H5FD_t* StorageOpen(const char* /*name*/, unsigned /*flags*/, hid_t access, haddr_t /*most*/) {
    const auto* info = static_cast<const TStorageInfo*>(H5Pget_driver_info(access));
    if (info == nullptr) {
        return nullptr;
    }
    auto* storage = new (std::nothrow) TStorage{};
    if (storage == nullptr) {
        return nullptr;
    }
    storage->Info = *info;
    return &storage->Base;
}

herr_t StorageClose(H5FD_t* file) {
    delete &StorageOf(file);
    return 0;
}

herr_t StorageQuery(const H5FD_t* /*file*/, unsigned long* flags) {
    *flags = H5FD_FEAT_AGGREGATE_METADATA | H5FD_FEAT_ACCUMULATE_METADATA | H5FD_FEAT_DATA_SIEVE |
             H5FD_FEAT_AGGREGATE_SMALLDATA;
    return 0;
}

haddr_t StorageGetAllocated(const H5FD_t* file, H5FD_mem_t /*type*/) {
    return StorageOf(file).Allocated;
}

herr_t StorageSetAllocated(H5FD_t* file, H5FD_mem_t /*type*/, haddr_t end) {
    StorageOf(file).Allocated = end;
    return 0;
}

haddr_t StorageGetEnd(const H5FD_t* file, H5FD_mem_t /*type*/) {
    return StorageOf(file).Info.File->Size();
}

herr_t StorageRead(H5FD_t* file, H5FD_mem_t /*type*/, hid_t /*transfer*/, haddr_t at, size_t size,
                   void* data) {
    const std::size_t got = StorageOf(file).Info.File->ReadAt(at, data, size);
    std::memset(static_cast<char*>(data) + got, 0, size - got); // nothing written there yet
    return 0;
}

void StorageWriteAt(TStorage& storage, haddr_t at, std::size_t size, const void* data) {
    if (*storage.Info.Failure) {
        return;
    }
    try {
        rtl::TSaveFile& file = *storage.Info.File;
        if (at == file.Size()) {
            file.Write(data, size);
        } else {
            file.WriteAt(at, data, size);
        }
    } catch (...) {
        *storage.Info.Failure = std::current_exception();
    }
}

herr_t StorageWrite(H5FD_t* file, H5FD_mem_t /*type*/, hid_t /*transfer*/, haddr_t at, size_t size,
                    const void* data) {
    StorageWriteAt(StorageOf(file), at, size, data);
    return 0;
}

// The file ends where the library's space ends.
herr_t StorageTruncate(H5FD_t* file, hid_t /*transfer*/, hbool_t /*closing*/) {
    TStorage& storage = StorageOf(file);
    if (storage.Allocated > storage.Info.File->Size()) {
        StorageWriteAt(storage, storage.Allocated - 1, 1, "");
    }
    return 0;
}

hid_t StorageDriver() {
    static const hid_t driver = [] {
        static H5FD_class_t storage{};
        storage.name = "daq_save_file";
        storage.maxaddr = (haddr_t{1} << 62) - 1;
        storage.fc_degree = H5F_CLOSE_WEAK;
        storage.fapl_size = sizeof(TStorageInfo);
        storage.open = StorageOpen;
        storage.close = StorageClose;
        storage.query = StorageQuery;
        storage.get_eoa = StorageGetAllocated;
        storage.set_eoa = StorageSetAllocated;
        storage.get_eof = StorageGetEnd;
        storage.read = StorageRead;
        storage.write = StorageWrite;
        storage.truncate = StorageTruncate;
        const H5FD_mem_t map[] = H5FD_FLMAP_DICHOTOMY;
        std::copy(std::begin(map), std::end(map), storage.fl_map);
        return H5FDregister(&storage);
    }();
    return driver;
}

class THdf5File {
public:
    THdf5File(rtl::TSaveFile& file, std::exception_ptr& failure)
        : FFileName(file.FileName()), FFailure(failure), FFile(Create(file, failure), H5Fclose) {
        Check(FFile.Valid());
    }

    hid_t operator*() const { return *FFile; }
    // Raises the disk's refusal of a write, or the library's reason unless ok.
    void Check(bool ok) const {
        if (FFailure) {
            std::rethrow_exception(FFailure);
        }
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
    static hid_t Create(rtl::TSaveFile& file, std::exception_ptr& failure) {
        const TStorageInfo info{&file, &failure};
        THid access(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
        if (!access.Valid() || StorageDriver() < 0 ||
            H5Pset_driver(*access, StorageDriver(), &info) < 0) {
            return -1;
        }
        return H5Fcreate(file.TempName().c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, *access);
    }

    static hid_t NativeOf(hid_t type) {
        if (H5Tequal(type, H5T_IEEE_F64LE) > 0) {
            return H5T_NATIVE_DOUBLE;
        }
        return H5T_NATIVE_INT32;
    }

    std::string FFileName;
    const std::exception_ptr& FFailure;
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
        // No chunk cache: every write is of whole chunks, which go straight
        // to the file.
        THid access(H5Pcreate(H5P_DATASET_ACCESS), H5Pclose);
        file.Check(access.Valid() &&
                   H5Pset_chunk_cache(*access, 0, 0, H5D_CHUNK_CACHE_W0_DEFAULT) >= 0);
        return H5Dcreate2(*file, name, type, *space, H5P_DEFAULT, *properties, *access);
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
    // The library's own messages are not printed; its reasons are raised.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    std::exception_ptr failure; // a write the disk refused
    THdf5File hdf5(file, failure);

    const std::size_t columns = metadata.Channels.size();
    const std::size_t chunkRows = std::max<std::size_t>(1, ChunkBytes / (2 * columns));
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
        // Whole chunks straight from the block while none is pending.
        while (pendingFlags.empty() && block.Rows() - at >= chunkRows) {
            counts.Append(block.Counts.data() + at * columns, chunkRows);
            flags.Append(block.Flags.data() + at, chunkRows);
            at += chunkRows;
        }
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
