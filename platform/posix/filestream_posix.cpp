#include "platform/filestream.h"
#include "platform/sysutils.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace rtl {

namespace {

DWORD ErrorFromErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EWOULDBLOCK:
        return ERROR_SHARING_VIOLATION;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return ERROR_DISK_FULL;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    default:
        return ERROR_GEN_FAILURE;
    }
}

std::string Reason(int error) {
    if (error == EWOULDBLOCK) {
        return SysErrorMessage(ERROR_SHARING_VIOLATION);
    }
    std::string text = std::strerror(error);
    return text + ".";
}

// Raises the error of a file that could not be created or opened, closing
// the descriptor already open (fd -1: none).
[[noreturn]] void RaiseOpenError(const std::string& fileName, bool create, int error, int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
    const std::string message = (create ? "Cannot create file \"" : "Cannot open file \"") +
                                fileName + "\". " + Reason(error);
    if (create) {
        throw EFCreateError(message, ErrorFromErrno(error));
    }
    throw EFOpenError(message, ErrorFromErrno(error));
}

} // namespace

TFileStream::TFileStream(const std::string& fileName, std::uint16_t mode) : FFileName(fileName) {
    const bool createNew = (mode & 0xFF00) == fmCreateNew;
    const bool create = mode == fmCreate || createNew;
    int flags = O_CLOEXEC;
    std::uint16_t share = fmShareExclusive;
    if (createNew) {
        flags |= O_WRONLY | O_CREAT | O_EXCL;
        share = static_cast<std::uint16_t>(mode & 0x00F0);
    } else if (create) {
        flags |= O_RDWR | O_CREAT;
    } else {
        switch (mode & 0x0003) {
        case fmOpenWrite:
            flags |= O_WRONLY;
            break;
        case fmOpenReadWrite:
            flags |= O_RDWR;
            break;
        default:
            flags |= O_RDONLY;
            break;
        }
        share = static_cast<std::uint16_t>(mode & 0x00F0);
    }

    const int fd = ::open(fileName.c_str(), flags, 0666);
    if (fd < 0) {
        RaiseOpenError(fileName, create, errno, -1);
    }

    // Sharing: an exclusive lock keeps every cooperating program out, a
    // shared lock lets cooperating readers (who take shared locks) in and
    // keeps cooperating writers (who take exclusive locks) out.
    int lock = 0;
    if (share == fmShareDenyWrite) {
        lock = LOCK_SH;
    } else if (share != fmShareDenyNone) {
        lock = LOCK_EX;
    }
    if (lock != 0 && ::flock(fd, lock | LOCK_NB) != 0) {
        RaiseOpenError(fileName, create, errno, fd);
    }
    // Replace the content only once the file is ours.
    if (create && !createNew && ::ftruncate(fd, 0) != 0) {
        RaiseOpenError(fileName, create, errno, fd);
    }
    FHandle = fd;
}

TFileStream::~TFileStream() {
    if (FHandle >= 0) {
        ::close(FHandle); // closing drops the lock
    }
}

void TFileStream::WriteBuffer(const void* data, std::size_t count) {
    const auto* bytes = static_cast<const char*>(data);
    while (count > 0) {
        const ssize_t written = ::write(FHandle, bytes, count);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            throw EWriteError("Stream write error on \"" + FFileName + "\". " + Reason(error),
                              ErrorFromErrno(error));
        }
        if (written == 0) {
            throw EWriteError("Stream write error on \"" + FFileName + "\". " + Reason(ENOSPC),
                              ERROR_DISK_FULL);
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
}

std::int64_t TFileStream::Position() const {
    return static_cast<std::int64_t>(::lseek(FHandle, 0, SEEK_CUR));
}

void TFileStream::SetSize(std::int64_t size) {
    if (::ftruncate(FHandle, static_cast<off_t>(size)) != 0 ||
        ::lseek(FHandle, static_cast<off_t>(size), SEEK_SET) < 0) {
        const int error = errno;
        throw EWriteError("Stream size error on \"" + FFileName + "\". " + Reason(error),
                          ErrorFromErrno(error));
    }
}

std::size_t TFileStream::Read(void* data, std::size_t count) {
    for (;;) {
        const ssize_t got = ::read(FHandle, data, count);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            return 0;
        }
    }
}

void ReportFileSizeLimitAsError() {
    std::signal(SIGXFSZ, SIG_IGN);
}

void StartWriteBack(int handle, std::int64_t offset, std::int64_t count) {
#ifdef __linux__
    ::sync_file_range(handle, static_cast<off_t>(offset), static_cast<off_t>(count),
                      SYNC_FILE_RANGE_WRITE);
#else
    (void)handle, (void)offset, (void)count;
#endif
}

void WaitWriteBack(int handle, std::int64_t offset, std::int64_t count) {
#ifdef __linux__
    ::sync_file_range(handle, static_cast<off_t>(offset), static_cast<off_t>(count),
                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                          SYNC_FILE_RANGE_WAIT_AFTER);
#else
    (void)handle, (void)offset, (void)count;
#endif
}

} // namespace rtl
