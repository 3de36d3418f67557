// Saving what the viewer shows: the plot as a PNG image or an SVG drawing,
// the samples between two places as the logger's All-channel CSV.
#pragma once

#include "PlotModel.h"

#include <QSize>
#include <QString>

#include <vector>

namespace logview {

enum class TImageFormat { Png, Svg };

// The format a file name asks for by its ending (.png, .svg, any case);
// none for any other.
std::optional<TImageFormat> ImageFormatOf(const QString& path);
// Whether this build writes SVG.
bool SvgAvailable();

// Draws the model's view at the size into the file, replacing it whole or
// leaving it as it was. Returns an empty string, or the line that tells the
// user why it could not.
QString SaveImage(const QString& path, QSize size, TPlotModel& model);

// Writes the samples of scans first to last (both included) of the lanes as
// the logger's All-channel CSV: its header line, then one row per scan
// numbered from 0, the volts of each lane in its channel's column (empty for
// an invalid sample and for the channels not written), CR LF after each
// line, with the process-wide decimal separator. Reads the log a part at a
// time. Returns an empty string, or the line that tells the user why it
// could not (the file is then left as it was).
QString ExportCsv(const QString& path, const TViewSource& source, const std::vector<int>& lanes,
                  TScan first, TScan last);

} // namespace logview
