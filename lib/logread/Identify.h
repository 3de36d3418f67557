// A log looked at on the disk before it is read: its format from its
// content, what its name tells, its channels and gains from its first
// words, and whether it is a log at all.
#pragma once

#include "logread/LogRead.h"

#include <cstdint>

namespace logread {

// A log as found on the disk, before it is read.
struct TLogIdentity {
    TLogName Name;
    // From the content: a text log's header line, else raw; where the name
    // says otherwise the content wins and NameDisagrees is set.
    std::uint8_t Format = lfRaw;
    bool NameDisagrees = false;
    // From the first words (0 when the log holds none yet: a text log with
    // only its header).
    std::uint32_t Channels = 0;
    std::uint64_t Bytes = 0;
    // The first words: the channel count (as Channels) and the gains.
    TRunStart Start;
};
// Looks at a log: its name, its header line (text logs) and first words.
// Raises TLogError (BadInput) for a missing, unreadable, empty or non-regular
// file, a folder, and a file that is not a log (a text file without a
// logger's header line, or a raw file whose first words are no sample words
// in a channel sequence).
TLogIdentity IdentifyLog(const QString& path);

class TLogFile;
// What the first words of a log of the format tell (its channel count when
// channels is 0): a raw log's first 64 KiB, a text log's first lines read
// back (rangeCode: the all-channel CSV's). Raises TLogError (Failure) when
// the read fails.
TRunStart ReadRunStart(const TLogFile& file, std::uint8_t format, std::uint32_t rangeCode,
                       std::uint32_t channels = 0);

} // namespace logread
