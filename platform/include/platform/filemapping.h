// A read-only view of a range of a file, for a reader that goes through it
// once, in order, without copying it into a buffer of its own.
//
// A view is for a large range (megabytes) that several pieces of work
// read: each view costs the system a mapping and its page tables.
//
// posix/: the range is mapped (the system told it is read in order). A
// file cut back while it is mapped leaves pages past its new end that the
// system cannot give (reading one raises SIGBUS): the layer's SIGBUS
// handler, installed with the first view, puts zero pages over the rest of
// a view it finds such a page in and notes it, and ValidBytes then tells
// the reader how much of the view is still the file's. A bus error
// anywhere else goes on to the handler that was there before (or ends the
// program as it would have).
//
// win32/: the range is read into memory. A mapped view on Windows keeps a
// writer from cutting the file back (SetEndOfFile fails on a file with a
// mapped view), and the logger cuts its log back when a run ends, while a
// viewer or `check` may be reading it.
//
// Where a range cannot be mapped (the file's system has no mapping, the
// address space is full) it is read into memory as on Windows.
#pragma once

#include "platform/positionalfile.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rtl {

class TFileMapping {
public:
    // Views count bytes of the file from offset (any offset; the view's
    // bytes are 4-byte aligned when the offset is a multiple of 4). The file
    // must stay open while the view lives. Raises EReadError with the
    // system's reason when the range can neither be mapped nor read.
    TFileMapping(const TPositionalFile& file, std::uint64_t offset, std::size_t count);
    ~TFileMapping();
    TFileMapping(const TFileMapping&) = delete;
    TFileMapping& operator=(const TFileMapping&) = delete;

    // count bytes; past the file's end (a view made past it, or the file
    // cut back since) they read as zeros.
    const std::uint8_t* Data() const { return FData; }
    std::size_t Size() const { return FSize; }

    // How many bytes from the view's start are the file's: Size() while the
    // file holds the whole view, else up to its end. Ask after reading the
    // bytes: a mapped view's bytes are read when they are first touched, so
    // a file cut back meanwhile shows here. Raises EReadError when a page
    // could not be read though the file still holds it (a fault of the
    // disk).
    std::size_t ValidBytes() const;

    // The reader is done with count bytes from the view's byte `from`: the
    // system may take their pages out of the view now (rather than all at
    // once when the view goes), keeping the reader's resident memory to what
    // it reads. They read as before if touched again. Safe beside reads of
    // the view's other bytes on other threads.
    void Release(std::size_t from, std::size_t count) const;

    // Whether the view is mapped (false: read into memory).
    bool Mapped() const { return FMapBase != nullptr; }
    // Whether views are mapped on this system (false: Windows, where every
    // view is read into memory).
    static bool MapsFiles();

private:
    void ReadIntoMemory();

    const TPositionalFile& FFile;
    std::uint64_t FOffset;
    const std::uint8_t* FData = nullptr;
    std::size_t FSize;
    // Read into memory: the bytes, and how many of them the file held.
    std::vector<std::uint8_t> FCopy;
    std::size_t FCopied = 0;
    // Mapped (posix/): the mapping's start and length (page-aligned), and
    // the handler's record of it.
    void* FMapBase = nullptr;
    std::size_t FMapLength = 0;
    int FSlot = -1;
};

} // namespace rtl
