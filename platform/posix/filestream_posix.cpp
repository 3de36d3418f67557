#include "platform/filestream.h"

#include "../common/savefile_name.h"
#include "file_errors_posix.h"
#include "platform/sysutils.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rtl {

namespace {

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
        throw EFCreateError(message, ErrorFromErrno(error), Reason(error));
    }
    throw EFOpenError(message, ErrorFromErrno(error), Reason(error));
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
                              ErrorFromErrno(error), Reason(error));
        }
        if (written == 0) {
            throw EWriteError("Stream write error on \"" + FFileName + "\". " + Reason(ENOSPC),
                              ERROR_DISK_FULL, Reason(ENOSPC));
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
                          ErrorFromErrno(error), Reason(error));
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

namespace {

// How far the disk may lag behind a TSaveFile's writer.
constexpr std::uint64_t WriteBehind = 32 << 20;
// The disk is asked to write the new bytes in steps of this many: large
// writes for the disk however small the writer's are.
constexpr std::uint64_t WriteBackStep = 4 << 20;

[[noreturn]] void RaiseWriteError(const std::string& fileName, int error) {
    throw EWriteError("Stream write error on \"" + fileName + "\". " + Reason(error),
                      ErrorFromErrno(error), Reason(error));
}

// The folder of a path, with its separator ("" for the current folder).
std::string FolderOf(const std::string& fileName) {
    const std::size_t slash = fileName.rfind('/');
    return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

// Flushes the folder's entries to the disk, so a rename survives a crash.
void SyncFolder(const std::string& fileName) {
    const std::string folder = FolderOf(fileName);
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Renames from to to unless a file named to is there; false with the reason
// in error (EEXIST for that file) otherwise.
bool RenameNoReplace(const std::string& from, const std::string& to, int& error) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        error = errno;
        return false;
    }
#endif
    // A link is made only where no file of that name is.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) {
        error = EEXIST;
        return false;
    }
    // A file system without links (such as FAT): a look, then the rename.
    if (::access(to.c_str(), F_OK) == 0) {
        error = EEXIST;
        return false;
    }
    if (::rename(from.c_str(), to.c_str()) == 0) {
        return true;
    }
    error = errno;
    return false;
}

} // namespace

TSaveFile::TSaveFile(const std::string& fileName) : FFileName(fileName) {
    std::random_device random;
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        FTempName = SaveFileTempPath(fileName, random());
        // A new file, never one that is there already, nor a link.
        FHandle =
            ::open(FTempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        error = FHandle < 0 ? errno : 0;
    }
    if (FHandle < 0) {
        RaiseOpenError(fileName, true, error, -1);
    }
}

TSaveFile::~TSaveFile() {
    if (FHandle >= 0) {
        ::close(FHandle);
    }
    if (!FCommitted) {
        ::unlink(FTempName.c_str());
    }
}

void TSaveFile::Write(const void* data, std::size_t count) {
    WriteAt(FSize, data, count);
}

void TSaveFile::WriteAt(std::uint64_t offset, const void* data, std::size_t count) {
    if (FHandle < 0) {
        RaiseWriteError(FTempName, EBADF);
    }
    const auto* bytes = static_cast<const char*>(data);
    std::uint64_t at = offset;
    while (count > 0) {
        const ssize_t written = ::pwrite(FHandle, bytes, count, static_cast<off_t>(at));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            RaiseWriteError(FFileName, written < 0 ? errno : ENOSPC);
        }
        bytes += written;
        at += static_cast<std::uint64_t>(written);
        count -= static_cast<std::size_t>(written);
    }
    if (at <= FSize) {
        return; // over bytes written before: they go to the disk with the rest
    }
    // The file grew: its new bytes go to the disk now, and the writer waits
    // for the disk once it lags far behind.
    FSize = at;
    if (FSize >= FStarted + WriteBackStep) {
        StartWriteBack(FHandle, static_cast<std::int64_t>(FStarted),
                       static_cast<std::int64_t>(FSize - FStarted));
        FStarted = FSize;
    }
    if (FSize > FOnDisk + 2 * WriteBehind) {
        WaitWriteBack(FHandle, static_cast<std::int64_t>(FOnDisk),
                      static_cast<std::int64_t>(WriteBehind));
        FOnDisk += WriteBehind;
    }
}

std::size_t TSaveFile::ReadAt(std::uint64_t offset, void* data, std::size_t count) {
    auto* bytes = static_cast<char*>(data);
    std::size_t done = 0;
    while (FHandle >= 0 && done < count) {
        const ssize_t got =
            ::pread(FHandle, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void TSaveFile::Close() {
    if (FHandle >= 0) {
        ::close(FHandle);
        FHandle = -1;
    }
}

void TSaveFile::Commit(bool replace, const std::function<void()>& beforeRename) {
    // The content on the disk first, then the name.
    if (FHandle < 0) {
        FHandle = ::open(FTempName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (FHandle < 0) {
            RaiseWriteError(FFileName, errno);
        }
    }
    if (::fsync(FHandle) != 0) {
        RaiseWriteError(FFileName, errno);
    }
    ::close(FHandle);
    FHandle = -1;
    if (beforeRename) {
        beforeRename();
    }
    if (replace) {
        // What is replaced is a file: a device, FIFO or socket of that name
        // (a save dialog's /dev/null, say) would otherwise become one.
        if (struct stat target{}; ::lstat(FFileName.c_str(), &target) == 0 &&
                                  !S_ISREG(target.st_mode) && !S_ISLNK(target.st_mode)) {
            throw EFCreateError("Cannot create file \"" + FFileName +
                                    "\". It is not a regular file.",
                                ERROR_NOT_SUPPORTED, "It is not a regular file.");
        }
        if (::rename(FTempName.c_str(), FFileName.c_str()) != 0) {
            RaiseWriteError(FFileName, errno);
        }
    } else if (int error = 0; !RenameNoReplace(FTempName, FFileName, error)) {
        if (error == EEXIST) {
            throw EFCreateError("Cannot create file \"" + FFileName + "\". " +
                                    SysErrorMessage(ERROR_FILE_EXISTS),
                                ERROR_FILE_EXISTS, SysErrorMessage(ERROR_FILE_EXISTS));
        }
        RaiseWriteError(FFileName, error);
    }
    FCommitted = true;
    SyncFolder(FFileName);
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
