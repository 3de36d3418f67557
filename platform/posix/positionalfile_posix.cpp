#include "platform/positionalfile.h"

#include "file_errors_posix.h"

#include "platform/filestream.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace rtl {

namespace {

std::string Reason(int error) {
    return std::string(std::strerror(error)) + ".";
}

TFileStatus StatusOf(const struct stat& info) {
    TFileStatus status;
    status.Exists = true;
    status.IsDirectory = S_ISDIR(info.st_mode);
    status.IsRegular = S_ISREG(info.st_mode);
    status.Size = static_cast<std::uint64_t>(info.st_size);
    status.ModifiedNs =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    status.OwnedByUser = info.st_uid == ::geteuid();
    status.OthersMayWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return status;
}

} // namespace

// A missing path is an answer, not an error: the result is a default TFileStatus. ENOTDIR counts
// as missing too, as for "a/b" where "a" is a regular file. stat follows symbolic links, so a
// dangling link is also reported as missing.
TFileStatus FileStatus(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // errno is saved before the message is built, since the string work may call functions
        // that change it.
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            return {};
        }
        throw EFOpenError("Cannot open file \"" + path + "\". " + Reason(error),
                          ErrorFromErrno(error), Reason(error));
    }
    return StatusOf(info);
}

TPositionalFile::TPositionalFile(const std::string& path, TMode mode) : FPath(path) {
    if (mode == OpenRead) {
        // Not blocking: opening a FIFO would otherwise wait for a writer.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            throw EFOpenError("Cannot open file \"" + path + "\". " + Reason(error),
                              ErrorFromErrno(error), Reason(error));
        }
        struct stat info {};
        // open succeeds on directories and FIFOs as well, so the type is checked on the descriptor
        // itself. The descriptor must be closed here by hand, because the destructor does not run
        // when a constructor throws.
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            throw EFOpenError("Cannot open file \"" + path + "\". It is not a regular file.",
                              ERROR_NOT_SUPPORTED, "It is not a regular file.");
        }
        FHandle = fd;
        return;
    }
    // Modes other than OpenRead create the file or empty an existing one. The descriptor is also
    // readable, so ReadAt works on a file just written.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        throw EFCreateError("Cannot create file \"" + path + "\". " + Reason(error),
                            ErrorFromErrno(error), Reason(error));
    }
    FHandle = fd;
}

TPositionalFile::~TPositionalFile() {
    if (FHandle >= 0) {
        ::close(FHandle);
    }
}

// Returns fewer bytes than asked only at the end of the file. With 10 bytes in the file, offset 6
// and count 8, the first pread gives 4, the next one at offset 10 gives 0, and the result is 4.
std::size_t TPositionalFile::ReadAt(std::uint64_t offset, void* data, std::size_t count) const {
    auto* bytes = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got =
            ::pread(FHandle, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            const int error = errno;
            throw EReadError("Read error on \"" + FPath + "\". " + Reason(error),
                             ErrorFromErrno(error), Reason(error));
        }
        if (got == 0) {
            break;
        }
        // A short read is normal, so the loop goes on from the first byte still lacking.
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void TPositionalFile::WriteAt(std::uint64_t offset, const void* data, std::size_t count) {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t written =
            ::pwrite(FHandle, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (written <= 0) {
            if (written < 0 && errno == EINTR) {
                continue;
            }
            // A result of 0 sets no errno, so it is reported as a full disk; retrying it could
            // loop forever.
            const int error = written < 0 ? errno : ENOSPC;
            throw EWriteError("Write error on \"" + FPath + "\". " + Reason(error),
                              ErrorFromErrno(error), Reason(error));
        }
        done += static_cast<std::size_t>(written);
    }
}

// Cuts the file or extends it with zero bytes.
void TPositionalFile::Resize(std::uint64_t size) {
    if (::ftruncate(FHandle, static_cast<off_t>(size)) != 0) {
        const int error = errno;
        throw EWriteError("Write error on \"" + FPath + "\". " + Reason(error),
                          ErrorFromErrno(error), Reason(error));
    }
}

void TPositionalFile::Flush() {
    if (::fsync(FHandle) != 0) {
        const int error = errno;
        throw EWriteError("Write error on \"" + FPath + "\". " + Reason(error),
                          ErrorFromErrno(error), Reason(error));
    }
}

void TPositionalFile::StartWriteBack(std::uint64_t offset, std::uint64_t count) {
    // The rtl:: prefix is needed: inside the class the plain name finds this member, which hides
    // the free function.
    rtl::StartWriteBack(FHandle, static_cast<std::int64_t>(offset),
                        static_cast<std::int64_t>(count));
}

void TPositionalFile::WaitWriteBack(std::uint64_t offset, std::uint64_t count) {
    rtl::WaitWriteBack(FHandle, static_cast<std::int64_t>(offset),
                       static_cast<std::int64_t>(count));
}

void TPositionalFile::WillRead(std::uint64_t offset, std::uint64_t count) const {
#ifdef RWF_NOWAIT
    // Asked only where the range's first page is not in memory: the system
    // looks up every page of the range it is asked for, which costs a pass
    // over a file in memory a sixth of its time. (A read that must not wait
    // tells, for one byte.)
    char byte;
    iovec one{&byte, 1};
    if (::preadv2(FHandle, &one, 1, static_cast<off_t>(offset), RWF_NOWAIT) >= 0) {
        return;
    }
#endif
    ::posix_fadvise(FHandle, static_cast<off_t>(offset), static_cast<off_t>(count),
                    POSIX_FADV_WILLNEED);
}

TFileStatus TPositionalFile::Status() const {
    struct stat info {};
    if (::fstat(FHandle, &info) != 0) {
        const int error = errno;
        throw EReadError("Read error on \"" + FPath + "\". " + Reason(error), ErrorFromErrno(error),
                         Reason(error));
    }
    return StatusOf(info);
}

// Replaces an existing target in one step, so other processes see either the old file or the new
// one. Both paths must be on the same file system, otherwise rename fails and this throws.
void RenameOver(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        const int error = errno;
        throw EFCreateError("Cannot create file \"" + to + "\". " + Reason(error),
                            ErrorFromErrno(error), Reason(error));
    }
}

// False covers a missing file as well as a refused removal.
bool RemoveFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

bool SameFile(const std::string& first, const std::string& second) {
    struct stat one {};
    struct stat other {};
    return ::stat(first.c_str(), &one) == 0 && ::stat(second.c_str(), &other) == 0 &&
           one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

} // namespace rtl
