// Opening a log for the viewer: what it is (its format from its content;
// rate, range and format from its name as the logger names it, such as
// "20261216_030502 62500 Hz @ 1 Raw.bin"), what the user gives or corrects
// where the name does not tell, and its envelope index.
#pragma once

#include "IndexSource.h"

#include "formats/LogFormats.h"
#include "logread/LogIndex.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

namespace logview {

// What describes a run beyond its log's words. Each is none where it is
// not known.
struct TRunDescription {
    std::optional<std::uint8_t> Format; // lfRaw, lfAllCSV, lfSingleCSV, lfClearAll
    std::optional<double> Rate;         // scans per second, per channel
    std::optional<std::uint32_t> RangeCode;
    std::optional<std::uint32_t> BufferSize; // the run's DMA buffer size in bytes
};

// A log looked at before it is opened.
struct TLogLook {
    QString Error;         // not a log that can be shown: the line for the user
    std::uint8_t Format{}; // from its content
    TRunDescription Name;  // what its name tells
};
TLogLook LookAtLog(const QString& path);

// The description to open a log with: what was given, else what the name
// tells; the format always the content's.
TRunDescription Describe(const TLogLook& look, const TRunDescription& given);
// The parts a log cannot be shown without ("rate", "range"), none when
// complete.
QStringList Missing(const TRunDescription& description);

struct TOpenOptions {
    // Build the index at once on the caller's thread (else the caller
    // hands it to a follower: TIndexSource::Follow).
    bool Build = true;
    logread::TIndexOptions Index;
};

struct TOpenedLog {
    std::unique_ptr<TIndexSource> Source; // none when the log cannot be shown
    QString Error;                        // then the line that tells the user why
    QStringList Missing;                  // what it needs given ("rate", "range"), if that is why
};

// Opens the log with the description given (missing parts from its name).
TOpenedLog OpenLog(const QString& path, const TRunDescription& given = {},
                   const TOpenOptions& options = {});

// The values as typed (on the command line, in the settings dialog): the
// range and buffer size through the log library's parser
// (logread/SettingsText.h), which raises logread::TSettingError, a
// std::invalid_argument with the line for the user; the rate likewise, and
// within the rates a log is shown at; the format here, likewise. The names
// are those of scrivane-cli's options.
double ParseRate(const QString& text); // --rate: Hz, MinRate to MaxRate
// The rates a log is shown at: from a scan every 1000 s to a scan every
// nanosecond (the board's fastest is 10 MHz). Within them every time label
// fits its place on the time axis with 12 decimals at most, at any zoom.
inline constexpr double MinRate = 1e-3;
inline constexpr double MaxRate = 1e9;
bool RateShown(double rate);
std::uint8_t ParseLogFormat(const QString& text); // --format: raw, all, single, clearall
QString LogFormatName(std::uint8_t format);       // "raw", "all", ...
QString LogFormatTitle(std::uint8_t format);      // "Raw", "All-channel CSV", ...
QString RangeTitle(std::uint32_t rangeCode);      // "1  ±5V"
inline constexpr std::uint8_t LogFormats[] = {lfRaw, lfAllCSV, lfSingleCSV, lfClearAll};

} // namespace logview
