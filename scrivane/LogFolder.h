// The folder the logger writes its log files into. Started from a shell it
// logs into the current folder; started from the desktop menu
// (--log-to-documents) into the user's documents folder, since a launcher
// starts programs in whatever folder it happens to be in.
#pragma once

#include <QString>

#include <string>

// The documents folder that the user's desktop names (XDG_DOCUMENTS_DIR), else
// the home folder. documents is Qt's documents location, home the home
// folder: when the user names no documents folder Qt reports home/Documents,
// which is taken only if it exists.
QString DocumentsLogFolder(const QString& documents, const QString& home);
// The same for the user running the program.
QString DocumentsLogFolder();

// Makes folder the current folder, creating it and its parents when missing.
// Returns an empty string, or the line that tells the user why it cannot.
std::string EnterLogFolder(const QString& folder);
