#include "export/ZipArchive.h"

#include "export/Export.h"
#include "export/Writers.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Most bytes of an entry held before they go to the file.
constexpr std::size_t MostPending = 8 << 20;

zip_t* Archive(void* archive) {
    return static_cast<zip_t*>(archive);
}

} // namespace

// An entry's bytes as libzip asks for them.
struct TZipArchive::TEntry {
    TZipArchive& Owner;
    std::uint64_t Size;
    std::function<void()> Open;
    TFill Fill;
    std::uint64_t Given = 0;
    zip_error_t Error{};

    TEntry(TZipArchive& owner, std::uint64_t size, std::function<void()> open, TFill fill)
        : Owner(owner), Size(size), Open(std::move(open)), Fill(std::move(fill)) {
        zip_error_init(&Error);
    }
    ~TEntry() { zip_error_fini(&Error); }

    zip_int64_t Fail(int code) {
        zip_error_set(&Error, code, 0);
        return -1;
    }

    zip_int64_t Call(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        try {
            switch (command) {
            case ZIP_SOURCE_OPEN:
                Given = 0;
                if (Open) {
                    Open();
                }
                return 0;
            case ZIP_SOURCE_READ: {
                const std::uint64_t left = Size - Given;
                const auto wanted = static_cast<std::size_t>(length < left ? length : left);
                if (wanted == 0) {
                    return 0;
                }
                const std::size_t got = Fill(static_cast<unsigned char*>(data), wanted);
                if (got == 0 || got > wanted) {
                    // The rows ran out before the size given for them.
                    return Fail(ZIP_ER_INCONS);
                }
                Given += got;
                return static_cast<zip_int64_t>(got);
            }
            case ZIP_SOURCE_CLOSE:
                return 0;
            case ZIP_SOURCE_STAT: {
                auto* stat = static_cast<zip_stat_t*>(data);
                zip_stat_init(stat);
                stat->size = Size;
                stat->comp_size = Size;
                stat->comp_method = ZIP_CM_STORE;
                stat->encryption_method = ZIP_EM_NONE;
                stat->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD |
                              ZIP_STAT_ENCRYPTION_METHOD;
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&Error, data, length);
            case ZIP_SOURCE_FREE:
                return 0;
            case ZIP_SOURCE_SUPPORTS:
                return ZIP_SOURCE_SUPPORTS_READABLE;
            default:
                return Fail(ZIP_ER_OPNOTSUPP);
            }
        } catch (...) {
            if (!Owner.FFailure) {
                Owner.FFailure = std::current_exception();
            }
            return Fail(ZIP_ER_INTERNAL);
        }
    }

    static zip_int64_t Callback(void* self, void* data, zip_uint64_t length,
                                zip_source_cmd_t command) {
        return static_cast<TEntry*>(self)->Call(data, length, command);
    }
};

// The archive's bytes into the file, gathered into large writes. libzip
// asks where each entry starts, writes the entry and goes back to complete
// its header: the entry is held until it is complete (up to a limit), so the
// header is completed in memory and the entry goes to the file in one write.
struct TZipArchive::TOutput {
    rtl::TSaveFile& File;
    std::exception_ptr& Failure;
    std::string Pending; // bytes from the file's end on, not yet written
    std::uint64_t Position = 0;
    zip_error_t Error{};

    TOutput(rtl::TSaveFile& file, std::exception_ptr& failure) : File(file), Failure(failure) {
        zip_error_init(&Error);
    }
    ~TOutput() { zip_error_fini(&Error); }

    std::uint64_t End() const { return File.Size() + Pending.size(); }
    void Flush() {
        if (!Pending.empty()) {
            File.Write(Pending.data(), Pending.size());
            Pending.clear();
        }
    }
    void Write(const char* bytes, std::size_t size) {
        if (Position < File.Size()) {
            File.WriteAt(Position, bytes, size); // a header of an entry written already
        } else {
            const auto at = static_cast<std::size_t>(Position - File.Size());
            if (at == Pending.size()) {
                Pending.append(bytes, size);
            } else {
                Pending.resize(std::max(Pending.size(), at + size));
                std::memcpy(Pending.data() + at, bytes, size);
            }
            if (Pending.size() >= MostPending && Position + size == End()) {
                Flush();
            }
        }
        Position += size;
    }

    zip_int64_t Call(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        try {
            switch (command) {
            case ZIP_SOURCE_STAT:
                // A new archive: there is nothing to read.
                zip_error_set(&Error, ZIP_ER_READ, ENOENT);
                return -1;
            case ZIP_SOURCE_OPEN:
            case ZIP_SOURCE_READ:
            case ZIP_SOURCE_CLOSE:
            case ZIP_SOURCE_SEEK:
            case ZIP_SOURCE_TELL:
            case ZIP_SOURCE_ROLLBACK_WRITE:
            case ZIP_SOURCE_REMOVE:
            case ZIP_SOURCE_FREE:
                return 0;
            case ZIP_SOURCE_BEGIN_WRITE:
                Position = 0;
                return 0;
            case ZIP_SOURCE_WRITE:
                Write(static_cast<const char*>(data), static_cast<std::size_t>(length));
                return static_cast<zip_int64_t>(length);
            case ZIP_SOURCE_SEEK_WRITE: {
                const zip_int64_t position =
                    zip_source_seek_compute_offset(Position, End(), data, length, &Error);
                if (position < 0) {
                    return -1;
                }
                Position = static_cast<std::uint64_t>(position);
                return 0;
            }
            case ZIP_SOURCE_TELL_WRITE:
                // Where an entry starts: the entries before it are complete.
                if (Position == End()) {
                    Flush();
                }
                return static_cast<zip_int64_t>(Position);
            case ZIP_SOURCE_COMMIT_WRITE:
                Flush();
                return 0;
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&Error, data, length);
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(
                    ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                    ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                    ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                    ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE,
                    ZIP_SOURCE_REMOVE, ZIP_SOURCE_SUPPORTS, -1);
            default:
                zip_error_set(&Error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
            }
        } catch (...) {
            if (!Failure) {
                Failure = std::current_exception();
            }
            zip_error_set(&Error, ZIP_ER_WRITE, 0);
            return -1;
        }
    }

    static zip_int64_t Callback(void* self, void* data, zip_uint64_t length,
                                zip_source_cmd_t command) {
        return static_cast<TOutput*>(self)->Call(data, length, command);
    }
};

TZipArchive::TZipArchive(rtl::TSaveFile& file)
    : FFile(file), FOutput(std::make_unique<TOutput>(file, FFailure)) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* output = zip_source_function_create(TOutput::Callback, FOutput.get(), &error);
    zip_t* archive = nullptr;
    if (output != nullptr) {
        archive = zip_open_from_source(output, ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (archive == nullptr) {
            zip_source_free(output);
        }
    }
    if (archive == nullptr) {
        const std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        RaiseExportFailure(file.FileName(), reason);
    }
    zip_error_fini(&error);
    FArchive = archive;
}

TZipArchive::~TZipArchive() {
    if (FArchive != nullptr) {
        zip_discard(Archive(FArchive));
    }
}

void TZipArchive::Add(const std::string& name, std::uint64_t size, std::function<void()> open,
                      TFill fill) {
    FEntries.push_back(std::make_unique<TEntry>(*this, size, std::move(open), std::move(fill)));
    TEntry& entry = *FEntries.back();
    zip_source_t* source = zip_source_function(Archive(FArchive), TEntry::Callback, &entry);
    if (source == nullptr) {
        RaiseExportFailure(FFile.FileName(), zip_strerror(Archive(FArchive)));
    }
    const zip_int64_t index =
        zip_file_add(Archive(FArchive), name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        RaiseExportFailure(FFile.FileName(), zip_strerror(Archive(FArchive)));
    }
    if (zip_set_file_compression(Archive(FArchive), static_cast<zip_uint64_t>(index), ZIP_CM_STORE,
                                 0) != 0) {
        RaiseExportFailure(FFile.FileName(), zip_strerror(Archive(FArchive)));
    }
}

void TZipArchive::Add(const std::string& name, std::string bytes) {
    auto held = std::make_shared<std::string>(std::move(bytes));
    auto at = std::make_shared<std::size_t>(0);
    Add(
        name, held->size(), [at] { *at = 0; },
        [held, at](unsigned char* data, std::size_t max) {
            const std::size_t count = std::min(max, held->size() - *at);
            std::memcpy(data, held->data() + *at, count);
            *at += count;
            return count;
        });
}

void TZipArchive::Close() {
    if (zip_close(Archive(FArchive)) == 0) {
        FArchive = nullptr;
        return;
    }
    const std::string reason = zip_strerror(Archive(FArchive));
    zip_discard(Archive(FArchive));
    FArchive = nullptr;
    if (FFailure) {
        std::rethrow_exception(FFailure);
    }
    RaiseExportFailure(FFile.FileName(), reason);
}
