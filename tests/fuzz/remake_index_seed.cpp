// Remakes the index_cache target's seeds after the cache file's format
// changes: takes each seed's log and its reading settings (the meta's first
// fields, its path, format, channels, buffer size and range, which every
// version of the format kept where they are), builds the index of that log
// with this build's code and writes the seed again, its settings byte kept,
// with the cache file the index saved.
//
//     remake_index_seed tests/fuzz/seeds/index_cache/*
//
// A seed whose meta cannot be read that far is left as it is and named.
#include "logread/IndexCache.h"
#include "logread/LogIndex.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace {

using namespace logread;
using Bytes = std::vector<std::uint8_t>;

std::optional<Bytes> ReadAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

template <typename T> bool Take(const Bytes& bytes, std::uint64_t& at, T& value) {
    if (at > bytes.size() || bytes.size() - at < sizeof(T)) {
        return false;
    }
    std::memcpy(&value, bytes.data() + at, sizeof(T));
    at += sizeof(T);
    return true;
}

// The settings at the start of a cache file's meta.
std::optional<TIndexSettings> SettingsOf(const Bytes& file) {
    if (file.size() < cache::Level0Offset) {
        return std::nullopt;
    }
    const cache::TCacheHeader header = cache::TCacheHeader::FieldsOf(file.data());
    std::uint64_t at = header.MetaOffset;
    std::uint64_t pathBytes = 0;
    if (!Take(file, at, pathBytes) || pathBytes > file.size()) {
        return std::nullopt;
    }
    at += pathBytes;
    TIndexSettings settings;
    std::int32_t range = -1;
    if (!Take(file, at, settings.Format) || !Take(file, at, settings.Channels) ||
        !Take(file, at, settings.BufferSize) || !Take(file, at, range)) {
        return std::nullopt;
    }
    if (range >= 0) {
        settings.RangeCode = static_cast<std::uint32_t>(range);
    }
    return settings;
}

bool Remake(const char* seedPath, const QTemporaryDir& folder) {
    const std::optional<Bytes> seed = ReadAll(seedPath);
    if (!seed || seed->size() < 5) {
        return false;
    }
    std::uint32_t logBytes = 0;
    std::memcpy(&logBytes, seed->data() + 1, 4);
    if (logBytes > seed->size() - 5) {
        return false;
    }
    const Bytes log(seed->begin() + 5, seed->begin() + 5 + logBytes);
    const std::optional<TIndexSettings> settings =
        SettingsOf(Bytes(seed->begin() + 5 + logBytes, seed->end()));
    if (!settings) {
        return false;
    }
    const QString logPath =
        QDir(folder.path()).filePath(QStringLiteral("log 62500 Hz @ 1 Raw.bin"));
    QFile::remove(logPath);
    {
        std::ofstream out(logPath.toStdString(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(log.data()),
                  static_cast<std::streamsize>(log.size()));
    }
    TIndexOptions options;
    options.CacheFolder = QDir(folder.path()).filePath(QStringLiteral("cache"));
    options.Threads = 1;
    QString cacheFile;
    {
        TLogIndex index(logPath, *settings, options);
        index.Refresh();
        cacheFile = index.CacheFile();
    }
    const std::optional<Bytes> saved = ReadAll(cacheFile.toStdString().c_str());
    QFile::remove(cacheFile);
    if (!saved) {
        return false;
    }
    Bytes remade(seed->begin(), seed->begin() + 5 + logBytes);
    remade.insert(remade.end(), saved->begin(), saved->end());
    std::ofstream out(seedPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(remade.data()),
              static_cast<std::streamsize>(remade.size()));
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    const QTemporaryDir folder;
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        try {
            if (!Remake(argv[i], folder)) {
                std::fprintf(stderr, "%s: left as it was\n", argv[i]);
                status = 1;
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", argv[i], e.what());
            status = 1;
        }
    }
    return status;
}
