#include "platform/filestream.h"
#include "platform/sysutils.h"

#include <string>

namespace rtl {

namespace {

// The file name as the system takes it: UTF-16 from UTF-8.
std::wstring WideName(const std::string& fileName) {
    if (fileName.empty()) {
        return {};
    }
    const auto size = static_cast<int>(fileName.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, fileName.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, fileName.data(), size, wide.data(), length);
    return wide;
}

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
        throw EFCreateError(message, code);
    }
    throw EFOpenError(message, code);
}

} // namespace

TFileStream::TFileStream(const std::string& fileName, std::uint16_t mode) : FFileName(fileName) {
    const bool createNew = (mode & 0xFF00) == fmCreateNew;
    const bool create = mode == fmCreate || createNew;
    DWORD access = GENERIC_READ | GENERIC_WRITE;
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
            throw EWriteError(
                "Stream write error on \"" + FFileName + "\". " + SysErrorMessage(code), code);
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
    SetFilePointerEx(FHandle, LARGE_INTEGER{}, &position, FILE_CURRENT);
    return position.QuadPart;
}

void TFileStream::SetSize(std::int64_t size) {
    LARGE_INTEGER target{};
    target.QuadPart = size;
    if (!SetFilePointerEx(FHandle, target, nullptr, FILE_BEGIN) || !SetEndOfFile(FHandle)) {
        const DWORD code = GetLastError();
        throw EWriteError("Stream size error on \"" + FFileName + "\". " + SysErrorMessage(code),
                          code);
    }
}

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

// The system's lazy writer writes behind by itself; there is no call to start
// it early for a range, so both do nothing here.
void StartWriteBack(int /*handle*/, std::int64_t /*offset*/, std::int64_t /*count*/) {}
void WaitWriteBack(int /*handle*/, std::int64_t /*offset*/, std::int64_t /*count*/) {}

} // namespace rtl
