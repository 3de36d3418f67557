// Saving what the viewer shows: the plot as a PNG image or an SVG drawing,
// the samples between two places as the logger's All-channel CSV or as a
// file for analysis tools (HDF5, NumPy, sigrok session: lib/export).
#pragma once

#include "PlotModel.h"

#include <QSize>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QPainter;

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
// The same for any drawing: paint fills size from (0, 0); title names the
// SVG drawing.
QString SavePicture(const QString& path, QSize size, const QString& title,
                    const std::function<void(QPainter& painter)>& paint);
// Writes bytes into a file, replacing it whole or leaving it as it was; a
// device or a pipe there (/dev/stdout, a FIFO) is written to as it is, not
// replaced. An empty string, or the line for the user.
QString WriteWholeFile(const QString& path, const QByteArray& bytes);

// Writes the samples of scans first to last (both included) of the lanes as
// the logger's All-channel CSV: its header line, then one row per scan
// numbered from 0, the volts of each lane in its channel's column (empty for
// an invalid sample and for the channels not written), CR LF after each
// line, with the process-wide decimal separator. Reads the log a part at a
// time. Returns an empty string, or the line that tells the user why it
// could not (the file is then left as it was).
QString ExportCsv(const QString& path, const TViewSource& source, const std::vector<int>& lanes,
                  TScan first, TScan last);

// The formats the samples between two places are saved in.
enum class TDataFormat { AllCsv, Hdf5, Npy, Npz, Sigrok };
struct TDataFormatEntry {
    TDataFormat Format;
    const char* Title;  // "HDF5"
    const char* Ending; // ".h5"
};
// Every one, in the order a save dialog lists them.
const std::vector<TDataFormatEntry>& DataFormats();
// The format a file name asks for by its ending (any case).
std::optional<TDataFormat> DataFormatOf(const QString& path);
// Why this build cannot write the format (its library was not at hand when
// it was built); empty when it can.
QString DataFormatUnavailable(TDataFormat format);

// The name a save dialog proposes for what is saved of a log: in the log's
// folder (the current folder for a log without a file: logPath empty),
// named after the log as the logger names its files, the ending in place of
// the log format's (" Raw.bin", " All.csv", ...; "... @ 1 Raw.bin" and
// " All.csv" give "... @ 1 All.csv"). A name that is taken (the log itself,
// an earlier save) gets the next counter after its time stamp, as the logger
// gives one ("20261216_030502-2 62500 Hz @ 1 All.csv"), or after the name.
QString ProposedFileName(const QString& logPath, const QString& title, const QString& ending);
// For the samples between the cursors in a format: " All.csv", ".h5", ...
QString ProposedExportName(const QString& logPath, const QString& title, TDataFormat format);

// Writes the samples of scans first to last (both included, either first)
// of the lanes in the format. The CSV as ExportCsv; the others as
// scrivane-cli convert writes them (the source's rows: a row per scan, one
// column per lane in channel order, the counts, the flags of what the scan
// holds), with the rate, range, channel names and the start time (the run's
// start from the log's name, plus the time of scan `first`). Returns an
// empty string, or the line that tells the user why it could not (nothing
// is then left under the name; an existing file is replaced only once the
// new one is whole).
QString ExportData(TDataFormat format, const QString& path, const TViewSource& source,
                   const std::vector<int>& lanes, TScan first, TScan last);

} // namespace logview
