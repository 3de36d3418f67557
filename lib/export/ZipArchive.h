// A zip archive of stored (not compressed) entries, written in order into a
// TSaveFile, ZIP64 where sizes or places pass 4 GiB. An entry's size is
// given when it starts; its bytes follow in pieces of any size, each going
// to the file as it comes, its checksum computed on the way; then the
// entry's header is completed in place. No time stamp: every entry has the
// zip format's earliest date, so the same entries give the same bytes.
#pragma once

#include "platform/filestream.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TZipArchive {
public:
    explicit TZipArchive(rtl::TSaveFile& file);
    TZipArchive(const TZipArchive&) = delete;
    TZipArchive& operator=(const TZipArchive&) = delete;

    // Starts an entry of `size` bytes (a name of at most 65535 bytes, UTF-8).
    void Begin(const std::string& name, std::uint64_t size);
    // The entry's next bytes. More than its size raise EExportError (the
    // rows the entry was sized for changed).
    void Write(const void* data, std::size_t size);
    // Ends the entry; fewer bytes than its size raise EExportError.
    void End();
    // An entry of these bytes.
    void Add(const std::string& name, const std::string& bytes);
    // Writes the directory of the entries: the archive is whole.
    void Close();

private:
    struct TEntry {
        std::string Name;
        std::uint64_t Size = 0;
        std::uint64_t HeaderAt = 0; // where its local header starts
        std::uint32_t Crc = 0;
    };

    [[noreturn]] void RaiseChanged() const;

    rtl::TSaveFile& FFile;
    std::vector<TEntry> FEntries;
    std::uint64_t FWritten = 0; // bytes of the last entry so far
};
