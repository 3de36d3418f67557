// Runs a test inside a fresh temporary folder, the logger's current folder.
#pragma once

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>

#include <fstream>
#include <string>

class WorkFolder {
public:
    WorkFolder() : FOld(QDir::currentPath()) { QDir::setCurrent(FDir.path()); }
    ~WorkFolder() { QDir::setCurrent(FOld); }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    QStringList Files() const { return QDir(FDir.path()).entryList(QDir::Files, QDir::Name); }
    std::string Path() const { return FDir.path().toStdString(); }

    static std::string Read(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void Write(const std::string& name, const std::string& content) {
        std::ofstream out(name, std::ios::binary);
        out << content;
    }
    // The names a run that starts within the next few seconds would take
    // first: the time stamp of each second, then the name's rest.
    static QStringList NamesOfTheNextSeconds(const QString& rest, int seconds) {
        QStringList names;
        const QDateTime now = QDateTime::currentDateTime();
        for (int k = 0; k <= seconds; ++k) {
            names << now.addSecs(k).toString(QStringLiteral("yyyyMMdd_HHmmss")) + " " + rest;
        }
        return names;
    }

private:
    QString FOld;
    QTemporaryDir FDir;
};
