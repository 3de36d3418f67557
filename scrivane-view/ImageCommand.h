// scrivane-view --image, --measure, --spectrum: a log drawn into a PNG or
// SVG file, the measurements of a selection of it as a report, its spectrum
// drawn, without a window, for reports and scripts.
//
//   scrivane-view [--image out.png] [--measure report.txt|.csv|-] [--spectrum out.png]
//                 [--window NAME] [--log-frequency] [--from S] [--to S] [--channels LIST]
//                 [--size WxH] [--full-scale] [--rate HZ] [--range CODE]
//                 [--buffer-size BYTES] LOG
#pragma once

#include "LogOpener.h"

#include "analysis/Spectrum.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QSize>
#include <QString>

#include <optional>
#include <vector>

inline const QSize DefaultImageSize{1600, 900};

struct TImageSettings {
    QString Output;   // the image of the log; empty: none
    QString Measure;  // the measurements' report (.csv: CSV, "-": standard output); empty: none
    QString Spectrum; // the spectrum's image; empty: none
    analysis::TWindow Window = analysis::TWindow::Hann;
    bool LogFrequency = false; // the spectrum's frequency axis
    QString Log;
    std::optional<double> From; // seconds from the run's start
    std::optional<double> To;
    std::optional<std::vector<int>> Channels; // the logger's channel numbers
    // The image's size; none: DefaultImageSize, higher where its lanes need
    // more rows for their scales (the labels' font decides).
    std::optional<QSize> Size;
    bool FullScale = false;       // lanes at the range's full scale, not fitted to the signal
    logview::TRunDescription Run; // what the log's name does not tell, or tells wrong
    logview::TOpenOptions Open;
};

// Writes what the settings ask for: the log's image, the measurements of
// the part from From to To (both included; default the whole log) of the
// channels drawn, the spectrum's image. An empty string, or the line that
// tells why it could not.
QString DrawLogImage(const TImageSettings& settings);

// Parsing the options' values; each raises std::invalid_argument with the
// line for the user.
double ParseSeconds(const QString& option, const QString& text);
std::vector<int> ParseChannelList(const QString& text); // "0,1,8-11"
QSize ParseImageSize(const QString& text);              // "1920x1080"
analysis::TWindow ParseWindow(const QString& text);     // "hann"

// The options on the program's command line.
struct TImageOptions {
    explicit TImageOptions(QCommandLineParser& parser);
    QCommandLineOption Image;
    QCommandLineOption From;
    QCommandLineOption To;
    QCommandLineOption Channels;
    QCommandLineOption Size;
    QCommandLineOption FullScale;
    QCommandLineOption Measure;
    QCommandLineOption Spectrum;
    QCommandLineOption Window;
    QCommandLineOption LogFrequency;
    // What describes the log where its name does not (for the window too).
    QCommandLineOption Rate;
    QCommandLineOption Range;
    QCommandLineOption BufferSize;
    QCommandLineOption Format;
    // The values of those given; raises std::invalid_argument.
    logview::TRunDescription RunDescription(const QCommandLineParser& parser) const;
    // Whether the command line asks for a file without a window (an image,
    // a report, a spectrum), before any application object exists.
    static bool Requested(int argc, char** argv);
};

// Runs the command without a window (on the offscreen platform unless one is
// named): status 0 when the image is written, else 1 with one line on
// standard error.
int RunImageCommand(QCommandLineParser& parser, const TImageOptions& options, int argc,
                    char** argv);

// "scrivane-view: <message>" on standard error.
void ReportCommandLineError(const QString& message);
