// HDF5 through the HDF5 C library, laid out as a netCDF-4 file with the CF
// conventions, so that netCDF and CF readers (xarray, Octave's and MATLAB's
// ncread) take it as it is:
//   time(time)              float64 seconds from the log's start, scan / rate
//   channel(channel)        int32 channel numbers
//   channel_name(channel, name_length)  char, "Ch0" ...
//   voltage(time, channel)  float32 volts, NaN where a sample is missing; or
//                           (counts) int16 counts with scale_factor and
//                           add_offset and no fill value
//   counts(time, channel)   int16 counts, for a range without a scale
//   flags(time)             uint32, flag_masks and flag_meanings
// time, channel and name_length are dimension scales (H5DS). The samples are
// stored in chunks of one channel each, so a reader of one channel reads
// about that channel's share of the file. Nothing in the file depends on
// when it was written: the same rows give the same bytes.
#include "export/Writers.h"

#include "DaqVersion.h"

#include <hdf5.h>
#include <hdf5_hl.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Scans of a chunk, at most (fewer in a shorter log): 512 KiB of a channel's
// float32 volts, 1 MiB of times, so that a chunk is written at the disk's
// pace, one channel of a long log is read in few pieces, and a chunk fits the
// chunk cache a reader has by default (1 MiB in HDF5).
constexpr std::size_t ChunkRows = 1 << 17;
// gzip level with --compress: quick, and most of what gzip can do for
// samples once they are shuffled.
constexpr int DeflateLevel = 4;

// netCDF's mark of a dimension scale that is a dimension only, not a
// variable of its own (followed by the dimension's length in ten places).
constexpr char DimensionOnlyName[] = "This is a netCDF dimension but not a netCDF variable.";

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

// The file type and the memory type of a number type.
template <class T> hid_t FileType() {
    if constexpr (std::is_same_v<T, double>) {
        return H5T_IEEE_F64LE;
    } else if constexpr (std::is_same_v<T, float>) {
        return H5T_IEEE_F32LE;
    } else if constexpr (std::is_same_v<T, std::int16_t>) {
        return H5T_STD_I16LE;
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        return H5T_STD_I32LE;
    } else {
        static_assert(std::is_same_v<T, std::uint32_t>);
        return H5T_STD_U32LE;
    }
}
template <class T> hid_t MemoryType() {
    if constexpr (std::is_same_v<T, double>) {
        return H5T_NATIVE_DOUBLE;
    } else if constexpr (std::is_same_v<T, float>) {
        return H5T_NATIVE_FLOAT;
    } else if constexpr (std::is_same_v<T, std::int16_t>) {
        return H5T_NATIVE_INT16;
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        return H5T_NATIVE_INT32;
    } else {
        static_assert(std::is_same_v<T, std::uint32_t>);
        return H5T_NATIVE_UINT32;
    }
}

class THdf5File {
public:
    THdf5File(rtl::TSaveFile& file, std::exception_ptr& failure)
        : FFileName(file.FileName()), FFailure(failure), FFile(Create(file, failure), H5Fclose) {
        Check(FFile.Valid());
    }

    hid_t operator*() const { return *FFile; }
    const std::string& FileName() const { return FFileName; }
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

    // An attribute of numbers: one (scalar) or an array of them.
    template <class T>
    void Numbers(hid_t object, const char* name, const std::vector<T>& values, bool scalar) const {
        const hsize_t size = values.size();
        THid space(scalar ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &size, nullptr), H5Sclose);
        THid attribute(H5Acreate2(object, name, FileType<T>(), *space, H5P_DEFAULT, H5P_DEFAULT),
                       H5Aclose);
        Check(space.Valid() && attribute.Valid() &&
              H5Awrite(*attribute, MemoryType<T>(), values.data()) >= 0);
    }
    template <class T> void Number(hid_t object, const char* name, T value) const {
        Numbers(object, name, std::vector<T>{value}, true);
    }
    // A text attribute (UTF-8), as netCDF writes one: a string of a fixed
    // length, which every reader takes (Octave's ncreadatt refuses strings
    // of a variable length). An empty text is left out.
    void Text(hid_t object, const char* name, const std::string& text) const {
        if (text.empty()) {
            return;
        }
        THid type(H5Tcopy(H5T_C_S1), H5Tclose);
        Check(type.Valid() && H5Tset_size(*type, text.size()) >= 0 &&
              H5Tset_strpad(*type, H5T_STR_NULLTERM) >= 0 &&
              H5Tset_cset(*type, H5T_CSET_UTF8) >= 0);
        THid space(H5Screate(H5S_SCALAR), H5Sclose);
        THid attribute(H5Acreate2(object, name, *type, *space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
        Check(space.Valid() && attribute.Valid() && H5Awrite(*attribute, *type, text.data()) >= 0);
    }

private:
    static hid_t Create(rtl::TSaveFile& file, std::exception_ptr& failure) {
        const TStorageInfo info{&file, &failure};
        THid access(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
        THid creation(H5Pcreate(H5P_FILE_CREATE), H5Pclose);
        if (!access.Valid() || !creation.Valid() || StorageDriver() < 0 ||
            H5Pset_driver(*access, StorageDriver(), &info) < 0 ||
            H5Pset_obj_track_times(*creation, false) < 0) {
            return -1;
        }
        return H5Fcreate(file.TempName().c_str(), H5F_ACC_TRUNC, *creation, *access);
    }

    std::string FFileName;
    const std::exception_ptr& FFailure;
    THid FFile;
};

// How a dataset is stored.
struct TStorageLayout {
    bool Chunked = false;
    hsize_t Chunk[2] = {1, 1};
    bool Compress = false;       // shuffle, then gzip (chunked only)
    const float* Fill = nullptr; // the fill value of float32 samples; none: no fill value
};

hid_t CreateDataset(const THdf5File& file, const char* name, hid_t type,
                    const std::vector<hsize_t>& dims, const TStorageLayout& layout) {
    THid space(H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr), H5Sclose);
    THid properties(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    // No time stamps (the same rows give the same file), nothing written but
    // what the writer writes, and no fill value unless one is asked for:
    // every value of the counts is a sample.
    file.Check(space.Valid() && properties.Valid() &&
               H5Pset_obj_track_times(*properties, false) >= 0 &&
               H5Pset_fill_time(*properties, H5D_FILL_TIME_NEVER) >= 0 &&
               H5Pset_fill_value(*properties, layout.Fill != nullptr ? H5T_NATIVE_FLOAT : type,
                                 layout.Fill) >= 0);
    if (layout.Chunked) {
        file.Check(H5Pset_chunk(*properties, static_cast<int>(dims.size()), layout.Chunk) >= 0);
        if (layout.Compress) {
            file.Check(H5Pset_shuffle(*properties) >= 0 &&
                       H5Pset_deflate(*properties, DeflateLevel) >= 0);
        }
    }
    const hid_t dataset =
        H5Dcreate2(*file, name, type, *space, H5P_DEFAULT, *properties, H5P_DEFAULT);
    file.Check(dataset >= 0);
    return dataset;
}

// Writes a whole dataset of a few values.
template <class T>
void WriteAll(const THdf5File& file, hid_t dataset, hid_t memoryType, const T* values) {
    file.Check(H5Dwrite(dataset, memoryType, H5S_ALL, H5S_ALL, H5P_DEFAULT, values) >= 0);
}

// Chunks of a chunked dataset, each put into the file as it is (the
// library's direct chunk write: no selection, no conversion and no cache),
// shuffled and compressed here first when the dataset's filters ask for it.
class TChunkWriter {
public:
    TChunkWriter(const THdf5File& file, hid_t dataset, std::size_t valueBytes, std::size_t values,
                 bool compress)
        : FFile(file), FDataset(dataset), FValueBytes(valueBytes), FBytes(valueBytes * values),
          FCompress(compress) {
        if (compress) {
            FShuffled.resize(FBytes);
            FCompressed.resize(compressBound(static_cast<uLong>(FBytes)));
        }
    }

    // The chunk at offset (in values, one per dimension), its values all
    // there: the chunk's whole size, also at the dataset's end.
    void Write(const hsize_t* offset, const void* data) {
        const void* bytes = data;
        std::size_t size = FBytes;
        if (FCompress) {
            // The shuffle filter's order: the first byte of every value,
            // then the second, ...
            const auto* in = static_cast<const unsigned char*>(data);
            const std::size_t count = FBytes / FValueBytes;
            for (std::size_t b = 0; b < FValueBytes; ++b) {
                unsigned char* out = FShuffled.data() + b * count;
                for (std::size_t i = 0; i < count; ++i) {
                    out[i] = in[i * FValueBytes + b];
                }
            }
            uLongf length = static_cast<uLongf>(FCompressed.size());
            if (compress2(FCompressed.data(), &length, FShuffled.data(), static_cast<uLong>(FBytes),
                          DeflateLevel) != Z_OK) {
                RaiseExportFailure(FFile.FileName(), "compressing the samples failed");
            }
            bytes = FCompressed.data();
            size = length;
        }
        FFile.Check(H5Dwrite_chunk(FDataset, H5P_DEFAULT, 0, offset, size, bytes) >= 0);
    }

private:
    const THdf5File& FFile;
    hid_t FDataset;
    std::size_t FValueBytes;
    std::size_t FBytes; // of a chunk
    bool FCompress;
    std::vector<unsigned char> FShuffled;
    std::vector<unsigned char> FCompressed;
};

// A chunk's rows of every dataset along the time, gathered from the source's
// rows: the samples column by column (a chunk per channel), the flags, the
// times.
template <class TSample> class TChunkRows {
public:
    TChunkRows(std::size_t columns, std::size_t rows)
        : FColumns(columns), FRows(rows), FSamples(columns * rows), FFlags(rows), FTimes(rows) {}

    std::size_t Filled() const { return FFilled; }
    bool Full() const { return FFilled == FRows; }
    // Adds rows from the source's, their samples made by sample(counts).
    template <class TMake>
    void Add(const TRows& rows, std::uint64_t firstScan, double rate, TMake sample) {
        ColumnsOfRows(rows.Counts, rows.Count, FColumns, FSamples.data() + FFilled, FRows, sample);
        std::memcpy(FFlags.data() + FFilled, rows.Flags, 4 * rows.Count);
        for (std::size_t row = 0; row < rows.Count; ++row) {
            FTimes[FFilled + row] = ScanTime(firstScan + row, rate);
        }
        FFilled += rows.Count;
    }
    // NaN where the flags say a column has no sample.
    void MarkMissing() {
        for (std::size_t row = 0; row < FFilled; ++row) {
            for (std::uint32_t empty = FFlags[row] & RowEmptyColumns; empty != 0;
                 empty &= empty - 1) {
                const auto j = static_cast<std::size_t>(std::countr_zero(empty));
                if (j < FColumns) {
                    FSamples[j * FRows + row] = std::numeric_limits<TSample>::quiet_NaN();
                }
            }
        }
    }
    // The rest of a last, shorter chunk: zeros (outside the dataset).
    void Pad() {
        for (std::size_t j = 0; j < FColumns; ++j) {
            std::fill(FSamples.begin() + static_cast<std::ptrdiff_t>(j * FRows + FFilled),
                      FSamples.begin() + static_cast<std::ptrdiff_t>((j + 1) * FRows), TSample{});
        }
        std::fill(FFlags.begin() + static_cast<std::ptrdiff_t>(FFilled), FFlags.end(), 0u);
        std::fill(FTimes.begin() + static_cast<std::ptrdiff_t>(FFilled), FTimes.end(), 0.0);
    }
    void Clear() { FFilled = 0; }

    const TSample* Column(std::size_t j) const { return FSamples.data() + j * FRows; }
    const std::uint32_t* Flags() const { return FFlags.data(); }
    const double* Times() const { return FTimes.data(); }

private:
    std::size_t FColumns;
    std::size_t FRows;
    std::vector<TSample> FSamples; // column by column
    std::vector<std::uint32_t> FFlags;
    std::vector<double> FTimes;
    std::size_t FFilled = 0;
};

// The datasets along the time, written a chunk of rows at a time.
template <class TSample> class TTimeSeriesWriter {
public:
    TTimeSeriesWriter(const THdf5File& file, hid_t samples, hid_t flags, hid_t times,
                      std::size_t columns, std::size_t chunkRows, bool compress)
        : FColumns(columns), FChunkRows(chunkRows),
          FSamples(file, samples, sizeof(TSample), chunkRows, compress),
          FFlags(file, flags, 4, chunkRows, compress), FTimes(file, times, 8, chunkRows, compress),
          FRows(columns, chunkRows) {}

    TChunkRows<TSample>& Rows() { return FRows; }
    // Writes the chunks of the rows gathered (the last ones padded).
    void Flush() {
        if (FRows.Filled() == 0) {
            return;
        }
        FRows.Pad();
        for (std::size_t j = 0; j < FColumns; ++j) {
            const hsize_t offset[2] = {FAt, j};
            FSamples.Write(offset, FRows.Column(j));
        }
        FFlags.Write(&FAt, FRows.Flags());
        FTimes.Write(&FAt, FRows.Times());
        FAt += FChunkRows;
        FRows.Clear();
    }

private:
    std::size_t FColumns;
    hsize_t FChunkRows;
    TChunkWriter FSamples;
    TChunkWriter FFlags;
    TChunkWriter FTimes;
    TChunkRows<TSample> FRows;
    hsize_t FAt = 0; // the first row of the chunk gathered
};

// The rows of the source into the datasets; sample(counts) makes a sample.
template <class TSample, class TMake>
void WriteRows(TTimeSeriesWriter<TSample>& writer, TScanSource& source, bool readAhead,
               std::uint64_t rows, std::size_t chunkRows, double rate, bool markMissing,
               const std::string& fileName, TMake sample) {
    TChunkRows<TSample>& chunk = writer.Rows();
    const auto flush = [&] {
        if (markMissing) {
            chunk.MarkMissing();
        }
        writer.Flush();
    };
    // The rows counted: a log that grows meanwhile is written as it was.
    std::uint64_t given = 0;
    if (rows != 0) {
        ForEachScanBlock(source, readAhead, [&](const TScanBlock& block) {
            for (std::size_t at = 0; at < block.Rows() && given < rows;) {
                const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(
                    {block.Rows() - at, chunkRows - chunk.Filled(), rows - given}));
                chunk.Add(RowsOf(block, at, count), given, rate, sample);
                at += count;
                given += count;
                if (chunk.Full()) {
                    flush();
                }
            }
            return given < rows;
        });
    }
    if (given != rows) {
        RaiseExportFailure(fileName, "the log changed while it was read");
    }
    flush();
}

// A name of the file: text of at most `width` bytes, padded with zeros.
std::vector<char> CharRows(const std::vector<std::string>& texts, std::size_t width) {
    std::vector<char> chars(texts.size() * width, '\0');
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::copy_n(texts[i].begin(), std::min(width, texts[i].size()),
                    chars.begin() + static_cast<std::ptrdiff_t>(i * width));
    }
    return chars;
}

} // namespace

void WriteHdf5(rtl::TSaveFile& file, const TExportMetadata& metadata, const TExportOptions& options,
               TScanSource& source) {
    // The library's own messages are not printed; its reasons are raised.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    std::exception_ptr failure; // a write the disk refused
    THdf5File hdf5(file, failure);

    const std::size_t columns = metadata.Channels.size();
    const std::uint64_t rows = source.Rows();
    // The rows in chunks of equal size, at most ChunkRows: the last chunk,
    // written whole, then holds little beyond the rows.
    const std::uint64_t chunks = std::max<std::uint64_t>(1, (rows + ChunkRows - 1) / ChunkRows);
    const auto chunkRows =
        static_cast<std::size_t>(std::max<std::uint64_t>(1, (rows + chunks - 1) / chunks));
    // A range without a scale has no volts: its counts are written as they
    // are, named so.
    const bool scaled = HasVoltScale(metadata);
    const bool volts = scaled && !options.Counts;

    TStorageLayout series;
    series.Chunked = true;
    series.Chunk[0] = chunkRows;
    series.Compress = options.Compress;

    // The dimensions, with their coordinates.
    THid time(CreateDataset(hdf5, "time", H5T_IEEE_F64LE, {rows}, series), H5Dclose);
    THid channel(CreateDataset(hdf5, "channel", H5T_STD_I32LE, {columns}, {}), H5Dclose);
    std::size_t nameLength = 1;
    for (const std::string& name : metadata.ChannelNames) {
        nameLength = std::max(nameLength, name.size());
    }
    THid nameLengthDimension(CreateDataset(hdf5, "name_length", H5T_IEEE_F32BE, {nameLength}, {}),
                             H5Dclose);
    THid charType(H5Tcopy(H5T_C_S1), H5Tclose);
    hdf5.Check(charType.Valid() && H5Tset_strpad(*charType, H5T_STR_NULLTERM) >= 0);
    THid channelName(CreateDataset(hdf5, "channel_name", *charType, {columns, nameLength}, {}),
                     H5Dclose);

    // The samples and their flags.
    TStorageLayout samplesLayout = series;
    samplesLayout.Chunk[1] = 1;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    if (volts) {
        samplesLayout.Fill = &nan;
    }
    THid samples(CreateDataset(hdf5, scaled ? "voltage" : "counts",
                               volts ? H5T_IEEE_F32LE : H5T_STD_I16LE, {rows, columns},
                               samplesLayout),
                 H5Dclose);
    THid flags(CreateDataset(hdf5, "flags", H5T_STD_U32LE, {rows}, series), H5Dclose);

    char dimensionOnly[sizeof DimensionOnlyName + 16];
    std::snprintf(dimensionOnly, sizeof dimensionOnly, "%s%10zu", DimensionOnlyName, nameLength);
    hdf5.Check(H5DSset_scale(*time, "time") >= 0 && H5DSset_scale(*channel, "channel") >= 0 &&
               H5DSset_scale(*nameLengthDimension, dimensionOnly) >= 0 &&
               H5DSattach_scale(*samples, *time, 0) >= 0 &&
               H5DSattach_scale(*samples, *channel, 1) >= 0 &&
               H5DSattach_scale(*flags, *time, 0) >= 0 &&
               H5DSattach_scale(*channelName, *channel, 0) >= 0 &&
               H5DSattach_scale(*channelName, *nameLengthDimension, 1) >= 0);

    hdf5.Text(*hdf5, "Conventions", "CF-1.8");
    hdf5.Text(*hdf5, "source", metadata.Source);
    hdf5.Number(*hdf5, "rate", metadata.RateHz);
    hdf5.Text(*hdf5, "range", metadata.RangeText);
    hdf5.Number(*hdf5, "range_code", static_cast<std::int32_t>(metadata.RangeCode));
    hdf5.Text(*hdf5, "start_time", metadata.StartTime);
    hdf5.Text(*hdf5, "program_version", std::string("daq-tools ") + DaqToolsVersion);

    hdf5.Text(*time, "units", "s");
    hdf5.Text(*time, "long_name", "time since the start of the log");
    hdf5.Text(*channel, "long_name", "channel number");
    hdf5.Text(*channelName, "long_name", "channel name");
    hdf5.Text(*channelName, "_Encoding", "utf-8");
    if (scaled) {
        hdf5.Text(*samples, "units", metadata.Unit);
        hdf5.Text(*samples, "long_name", "voltage at the input");
        if (volts) {
            hdf5.Number(*samples, "_FillValue", nan);
        } else {
            // Readers make volts of the counts: counts * scale_factor +
            // add_offset, exact in float32 for every range.
            hdf5.Number(*samples, "scale_factor", static_cast<float>(metadata.Conversion));
            hdf5.Number(*samples, "add_offset", static_cast<float>(metadata.Offset));
        }
    } else {
        hdf5.Text(*samples, "units", "1");
        hdf5.Text(*samples, "long_name",
                  "converter counts (the input range has no scale: no volts)");
    }
    hdf5.Text(*samples, "coordinates", "channel_name");
    hdf5.Text(*samples, "ancillary_variables", "flags");

    const std::vector<TExportFlagBit> bits = ExportFlagBits(metadata);
    std::vector<std::uint32_t> masks;
    std::string meanings;
    for (const TExportFlagBit& bit : bits) {
        masks.push_back(bit.Mask);
        meanings += (meanings.empty() ? "" : " ") + bit.Meaning;
    }
    hdf5.Text(*flags, "long_name", "what is missing or suspect in the scan");
    hdf5.Numbers(*flags, "flag_masks", masks, false);
    hdf5.Text(*flags, "flag_meanings", meanings);

    const std::vector<std::int32_t> channelNumbers(metadata.Channels.begin(),
                                                   metadata.Channels.end());
    WriteAll(hdf5, *channel, H5T_NATIVE_INT32, channelNumbers.data());
    WriteAll(hdf5, *channelName, *charType, CharRows(metadata.ChannelNames, nameLength).data());

    if (volts) {
        const auto conversion = static_cast<float>(metadata.Conversion);
        const auto offset = static_cast<float>(metadata.Offset);
        TTimeSeriesWriter<float> writer(hdf5, *samples, *flags, *time, columns, chunkRows,
                                        options.Compress);
        WriteRows(writer, source, options.ReadAhead, rows, chunkRows, metadata.RateHz, true,
                  file.FileName(), [conversion, offset](std::int16_t counts) {
                      return static_cast<float>(counts) * conversion + offset;
                  });
    } else {
        TTimeSeriesWriter<std::int16_t> writer(hdf5, *samples, *flags, *time, columns, chunkRows,
                                               options.Compress);
        WriteRows(writer, source, options.ReadAhead, rows, chunkRows, metadata.RateHz, false,
                  file.FileName(), [](std::int16_t counts) { return counts; });
    }
    hdf5.Check(samples.Close() && flags.Close() && time.Close() && channel.Close() &&
               channelName.Close() && nameLengthDimension.Close());
    hdf5.Close();
}
