// Writing an export: the file under its temporary name, the format's
// writer, the name taken once the file is whole.
#include "export/Export.h"

#include "export/Writers.h"

#include <cmath>
#include <memory>
#include <string>

namespace {

// The system's reason in a file stream error ("Cannot create file "x".
// Access is denied." -> "Access is denied.").
std::string ReasonOf(const rtl::EStreamError& error) {
    const std::string text = error.what();
    const std::size_t end = text.find("\". ");
    return end == std::string::npos ? text : text.substr(end + 3);
}

} // namespace

void ExportScans(TExportFormat format, const std::string& path, const TExportMetadata& metadata,
                 const TExportOptions& options, TScanSource& source) {
    if (const auto reason = ExportUnavailable(format)) {
        throw EExportError(
            "cannot write " + std::string(ExportFileEnding(format)) + " files: " + *reason, true);
    }
    if (metadata.Channels.empty() || metadata.Channels.size() > 16 ||
        metadata.ChannelNames.size() != metadata.Channels.size()) {
        throw EExportError("the log's channels are not known", true);
    }
    if (!(metadata.RateHz > 0) || !std::isfinite(metadata.RateHz)) {
        throw EExportError("the log's rate is not known", true);
    }
    try {
        std::unique_ptr<rtl::TSaveFile> file;
        try {
            file = std::make_unique<rtl::TSaveFile>(path);
        } catch (const rtl::EFCreateError& error) {
            throw EExportError("cannot create '" + path + "': " + ReasonOf(error), true);
        }
        switch (format) {
#ifdef DAQ_EXPORT_HDF5
        case TExportFormat::Hdf5:
            WriteHdf5(*file, metadata, options, source);
            break;
#endif
        case TExportFormat::Npy:
            WriteNpy(*file, metadata, options, source);
            break;
#ifdef DAQ_EXPORT_ZIP
        case TExportFormat::Npz:
            WriteNpz(*file, metadata, options, source);
            break;
        case TExportFormat::Sigrok:
            WriteSigrok(*file, metadata, options, source);
            break;
#endif
        default:
            break;
        }
        try {
            file->Commit(options.Replace, options.BeforeCommit);
        } catch (const rtl::EFCreateError&) {
            throw EExportError("'" + path + "' exists: it was not replaced", true);
        }
    } catch (const rtl::EWriteError& error) {
        RaiseExportFailure(path, ReasonOf(error));
    }
}
