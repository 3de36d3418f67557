// A file stream with the class library's open and sharing modes.
//
// On Windows the sharing modes are the system's (CreateFileW): a second
// opening that conflicts fails with a sharing violation, whatever program
// makes it. Elsewhere sharing is enforced with advisory whole-file locks (flock): a program that
// takes the same kind of lock before it opens the file (as every TFileStream
// does) is refused when the modes conflict; a program that takes no lock is
// not stopped. fmShareDenyWrite holds a shared lock, so other readers may
// share the file but no cooperating writer may; fmShareExclusive holds an
// exclusive lock.
#pragma once

#include "platform/kernel.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace rtl {

enum : std::uint16_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareCompat = 0x0000,
    fmShareExclusive = 0x0010,
    fmShareDenyWrite = 0x0020,
    fmShareDenyRead = 0x0030,
    fmShareDenyNone = 0x0040,
    fmCreate = 0xFF00, // create for reading and writing, replacing any file
    // Create a new file for writing, with one of the sharing modes above;
    // fails (EFCreateError, ERROR_FILE_EXISTS) when the name is taken. The
    // test and the creation are one step of the system's, so two programs
    // cannot both take one name.
    fmCreateNew = 0xFE00,
};

class TFileStream {
public:
    // Opens or creates the file; raises EFCreateError or EFOpenError with the
    // file name and the system's reason (and code) when it cannot.
    TFileStream(const std::string& fileName, std::uint16_t mode);
    ~TFileStream();
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    // Writes all bytes; raises EWriteError (with the system's reason, such as
    // a full disk) when they cannot all be written.
    void WriteBuffer(const void* data, std::size_t count);
    // Reads up to count bytes; returns how many were read.
    std::size_t Read(void* data, std::size_t count);
    // The position of the next read or write, from the start of the file.
    std::int64_t Position() const;
    // Cuts the file to (or extends it with zero bytes to) size bytes and
    // moves the position there; raises EWriteError when it cannot.
    void SetSize(std::int64_t size);

    const std::string& FileName() const { return FFileName; }

private:
    std::string FFileName;
#ifdef _WIN32
    HANDLE FHandle = INVALID_HANDLE_VALUE;
#else
    int FHandle = -1;
#endif
};

// A file written under a temporary name in its target's folder and given its
// name only once it is whole (Commit): nothing half-written is ever found
// under that name, and a write that fails or is given up leaves nothing
// behind. The temporary file is a new file of its own (never an existing
// file or a link that someone put in its place), hidden beside the target,
// and its name is no longer than the target's: "." and the target's name but
// for its last 15 characters, 8 random hexadecimal digits, ".part" (for a
// short name ".1a2b3c4d.part").
// The disk writes behind the writer (StartWriteBack), so Commit's wait for
// the disk is short.
class TSaveFile {
public:
    // Creates the temporary file; raises EFCreateError with fileName and the
    // system's reason when it cannot (a missing or unwritable folder).
    explicit TSaveFile(const std::string& fileName);
    // Removes the temporary file unless it was committed.
    ~TSaveFile();
    TSaveFile(const TSaveFile&) = delete;
    TSaveFile& operator=(const TSaveFile&) = delete;

    const std::string& FileName() const { return FFileName; }
    const std::string& TempName() const { return FTempName; }
    // Bytes appended so far.
    std::uint64_t Size() const { return FSize; }

    // Appends; raises EWriteError (with the system's reason, such as a full
    // disk) when the bytes cannot all be written.
    void Write(const void* data, std::size_t count);
    // Writes from offset on, over bytes already appended or past the end (a
    // gap reads as zeros); raises EWriteError.
    void WriteAt(std::uint64_t offset, const void* data, std::size_t count);
    // Reads what was written from offset on; returns how many bytes it read
    // (fewer at the end of the file).
    std::size_t ReadAt(std::uint64_t offset, void* data, std::size_t count);
    // Closes the file, for a library that writes the temporary file itself
    // by its name; no Write or WriteAt after it.
    void Close();
    // Puts the file on the disk and gives it its name, replacing a file of
    // that name only when replace is set. Raises EFCreateError
    // (ERROR_FILE_EXISTS) when such a file is there and is not to be
    // replaced, and EWriteError when the disk refuses; the temporary file is
    // then removed by the destructor. beforeRename, when given, runs once the
    // content is on the disk, just before the file takes its name: what it
    // raises leaves the file uncommitted (a user's interruption, say, seen
    // after a long wait for the disk).
    void Commit(bool replace, const std::function<void()>& beforeRename = {});

private:
    std::string FFileName;
    std::string FTempName;
    std::uint64_t FSize = 0;
    std::uint64_t FStarted = 0; // the disk was asked to write up to here
    std::uint64_t FOnDisk = 0;  // on the disk up to here
    bool FCommitted = false;
#ifdef _WIN32
    HANDLE FHandle = INVALID_HANDLE_VALUE;
#else
    int FHandle = -1;
#endif
};

// Writing behind a streaming writer, for a file written once from start to
// end (handle: the file's descriptor). StartWriteBack asks the system to
// start writing a range of the file to the disk now, and returns at once;
// WaitWriteBack returns once a range is on the disk. A writer that starts the
// write-back of each block it wrote and waits for the blocks some way behind
// keeps the disk busy from the start and its unwritten data bounded, instead
// of leaving it all to the final sync. Where the system has no such calls
// they do nothing.
void StartWriteBack(int handle, std::int64_t offset, std::int64_t count);
void WaitWriteBack(int handle, std::int64_t offset, std::int64_t count);

// For a program that writes files, called at its start: a write beyond the
// process's file-size limit (ulimit -f) then fails with an error that the
// writer reports ("File too large."), like a full disk, instead of the
// signal (SIGXFSZ) that would end the program in the middle of a write.
// Nothing to do where the system has no such signal.
void ReportFileSizeLimitAsError();

} // namespace rtl
