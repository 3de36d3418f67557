// Readable Qt strings in test failure messages.
#pragma once

#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& lines, std::ostream* out) {
    *out << '{';
    for (qsizetype n = 0; n < lines.size(); ++n) {
        *out << (n != 0 ? ", " : "") << '"' << lines[n].toStdString() << '"';
    }
    *out << '}';
}
