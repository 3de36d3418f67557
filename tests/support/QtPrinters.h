// Readable Qt strings in test failure messages.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <ostream>

// Gives GoogleTest a PrintTo overload for each of several Qt types, which it finds by argument
// type when it prints a value in a failure message. Text is quoted so that empty strings and outer
// spaces show, and geometry prints its size as width x height.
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

inline void PrintTo(const QSize& size, std::ostream* out) {
    *out << size.width() << 'x' << size.height();
}

inline void PrintTo(const QPoint& point, std::ostream* out) {
    *out << '(' << point.x() << ", " << point.y() << ')';
}

inline void PrintTo(const QRect& rect, std::ostream* out) {
    *out << rect.width() << 'x' << rect.height() << " at (" << rect.x() << ", " << rect.y() << ')';
}
