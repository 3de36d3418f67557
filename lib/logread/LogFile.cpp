#include "logread/LogFile.h"

#include "formats/LogFormats.h"
#include "platform/filenames.h"

#include <bit>

namespace logread {

namespace {

// The system's reason as the messages of a bad input show it: without the
// sentence's full stop ("Permission denied").
std::string ShortReason(const rtl::EStreamError& error) {
    std::string reason = error.Reason().empty() ? error.what() : error.Reason();
    if (!reason.empty() && reason.back() == '.') {
        reason.pop_back();
    }
    return reason;
}

} // namespace

std::string NativePath(const QString& path) {
#ifdef _WIN32
    return path.toUtf8().toStdString();
#else
    return rtl::FileNameBytes(path.toStdU16String()); // a name's bytes, whatever they are
#endif
}

QString QStringOfNative(const std::string& path) {
#ifdef _WIN32
    return QString::fromUtf8(path.c_str());
#else
    return QString::fromStdU16String(rtl::FileNameText(path));
#endif
}

TLogFile::TLogFile(const QString& path) : FPath(path) {
    const std::string native = NativePath(path);
    rtl::TFileStatus status;
    try {
        status = rtl::FileStatus(native);
    } catch (const rtl::EStreamError& error) {
        throw TLogError(TLogError::BadInput,
                        "cannot read " + Quoted(path) + ": " + ShortReason(error));
    }
    if (!status.Exists) {
        throw TLogError(TLogError::BadInput, "cannot read " + Quoted(path) + ": no such file");
    }
    if (status.IsDirectory) {
        throw TLogError(TLogError::BadInput, "cannot read " + Quoted(path) + ": it is a folder");
    }
    const std::string notRegular =
        "cannot read " + Quoted(path) + ": it is not a regular file (a FIFO, a device or a socket)";
    if (!status.IsRegular) {
        throw TLogError(TLogError::BadInput, notRegular);
    }
    try {
        FFile = std::make_unique<rtl::TPositionalFile>(native, rtl::TPositionalFile::OpenRead);
        status = FFile->Status();
    } catch (const rtl::EStreamError& error) {
        // Changed between the look and the opening: judged as it is now.
        if (error.Code() == ERROR_NOT_SUPPORTED) {
            throw TLogError(TLogError::BadInput, notRegular);
        }
        throw TLogError(TLogError::BadInput,
                        "cannot read " + Quoted(path) + ": " + ShortReason(error));
    }
    FOpenedSize = status.Size;
    if (FOpenedSize == 0) {
        throw TLogError(TLogError::BadInput, Quoted(path) + " is empty: it holds no sample word");
    }
}

rtl::TFileStatus TLogFile::Status() const {
    try {
        return FFile->Status();
    } catch (const rtl::EStreamError& error) {
        throw TLogError(TLogError::Failure,
                        "reading " + Quoted(FPath) + " failed: " + ShortReason(error));
    }
}

std::size_t TLogFile::ReadAt(std::uint64_t offset, void* data, std::size_t count) const {
    try {
        return FFile->ReadAt(offset, data, count);
    } catch (const rtl::EStreamError& error) {
        throw TLogError(TLogError::Failure,
                        "reading " + Quoted(FPath) + " failed: " + ShortReason(error));
    }
}

std::size_t TLogFile::ReadWords(std::uint64_t first, std::uint32_t* words,
                                std::size_t count) const {
    const std::size_t got = ReadAt(first * 4, words, count * 4) / 4;
    WordsFromLittleEndian(words, got);
    return got;
}

bool TLogFile::MapsWords() {
    return std::endian::native == std::endian::little && rtl::TFileMapping::MapsFiles();
}

std::unique_ptr<rtl::TFileMapping> TLogFile::MapWords(std::uint64_t offset,
                                                      std::size_t count) const {
    if (!MapsWords()) {
        return nullptr;
    }
    try {
        return std::make_unique<rtl::TFileMapping>(*FFile, offset, count);
    } catch (const rtl::EStreamError& error) {
        throw TLogError(TLogError::Failure,
                        "reading " + Quoted(FPath) + " failed: " + ShortReason(error));
    }
}

std::size_t TLogFile::ValidBytes(const rtl::TFileMapping& view) const {
    try {
        return view.ValidBytes();
    } catch (const rtl::EStreamError& error) {
        throw TLogError(TLogError::Failure,
                        "reading " + Quoted(FPath) + " failed: " + ShortReason(error));
    }
}

} // namespace logread
