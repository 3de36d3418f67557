#include "platform/filestream.h"
#include "platform/sysutils.h"

#include "../common/savefile_name.h"

#include <cstdio>
#include <random>
#include <string>

namespace rtl {

namespace {

// The file name as the system takes it: UTF-16 from UTF-8.
std::wstring WideName(const std::string& fileName) {
    // MultiByteToWideChar fails on a size of zero, so an empty name is answered here.
    if (fileName.empty()) {
        return {};
    }
    const auto size = static_cast<int>(fileName.size());
    // The first call only measures. With the size given, no terminator is counted: a two-byte
    // letter followed by ".txt" is 6 bytes and becomes 5 units.
    const int length = MultiByteToWideChar(CP_UTF8, 0, fileName.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, fileName.data(), size, wide.data(), length);
    return wide;
}

// The modes say what others are denied, the system's flags what they are allowed, so denying
// writes leaves the read flag.
DWORD ShareMode(std::uint16_t share) {
    switch (share) {
    case fmShareDenyWrite:
        return FILE_SHARE_READ;
    case fmShareDenyRead:
        return FILE_SHARE_WRITE;
    case fmShareDenyNone:
        return FILE_SHARE_READ | FILE_SHARE_WRITE;
    default: // fmShareExclusive, fmShareCompat
        return 0;
    }
}

[[noreturn]] void RaiseOpenError(const std::string& fileName, bool create, DWORD code) {
    const std::string message = (create ? "Cannot create file \"" : "Cannot open file \"") +
                                fileName + "\". " + SysErrorMessage(code);
    if (create) {
        throw EFCreateError(message, code, SysErrorMessage(code));
    }
    throw EFOpenError(message, code);
}

} // namespace

TFileStream::TFileStream(const std::string& fileName, std::uint16_t mode) : FFileName(fileName) {
    // Tested by the high byte alone, so share bits can be combined with it; fmCreate has to be the
    // whole mode.
    const bool createNew = (mode & 0xFF00) == fmCreateNew;
    const bool create = mode == fmCreate || createNew;
    DWORD access = GENERIC_READ | GENERIC_WRITE;
    // Stays 0 for fmCreate: nobody else can open the file while this handle is open.
    DWORD share = 0;
    if (createNew) {
        access = GENERIC_WRITE;
        share = ShareMode(static_cast<std::uint16_t>(mode & 0x00F0));
    } else if (!create) {
        switch (mode & 0x0003) {
        case fmOpenWrite:
            access = GENERIC_WRITE;
            break;
        case fmOpenReadWrite:
            access = GENERIC_READ | GENERIC_WRITE;
            break;
        default:
            access = GENERIC_READ;
            break;
        }
        share = ShareMode(static_cast<std::uint16_t>(mode & 0x00F0));
    }
    // CREATE_NEW fails when the file exists, CREATE_ALWAYS empties it, and OPEN_EXISTING fails
    // when it is missing.
    const DWORD disposition = createNew ? CREATE_NEW : create ? CREATE_ALWAYS : OPEN_EXISTING;
    FHandle = CreateFileW(WideName(fileName).c_str(), access, share, nullptr, disposition,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (FHandle == INVALID_HANDLE_VALUE) {
        RaiseOpenError(fileName, create, GetLastError());
    }
}

TFileStream::~TFileStream() {
    if (FHandle != INVALID_HANDLE_VALUE) {
        CloseHandle(FHandle);
    }
}

void TFileStream::WriteBuffer(const void* data, std::size_t count) {
    const auto* bytes = static_cast<const char*>(data);
    while (count > 0) {
        const DWORD chunk = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
        DWORD written = 0;
        if (!WriteFile(FHandle, bytes, chunk, &written, nullptr)) {
            const DWORD code = GetLastError();
            throw EWriteError("Stream write error on \"" + FFileName + "\". " +
                                  SysErrorMessage(code),
                              code, SysErrorMessage(code));
        }
        if (written == 0) {
            throw EWriteError("Stream write error on \"" + FFileName + "\". " +
                                  SysErrorMessage(ERROR_DISK_FULL),
                              ERROR_DISK_FULL);
        }
        bytes += written;
        count -= written;
    }
}

std::int64_t TFileStream::Position() const {
    LARGE_INTEGER position{};
    // A move by zero from the current place reports the position without changing it.
    SetFilePointerEx(FHandle, LARGE_INTEGER{}, &position, FILE_CURRENT);
    return position.QuadPart;
}

void TFileStream::SetSize(std::int64_t size) {
    LARGE_INTEGER target{};
    target.QuadPart = size;
    // Cuts or extends the file, and leaves the position at the new end.
    if (!SetFilePointerEx(FHandle, target, nullptr, FILE_BEGIN) || !SetEndOfFile(FHandle)) {
        const DWORD code = GetLastError();
        throw EWriteError("Stream size error on \"" + FFileName + "\". " + SysErrorMessage(code),
                          code);
    }
}

// Makes one call of at most 1 GiB, so fewer bytes than asked for may come back; 0 stands for the
// end of the file and for a failure alike.
std::size_t TFileStream::Read(void* data, std::size_t count) {
    const DWORD chunk = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
    DWORD got = 0;
    if (!ReadFile(FHandle, data, chunk, &got, nullptr)) {
        return 0;
    }
    return got;
}

// Windows has no file-size limit signal.
void ReportFileSizeLimitAsError() {}

namespace {

[[noreturn]] void RaiseWriteError(const std::string& fileName, DWORD code) {
    throw EWriteError("Stream write error on \"" + fileName + "\". " + SysErrorMessage(code), code,
                      SysErrorMessage(code));
}

} // namespace

TSaveFile::TSaveFile(const std::string& fileName) : FFileName(fileName) {
    std::random_device random;
    DWORD code = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 100 && code == ERROR_FILE_EXISTS; ++attempt) {
        FTempName = SaveFileTempPath(fileName, random());
        // A new file, never one that is there already. Others may read it
        // (and the rename needs DELETE sharing).
        FHandle = CreateFileW(WideName(FTempName).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_HIDDEN, nullptr);
        code = FHandle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    }
    if (FHandle == INVALID_HANDLE_VALUE) {
        RaiseOpenError(fileName, true, code);
    }
}

TSaveFile::~TSaveFile() {
    if (FHandle != INVALID_HANDLE_VALUE) {
        CloseHandle(FHandle);
    }
    if (!FCommitted) {
        DeleteFileW(WideName(FTempName).c_str());
    }
}

void TSaveFile::Write(const void* data, std::size_t count) {
    // Appends at the highest end reached so far, not behind the latest WriteAt: after 10 bytes at
    // offset 100 in an empty file, this writes at 110.
    WriteAt(FSize, data, count);
}

void TSaveFile::WriteAt(std::uint64_t offset, const void* data, std::size_t count) {
    if (FHandle == INVALID_HANDLE_VALUE) {
        RaiseWriteError(FTempName, ERROR_INVALID_HANDLE);
    }
    const auto* bytes = static_cast<const char*>(data);
    std::uint64_t at = offset;
    while (count > 0) {
        const DWORD chunk = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
        // Carries the offset with the call, so the handle's own position does not matter. It is
        // split in two halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
        OVERLAPPED place{};
        place.Offset = static_cast<DWORD>(at);
        place.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD written = 0;
        if (!WriteFile(FHandle, bytes, chunk, &written, &place)) {
            RaiseWriteError(FFileName, GetLastError());
        }
        if (written == 0) {
            RaiseWriteError(FFileName, ERROR_DISK_FULL);
        }
        bytes += written;
        at += written;
        count -= written;
    }
    // Rewriting earlier bytes leaves the size alone; only a write past the end raises it.
    if (at > FSize) {
        FSize = at;
    }
}

std::size_t TSaveFile::ReadAt(std::uint64_t offset, void* data, std::size_t count) {
    auto* bytes = static_cast<char*>(data);
    std::size_t done = 0;
    // Stops early at the end of the file, on an error or after Close, and returns what was read
    // until then.
    while (FHandle != INVALID_HANDLE_VALUE && done < count) {
        const std::size_t left = count - done;
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        const std::uint64_t at = offset + done;
        OVERLAPPED place{};
        place.Offset = static_cast<DWORD>(at);
        place.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        if (!ReadFile(FHandle, bytes + done, chunk, &got, &place) || got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

// May be called repeatedly. The temporary stays on the disk, and Commit opens it again; until then
// writes throw and reads return 0.
void TSaveFile::Close() {
    if (FHandle != INVALID_HANDLE_VALUE) {
        CloseHandle(FHandle);
        FHandle = INVALID_HANDLE_VALUE;
    }
}

void TSaveFile::Commit(bool replace, const std::function<void()>& beforeRename) {
    // The content on the disk first, then the name.
    if (FHandle == INVALID_HANDLE_VALUE) {
        FHandle = CreateFileW(WideName(FTempName).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        if (FHandle == INVALID_HANDLE_VALUE) {
            RaiseWriteError(FFileName, GetLastError());
        }
    }
    if (!FlushFileBuffers(FHandle)) {
        RaiseWriteError(FFileName, GetLastError());
    }
    CloseHandle(FHandle);
    FHandle = INVALID_HANDLE_VALUE;
    if (beforeRename) {
        beforeRename();
    }
    const std::wstring temp = WideName(FTempName);
    SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExW(temp.c_str(), WideName(FFileName).c_str(), flags)) {
        const DWORD code = GetLastError();
        SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_HIDDEN);
        if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
            throw EFCreateError("Cannot create file \"" + FFileName + "\". " +
                                    SysErrorMessage(ERROR_FILE_EXISTS),
                                ERROR_FILE_EXISTS, SysErrorMessage(ERROR_FILE_EXISTS));
        }
        RaiseWriteError(FFileName, code);
    }
    FCommitted = true;
}

// The system's lazy writer writes behind by itself; there is no call to start
// it early for a range, so both do nothing here.
void StartWriteBack(int /*handle*/, std::int64_t /*offset*/, std::int64_t /*count*/) {}
void WaitWriteBack(int /*handle*/, std::int64_t /*offset*/, std::int64_t /*count*/) {}

} // namespace rtl
