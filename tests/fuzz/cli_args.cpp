// scrivane-cli's command line: any arguments are read and checked as the
// program reads them, and each command gets only settings it can work with;
// nothing runs (no board, no file). Whatever the arguments, the program
// ends with one of its statuses.
//
// Input: the arguments after the program's name, each ending in a NUL.
#include "CommandLine.h"

#include "formats/LogFormats.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void CheckRange(const std::optional<std::uint32_t>& rangeCode) {
    Require(!rangeCode || *rangeCode < 8);
}

void CheckBufferSize(std::uint32_t bytes) {
    Require(bytes % 8 == 0 && bytes >= MinDMADataSize && bytes <= MaxDMADataSize);
}

void CheckChannels(const std::optional<std::uint32_t>& channels) {
    Require(!channels || (*channels % 2 == 0 && *channels >= 2 && *channels <= 16));
}

TCommandActions ReadingOnly() {
    TCommandActions actions;
    actions.ListBoards = [] { return int{ExitDone}; };
    actions.Record = [](const TRecordOptions&) { return ExitDone; };
    actions.Convert = [](const TConvertSettings& settings, const TProgressCallback&) {
        CheckRange(settings.RangeCode);
        if (settings.BufferSize) {
            CheckBufferSize(*settings.BufferSize);
        }
        CheckChannels(settings.Channels);
        Require(!settings.Rate || *settings.Rate > 0);
        Require(settings.Export || IsTextFormat(settings.Format));
        return TConvertResult{};
    };
    actions.Check = [](const TCheckSettings& settings, const TProgressCallback&) {
        CheckBufferSize(settings.BufferSize);
        CheckRange(settings.RangeCode);
        CheckChannels(settings.Channels);
        return TCheckReport{};
    };
    return actions;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const TCommandActions actions = ReadingOnly();
    QStringList arguments{QStringLiteral("scrivane-cli")};
    std::size_t start = 0;
    for (std::size_t at = 0; at < size; ++at) {
        if (data[at] == 0) {
            arguments << QString::fromUtf8(reinterpret_cast<const char*>(data + start),
                                           static_cast<qsizetype>(at - start));
            start = at + 1;
        }
    }
    const int status = RunCommandLine(arguments, actions);
    Require(status >= ExitDone && status <= ExitLogFault);
    return 0;
}
