#include "export/ZipArchive.h"

#include "export/Writers.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace {

constexpr std::uint32_t LocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t CentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t Zip64EndSignature = 0x06064b50;
constexpr std::uint32_t Zip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t EndSignature = 0x06054b50;
// Versions needed to read an entry: 2.0, 4.5 for ZIP64.
constexpr std::uint16_t Version = 20;
constexpr std::uint16_t Zip64Version = 45;
// Names are UTF-8 (general purpose flag bit 11).
constexpr std::uint16_t Utf8Names = 1u << 11;
// The earliest date the format has, 1980-01-01 00:00:00, for every entry.
constexpr std::uint16_t DosTime = 0;
constexpr std::uint16_t DosDate = (1u << 5) | 1u;
// A 32-bit field whose value is in the entry's ZIP64 extra field.
constexpr std::uint32_t InZip64 = 0xFFFFFFFFu;
constexpr std::uint16_t Zip64ExtraTag = 0x0001;
// Where a local header's checksum is.
constexpr std::uint64_t CrcAt = 14;

void Put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFFu);
    out += static_cast<char>(value >> 8 & 0xFFu);
}
void Put32(std::string& out, std::uint32_t value) {
    Put16(out, value & 0xFFFFu);
    Put16(out, value >> 16);
}
void Put64(std::string& out, std::uint64_t value) {
    Put32(out, static_cast<std::uint32_t>(value));
    Put32(out, static_cast<std::uint32_t>(value >> 32));
}

// A value of a 32-bit field, or the mark that it is in the ZIP64 field.
std::uint32_t Field32(std::uint64_t value) {
    return value >= InZip64 ? InZip64 : static_cast<std::uint32_t>(value);
}

} // namespace

TZipArchive::TZipArchive(rtl::TSaveFile& file) : FFile(file) {}

void TZipArchive::RaiseChanged() const {
    // An entry's size was taken from the rows before they were written.
    RaiseExportFailure(FFile.FileName(), "the log changed while it was read");
}

void TZipArchive::Begin(const std::string& name, std::uint64_t size) {
    const bool zip64 = size >= InZip64;
    std::string header;
    Put32(header, LocalHeaderSignature);
    Put16(header, zip64 ? Zip64Version : Version);
    Put16(header, Utf8Names);
    Put16(header, 0); // stored
    Put16(header, DosTime);
    Put16(header, DosDate);
    Put32(header, 0); // the checksum, once the bytes are written
    Put32(header, Field32(size));
    Put32(header, Field32(size));
    Put16(header, static_cast<std::uint32_t>(name.size()));
    Put16(header, zip64 ? 20 : 0);
    header += name;
    if (zip64) {
        Put16(header, Zip64ExtraTag);
        Put16(header, 16);
        Put64(header, size);
        Put64(header, size);
    }
    FEntries.push_back({name, size, FFile.Size(), 0});
    FFile.Write(header.data(), header.size());
    FWritten = 0;
}

void TZipArchive::Write(const void* data, std::size_t size) {
    TEntry& entry = FEntries.back();
    if (size > entry.Size - FWritten) {
        RaiseChanged();
    }
    // zlib's checksum takes at most a 32-bit length at once.
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t done = 0; done < size;) {
        const auto piece =
            static_cast<uInt>(std::min<std::size_t>(size - done, std::numeric_limits<uInt>::max()));
        entry.Crc = static_cast<std::uint32_t>(crc32(entry.Crc, bytes + done, piece));
        done += piece;
    }
    FFile.Write(data, size);
    FWritten += size;
}

void TZipArchive::End() {
    const TEntry& entry = FEntries.back();
    if (FWritten != entry.Size) {
        RaiseChanged();
    }
    std::string crc;
    Put32(crc, entry.Crc);
    FFile.WriteAt(entry.HeaderAt + CrcAt, crc.data(), crc.size());
}

void TZipArchive::Add(const std::string& name, const std::string& bytes) {
    Begin(name, bytes.size());
    Write(bytes.data(), bytes.size());
    End();
}

void TZipArchive::Close() {
    const std::uint64_t directoryAt = FFile.Size();
    std::string directory;
    for (const TEntry& entry : FEntries) {
        // The ZIP64 field holds, in this order, what its 32-bit field cannot.
        std::string extra;
        if (entry.Size >= InZip64) {
            Put64(extra, entry.Size);
            Put64(extra, entry.Size);
        }
        if (entry.HeaderAt >= InZip64) {
            Put64(extra, entry.HeaderAt);
        }
        const bool zip64 = !extra.empty();
        Put32(directory, CentralHeaderSignature);
        Put16(directory, Zip64Version); // made by
        Put16(directory, zip64 ? Zip64Version : Version);
        Put16(directory, Utf8Names);
        Put16(directory, 0); // stored
        Put16(directory, DosTime);
        Put16(directory, DosDate);
        Put32(directory, entry.Crc);
        Put32(directory, Field32(entry.Size));
        Put32(directory, Field32(entry.Size));
        Put16(directory, static_cast<std::uint32_t>(entry.Name.size()));
        Put16(directory, zip64 ? static_cast<std::uint32_t>(4 + extra.size()) : 0);
        Put16(directory, 0); // comment
        Put16(directory, 0); // disk
        Put16(directory, 0); // internal attributes
        Put32(directory, 0); // external attributes
        Put32(directory, Field32(entry.HeaderAt));
        directory += entry.Name;
        if (zip64) {
            Put16(directory, Zip64ExtraTag);
            Put16(directory, static_cast<std::uint32_t>(extra.size()));
            directory += extra;
        }
    }
    const std::uint64_t count = FEntries.size();
    const std::uint64_t directorySize = directory.size();
    const bool zip64 = count >= 0xFFFFu || directoryAt >= InZip64 || directorySize >= InZip64;
    if (zip64) {
        const std::uint64_t endAt = directoryAt + directory.size();
        Put32(directory, Zip64EndSignature);
        Put64(directory, 44); // the record's size after this field
        Put16(directory, Zip64Version);
        Put16(directory, Zip64Version);
        Put32(directory, 0); // this disk
        Put32(directory, 0); // the directory's disk
        Put64(directory, count);
        Put64(directory, count);
        Put64(directory, directorySize);
        Put64(directory, directoryAt);
        Put32(directory, Zip64LocatorSignature);
        Put32(directory, 0);
        Put64(directory, endAt);
        Put32(directory, 1); // disks
    }
    Put32(directory, EndSignature);
    Put16(directory, 0);
    Put16(directory, 0);
    Put16(directory, zip64 ? 0xFFFFu : static_cast<std::uint32_t>(count));
    Put16(directory, zip64 ? 0xFFFFu : static_cast<std::uint32_t>(count));
    Put32(directory, Field32(directorySize));
    Put32(directory, Field32(directoryAt));
    Put16(directory, 0); // comment
    FFile.Write(directory.data(), directory.size());
}
