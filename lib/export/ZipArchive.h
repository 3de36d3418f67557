// A zip archive written with libzip into a TSaveFile, its entries stored
// (not compressed), ZIP64 where sizes or places pass 4 GiB. libzip writes
// the whole archive at Close and takes each entry's bytes then, in the order
// the entries were added: an entry's bytes come from a function that is
// called at that time, so a large entry is made while it is written.
#pragma once

#include "platform/filestream.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TZipArchive {
public:
    // Gives the next bytes of an entry into data (at most max); the entry's
    // size in all was given when it was added.
    using TFill = std::function<std::size_t(unsigned char* data, std::size_t max)>;

    explicit TZipArchive(rtl::TSaveFile& file);
    ~TZipArchive();
    TZipArchive(const TZipArchive&) = delete;
    TZipArchive& operator=(const TZipArchive&) = delete;

    // An entry of `size` bytes: open is called when libzip starts it, then
    // fill until the size is reached.
    void Add(const std::string& name, std::uint64_t size, std::function<void()> open, TFill fill);
    // An entry of these bytes.
    void Add(const std::string& name, std::string bytes);
    // Writes the archive into the file. What an entry's function raised is
    // raised again; a failure of libzip or of the file raises EExportError.
    void Close();

    // For libzip's callbacks.
    struct TEntry;
    struct TOutput;

private:
    rtl::TSaveFile& FFile;
    std::unique_ptr<TOutput> FOutput;
    void* FArchive = nullptr; // zip_t
    std::vector<std::unique_ptr<TEntry>> FEntries;
    std::exception_ptr FFailure; // the first an entry's function raised
};
