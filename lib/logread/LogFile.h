// A log opened for reading at given positions, by several threads at once.
// The file may go on growing (a run being logged) or be cut back while it is
// open: every read sees it as it is then.
#pragma once

#include "logread/LogRead.h"

#include "platform/filemapping.h"
#include "platform/positionalfile.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace logread {

// A path as the platform layer takes it: the system's file name bytes (on
// Windows UTF-8, which the layer turns into the system's UTF-16). Back with
// QStringOfNative. Neither loses a byte: a name that is not UTF-8 keeps its
// bytes in the text (platform/filenames.h).
std::string NativePath(const QString& path);
QString QStringOfNative(const std::string& path);

class TLogFile {
public:
    // Opens the log. Raises TLogError (BadInput), with the path in the
    // message: "cannot read 'x': no such file", "... it is a folder",
    // "... it is not a regular file (a FIFO, a device or a socket)", the
    // system's reason when it cannot be opened, and "'x' is empty: it holds
    // no sample word". A FIFO is refused at once, never waited on.
    explicit TLogFile(const QString& path);

    const QString& Path() const { return FPath; }
    // The size when the file was opened.
    std::uint64_t OpenedSize() const { return FOpenedSize; }
    // Size, modification time and type now. Raises TLogError (Failure).
    rtl::TFileStatus Status() const;

    // Reads up to count bytes at offset, fewer at the end of the file.
    // Raises TLogError (Failure): "reading 'x' failed: <reason>".
    std::size_t ReadAt(std::uint64_t offset, void* data, std::size_t count) const;
    // Reads up to count whole words of a raw log from word `first` (byte
    // 4 first) as numbers; fewer at the end of the file. Raises as ReadAt.
    std::size_t ReadWords(std::uint64_t first, std::uint32_t* words, std::size_t count) const;
    // A view of count bytes from offset whose words are those of the file
    // as numbers (the system maps files and its words are little-endian,
    // as the file's), for a reader that would otherwise copy them into
    // buffers of its own; none elsewhere (the reader reads them). Raises as
    // ReadAt.
    std::unique_ptr<rtl::TFileMapping> MapWords(std::uint64_t offset, std::size_t count) const;
    // Whether MapWords gives views here.
    static bool MapsWords();
    // Bytes from offset that will be read soon, through a view: the system
    // may start reading them from the disk now (rtl::TPositionalFile::WillRead).
    void WillRead(std::uint64_t offset, std::uint64_t count) const {
        FFile->WillRead(offset, count);
    }
    // How many of a view's bytes are still the file's (a log cut back under
    // it reads as zeros from its new end): rtl::TFileMapping::ValidBytes.
    // Raises as ReadAt.
    std::size_t ValidBytes(const rtl::TFileMapping& view) const;

private:
    QString FPath;
    std::unique_ptr<rtl::TPositionalFile> FFile;
    std::uint64_t FOpenedSize = 0;
};

} // namespace logread
