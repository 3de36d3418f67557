#include "platform/positionalfile.h"

#include <algorithm>
#include <atomic>
#include <string>

namespace rtl {

namespace {

// The name as the system takes it: UTF-16 from UTF-8.
std::wstring WideName(const std::string& name) {
    // MultiByteToWideChar fails on a length of 0, so an empty name is answered here.
    if (name.empty()) {
        return {};
    }
    const auto size = static_cast<int>(name.size());
    // The first call only measures. As the byte count is passed, no terminating null is counted:
    // the 2 bytes of "é" give length 1.
    const int length = MultiByteToWideChar(CP_UTF8, 0, name.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name.data(), size, wide.data(), length);
    return wide;
}

// 100-nanosecond intervals from 1601 to 1970.
constexpr std::int64_t EpochDifference = 116444736000000000;

std::int64_t Nanoseconds(const FILETIME& time) {
    const std::int64_t ticks =
        static_cast<std::int64_t>(std::uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime);
    // Times before 1970 come out negative. One second after its start is 10000000 ticks past
    // EpochDifference, which gives 1000000000.
    return (ticks - EpochDifference) * 100;
}

// The high half is widened first, since a 32-bit value cannot be shifted by 32. High 1 and low 0
// give 4294967296.
std::uint64_t Size(DWORD high, DWORD low) {
    return std::uint64_t{high} << 32 | low;
}

// Splits the offset into the two halves the system wants: 5 GiB, 0x140000000, becomes Offset
// 0x40000000 and OffsetHigh 1.
OVERLAPPED At(std::uint64_t offset) {
    OVERLAPPED overlapped{};
    overlapped.Offset = static_cast<DWORD>(offset);
    overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return overlapped;
}

// Largest piece one ReadFile or WriteFile call takes.
constexpr std::size_t MaxPiece = 1u << 30;

} // namespace

TFileStatus FileStatus(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(WideName(path).c_str(), GetFileExInfoStandard, &data)) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            return {};
        }
        throw EFOpenError("Cannot open file \"" + path + "\". " + SysErrorMessage(code), code,
                          SysErrorMessage(code));
    }
    TFileStatus status;
    status.Exists = true;
    status.IsDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status.IsRegular = !status.IsDirectory && (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
    status.Size = Size(data.nFileSizeHigh, data.nFileSizeLow);
    status.ModifiedNs = Nanoseconds(data.ftLastWriteTime);
    status.OwnedByUser = true; // not told: see TFileStatus
    return status;
}

TPositionalFile::TPositionalFile(const std::string& path, TMode mode) : FPath(path) {
    // Others may read, write, rename or delete the file while this handle is open.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    if (mode == OpenRead) {
        const HANDLE handle = CreateFileW(WideName(path).c_str(), GENERIC_READ, share, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            throw EFOpenError("Cannot open file \"" + path + "\". " + SysErrorMessage(code), code,
                              SysErrorMessage(code));
        }
        // Pipes and consoles can be opened by name too, but have no offsets to read at. The handle
        // is closed by hand because the destructor does not run when a constructor throws.
        if (GetFileType(handle) != FILE_TYPE_DISK) {
            CloseHandle(handle);
            throw EFOpenError("Cannot open file \"" + path + "\". It is not a regular file.",
                              ERROR_NOT_SUPPORTED, "It is not a regular file.");
        }
        FHandle = handle;
        return;
    }
    // CREATE_ALWAYS empties a file that already exists.
    const HANDLE handle = CreateFileW(WideName(path).c_str(), GENERIC_READ | GENERIC_WRITE, share,
                                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        throw EFCreateError("Cannot create file \"" + path + "\". " + SysErrorMessage(code), code,
                            SysErrorMessage(code));
    }
    FHandle = handle;
}

TPositionalFile::~TPositionalFile() {
    if (FHandle != INVALID_HANDLE_VALUE) {
        CloseHandle(FHandle);
    }
}

// Returns fewer bytes than count only when the file ends first; other failures throw. A count
// above MaxPiece takes several calls, each starting where the last one stopped.
std::size_t TPositionalFile::ReadAt(std::uint64_t offset, void* data, std::size_t count) const {
    auto* bytes = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < count) {
        const auto piece = static_cast<DWORD>(std::min(count - done, MaxPiece));
        OVERLAPPED overlapped = At(offset + done);
        DWORD got = 0;
        if (!ReadFile(FHandle, bytes + done, piece, &got, &overlapped)) {
            const DWORD code = GetLastError();
            // With an OVERLAPPED on a blocking handle, a read starting at or past the end fails
            // with this code.
            if (code == ERROR_HANDLE_EOF) {
                break;
            }
            throw EReadError("Read error on \"" + FPath + "\". " + SysErrorMessage(code), code,
                             SysErrorMessage(code));
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

void TPositionalFile::WriteAt(std::uint64_t offset, const void* data, std::size_t count) {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < count) {
        const auto piece = static_cast<DWORD>(std::min(count - done, MaxPiece));
        OVERLAPPED overlapped = At(offset + done);
        DWORD written = 0;
        // A call that writes nothing counts as a failure, as the loop would otherwise never
        // advance.
        if (!WriteFile(FHandle, bytes + done, piece, &written, &overlapped) || written == 0) {
            const DWORD code =
                written == 0 && GetLastError() == ERROR_SUCCESS ? ERROR_DISK_FULL : GetLastError();
            throw EWriteError("Write error on \"" + FPath + "\". " + SysErrorMessage(code), code,
                              SysErrorMessage(code));
        }
        done += written;
    }
}

// Cuts or extends the file. This moves the handle's file pointer, which ReadAt and WriteAt do not
// use.
void TPositionalFile::Resize(std::uint64_t size) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(FHandle, position, nullptr, FILE_BEGIN) || !SetEndOfFile(FHandle)) {
        const DWORD code = GetLastError();
        throw EWriteError("Write error on \"" + FPath + "\". " + SysErrorMessage(code), code,
                          SysErrorMessage(code));
    }
}

// FlushFileBuffers needs write access, so on a file opened with OpenRead this throws.
void TPositionalFile::Flush() {
    if (!FlushFileBuffers(FHandle)) {
        const DWORD code = GetLastError();
        throw EWriteError("Write error on \"" + FPath + "\". " + SysErrorMessage(code), code,
                          SysErrorMessage(code));
    }
}

// The system's lazy writer writes behind by itself.
void TPositionalFile::StartWriteBack(std::uint64_t, std::uint64_t) {}
void TPositionalFile::WaitWriteBack(std::uint64_t, std::uint64_t) {}

void TPositionalFile::WillRead(std::uint64_t, std::uint64_t) const {
    // (Windows' views are read into memory by ReadFile, which reads ahead
    // by itself.)
}

TFileStatus TPositionalFile::Status() const {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(FHandle, &info)) {
        const DWORD code = GetLastError();
        throw EReadError("Read error on \"" + FPath + "\". " + SysErrorMessage(code), code,
                         SysErrorMessage(code));
    }
    TFileStatus status;
    status.Exists = true;
    status.IsDirectory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status.IsRegular = !status.IsDirectory;
    status.Size = Size(info.nFileSizeHigh, info.nFileSizeLow);
    status.ModifiedNs = Nanoseconds(info.ftLastWriteTime);
    status.OwnedByUser = true; // not told: see TFileStatus
    return status;
}

void RenameOver(const std::string& from, const std::string& to) {
    const std::wstring source = WideName(from);
    const std::wstring target = WideName(to);
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return;
    }
    DWORD code = GetLastError();
    if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) {
        // Windows replaces no file that is open, even where every handle
        // allows deleting it (as ours do: an index reads its cache file
        // while another one saves it). Such a file can still be renamed:
        // it is moved aside under a temporary's name, the new file put in
        // its place, and the old one deleted when its last handle closes
        // (or trimmed with the folder's temporaries). Between the two
        // renames the name is free: a reader then finds no file.
        static std::atomic<unsigned> counter{0};
        const std::wstring aside = target + L".tmp-old-" + std::to_wstring(GetCurrentProcessId()) +
                                   L"-" + std::to_wstring(GetTickCount64()) + L"-" +
                                   std::to_wstring(counter.fetch_add(1));
        if (MoveFileExW(target.c_str(), aside.c_str(), 0)) {
            if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
                DeleteFileW(aside.c_str());
                return;
            }
            code = GetLastError();
            MoveFileExW(aside.c_str(), target.c_str(), 0);
        }
    }
    throw EFCreateError("Cannot create file \"" + to + "\". " + SysErrorMessage(code), code,
                        SysErrorMessage(code));
}

// False covers every failure, a missing file included.
bool RemoveFile(const std::string& path) {
    return DeleteFileW(WideName(path).c_str()) != 0;
}

namespace {

// A file's volume and number, for comparing two paths; false when the path
// cannot be opened (no access is asked for: folders and files in use too).
bool FileIdOf(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    const HANDLE handle = CreateFileW(WideName(path).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    return known;
}

} // namespace

bool SameFile(const std::string& first, const std::string& second) {
    BY_HANDLE_FILE_INFORMATION one{};
    BY_HANDLE_FILE_INFORMATION other{};
    return FileIdOf(first, one) && FileIdOf(second, other) &&
           one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
           one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}

} // namespace rtl
