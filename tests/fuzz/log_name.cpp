// Log names: whatever a file is called, reading its name gives only what a
// name can say.
#include "logread/LogRead.h"

#include <QString>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString path =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const logread::TLogName name = logread::ParseLogName(path);
    if (name.Rate && !(std::isfinite(*name.Rate) && *name.Rate > 0)) {
        std::abort();
    }
    if (name.RangeCode.has_value() != name.Differential.has_value() ||
        (name.RangeCode && *name.RangeCode >= logread::RangeCodeCount)) {
        std::abort();
    }
    if (name.Format && !IsTextFormat(*name.Format) && *name.Format != lfRaw) {
        std::abort();
    }
    if (name.Started && !name.Started->isValid()) {
        std::abort();
    }
    return 0;
}
