/*
 * Picks the folder for log files and makes it the process's current one, so that bare file names
 * land there.
 */
#include "LogFolder.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <filesystem>
#include <system_error>

QString DocumentsLogFolder(const QString& documents, const QString& home) {
    if (documents.isEmpty()) {
        return home;
    }
    // A missing /home/u/Documents falls back to /home/u, but a missing /data/docs is returned
    // unchanged, for EnterLogFolder to create.
    const bool qtDefault = QDir::cleanPath(documents) == QDir(home).filePath("Documents");
    if (qtDefault && !QDir(documents).exists()) {
        return home;
    }
    return documents;
}

QString DocumentsLogFolder() {
    return DocumentsLogFolder(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                              QDir::homePath());
}

std::string EnterLogFolder(const QString& folder) {
    const std::filesystem::path path(QFile::encodeName(folder).toStdString());
    std::error_code error;
    std::filesystem::create_directories(path, error);
    // Both calls report through error, so a failed creation skips current_path, which would
    // overwrite the reason.
    if (!error) {
        std::filesystem::current_path(path, error);
    }
    if (error) {
        return "The log folder \"" + path.string() + "\" cannot be used: " + error.message() + ".";
    }
    return {};
}
