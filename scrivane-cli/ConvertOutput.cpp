// Where convert's output goes, and what it may not be.
#include "Convert.h"

#include "CliErrors.h"
#include "RawLog.h"
#include "formats/LogFormats.h"

#include "platform/filestream.h"
#include "platform/sysutils.h"

#include <QDir>
#include <QFileInfo>

QString DefaultOutputName(const QString& input, std::uint8_t format) {
    QString name = QFileInfo(input).fileName();
    const QString rawEnding = QString::fromStdString(LogFileEnding(lfRaw));
    if (name.endsWith(rawEnding)) {
        name.chop(rawEnding.size());
    } else if (name.endsWith(QStringLiteral(".bin"))) {
        name.chop(4);
    }
    return name + QString::fromStdString(LogFileEnding(format));
}

rtl::TFileStatus PathStatus(const QString& path) {
    try {
        return rtl::FileStatus(logread::NativePath(path));
    } catch (const rtl::EStreamError&) {
        return {}; // what cannot be looked at is told when it is used
    }
}

QString ResolveOutputPath(const TConvertSettings& settings, const QString& defaultName) {
    if (settings.Output.isEmpty()) {
        return QFileInfo(settings.Input).dir().filePath(defaultName);
    }
    if (PathStatus(settings.Output).IsDirectory) {
        return QDir(settings.Output).filePath(defaultName);
    }
    return settings.Output;
}

void CheckOutputPath(const TConvertSettings& settings, const QString& output) {
    // The log itself, by any of its names, is never replaced: it would be
    // read while its conversion takes its place.
    if (rtl::SameFile(logread::NativePath(settings.Input), logread::NativePath(output))) {
        throw TCliError(ExitBadInput,
                        Quoted(output) + " is the log to convert" +
                            (output == settings.Input ? "" : " (" + Quoted(settings.Input) + ")") +
                            ": give another --output");
    }
    const rtl::TFileStatus target = PathStatus(output);
    // Renamed over a device or a FIFO, the output would replace it.
    if (target.Exists && !target.IsRegular && !target.IsDirectory) {
        throw TCliError(ExitBadInput,
                        "cannot create " + Quoted(output) + ": it is not a regular file");
    }
    if (target.Exists && !settings.Force) {
        throw TCliError(ExitBadInput,
                        Quoted(output) + " exists: give --force to replace it, or --output");
    }
}
