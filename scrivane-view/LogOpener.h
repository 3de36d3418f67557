// Opening a log for the viewer.
#pragma once

#include "ViewSource.h"

#include <QString>

#include <memory>

namespace logview {

struct TOpenedLog {
    std::unique_ptr<TViewSource> Source; // none when the log cannot be shown
    QString Error;                       // then the line that tells the user why
};

// Opens the log at path. Reads raw logs (" Raw.bin") named as the logger
// names them, which tells their rate and range, of up to MaxHeldLogBytes:
// they are held in memory. A log that grows is read on from where it was at
// each Refresh; one cut back is read again from the cut.
TOpenedLog OpenLog(const QString& path);

inline constexpr qint64 MaxHeldLogBytes = qint64{64} << 20;

} // namespace logview
