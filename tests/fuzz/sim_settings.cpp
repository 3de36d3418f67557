// The simulated board's settings text, as VOXTREL_SIM gives it (also its
// @file form) and as VoxtrelSim_Configure takes it: whatever the text, the
// settings are applied or refused with a line, and no exception leaves the
// library. The program runs in a folder of its own holding a replay file
// ("r.bin", four words), a file that is no whole number of words
// ("odd.bin") and a folder ("d"), for replay= and @ to name.
//
// Input: one byte of settings, then the text. Bit 0 of the byte: the text is
// VOXTREL_SIM's as a new library reads it at its start (bit 1: from a file,
// VOXTREL_SIM=@file), else it goes to VoxtrelSim_Configure.
#include "Library.h"

#include "simboard/VoxtrelSim.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

QTemporaryDir* Folder = nullptr;

void WriteFile(const QString& name, const QByteArray& bytes) {
    QFile file(QDir(Folder->path()).filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Folder = new QTemporaryDir();
    if (!Folder->isValid() || !QDir::setCurrent(Folder->path()) ||
        !QDir(Folder->path()).mkdir(QStringLiteral("d"))) {
        std::abort();
    }
    const std::uint32_t words[] = {0x00010000u, 0x00110001u, 0x00210002u, 0x80000000u};
    WriteFile(QStringLiteral("r.bin"),
              QByteArray(reinterpret_cast<const char*>(words), sizeof words));
    WriteFile(QStringLiteral("odd.bin"), QByteArray("abc"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::uint8_t settings = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((settings & 1u) != 0) {
        // The environment holds no NUL: the text up to the first.
        std::string value = text.substr(0, text.find('\0'));
        if ((settings & 2u) != 0) {
            WriteFile(QStringLiteral("settings.txt"), QByteArray::fromStdString(text));
            value = "@settings.txt";
        }
        if (value.empty()) {
            return 0;
        }
        setenv("VOXTREL_SIM", value.c_str(), 1);
        const auto library = std::make_unique<simboard::Library>();
        unsetenv("VOXTREL_SIM");
        return 0;
    }
    char error[256];
    const std::string value = text.substr(0, text.find('\0'));
    const std::uint32_t result = VoxtrelSim_Configure(value.c_str(), error, sizeof error);
    if (result != 0 && std::strlen(error) == 0) {
        std::abort(); // refused without a line that says why
    }
    VoxtrelSim_Reset();
    return 0;
}
