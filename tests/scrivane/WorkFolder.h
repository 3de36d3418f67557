// Runs a test inside a fresh temporary folder, the logger's current folder.
#pragma once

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

private:
    QString FOld;
    QTemporaryDir FDir;
};
