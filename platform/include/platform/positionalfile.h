// Files read and written at given positions: several threads may read one
// handle at once, and a file that another program appends to or cuts back
// is read as it is at the moment of each read (a short read past its end,
// never a fault).
#pragma once

#include "platform/sysutils.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace rtl {

class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// What a path names, without opening it (a FIFO is never waited on).
struct TFileStatus {
    bool Exists = false;
    bool IsDirectory = false;
    bool IsRegular = false; // a regular file (or a link to one)
    std::uint64_t Size = 0;
    std::int64_t ModifiedNs = 0; // last modification, nanoseconds since 1970 (UTC)
    // Whether the process's (effective) user owns it, and whether its group
    // or others may write it: what a program asks before it trusts a file
    // it keeps for itself. POSIX only; on Windows, where ownership and
    // rights are access lists this layer does not read, an existing file is
    // taken as the user's own and not writable by others.
    bool OwnedByUser = false;
    bool OthersMayWrite = false;
};
// Raises EFOpenError with the system's reason when the path cannot be looked
// at for any reason but its absence.
TFileStatus FileStatus(const std::string& path);

class TPositionalFile {
public:
    enum TMode {
        // An existing file, for reading; other programs may go on writing,
        // renaming or removing it. Only a regular file is opened: anything
        // else (a folder, a FIFO, a device) is refused at once, without
        // waiting for a writer.
        OpenRead,
        // A new file for reading and writing, replacing any file of the name.
        CreateReadWrite,
    };
    // Raises EFOpenError (OpenRead) or EFCreateError with the path and the
    // system's reason (for a file that is not regular, ERROR_NOT_SUPPORTED).
    TPositionalFile(const std::string& path, TMode mode);
    ~TPositionalFile();
    TPositionalFile(const TPositionalFile&) = delete;
    TPositionalFile& operator=(const TPositionalFile&) = delete;

    // Reads up to count bytes at offset; fewer only at the end of the file.
    // Safe to call from several threads at once. Raises EReadError.
    std::size_t ReadAt(std::uint64_t offset, void* data, std::size_t count) const;
    // Writes all count bytes at offset. Raises EWriteError with the system's
    // reason (a full disk: "No space left on device.").
    void WriteAt(std::uint64_t offset, const void* data, std::size_t count);
    // Cuts the file to (or extends it with zero bytes to) size bytes.
    void Resize(std::uint64_t size);
    // Returns once the file's content is on the disk. Raises EWriteError.
    void Flush();
    // The bytes from offset will be read soon: the system may start reading
    // them from the disk now, beside the reader's work. A hint: it never
    // waits for them and never fails (nothing where the system takes none).
    void WillRead(std::uint64_t offset, std::uint64_t count) const;
    // Writing behind a streaming writer (see filestream.h): start writing a
    // range to the disk now, or wait until a range is there. Where the
    // system has no such calls they do nothing.
    void StartWriteBack(std::uint64_t offset, std::uint64_t count);
    void WaitWriteBack(std::uint64_t offset, std::uint64_t count);
    // The open file's size, type and modification time now.
    TFileStatus Status() const;

    const std::string& Path() const { return FPath; }

private:
    friend class TFileMapping; // maps the open file (filemapping.h)

    std::string FPath;
#ifdef _WIN32
    HANDLE FHandle = INVALID_HANDLE_VALUE;
#else
    int FHandle = -1;
#endif
};

// Renames a file over another one, which it replaces in one step (readers
// see the old file or the new one, never a part). Raises EFCreateError.
// (Not "ReplaceFile": Windows' headers make that name a macro, ReplaceFileW
// where UNICODE is defined, as in Qt's programs, and ReplaceFileA elsewhere.)
void RenameOver(const std::string& from, const std::string& to);
// Removes a file; false when it could not (a missing file included).
bool RemoveFile(const std::string& path);
// Whether two paths name one file, however they name it (links followed,
// hard links, relative paths, other spellings): the same device and file
// number. False when either is missing or cannot be looked at.
bool SameFile(const std::string& first, const std::string& second);

} // namespace rtl
