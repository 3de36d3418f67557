// Drawing the spectra of a selection into any QPainter (a window, a PNG
// image, an SVG file): level in dB against frequency, one curve per lane in
// the lane's colour, each lane's peak marked, a legend beside the plot with
// every lane's peak frequency and level, a linear or logarithmic frequency
// axis.
//
// A curve is drawn as the highest level of the bins in each pixel column
// (so that no peak is lost however many bins a column holds), the columns
// joined by lines; where bins are further apart than a pixel, the bins
// themselves are joined.
#pragma once

#include "analysis/Spectrum.h"

#include <QRect>
#include <QSize>
#include <QString>

#include <vector>

class QPainter;

namespace logview {

struct TSpectrumCurve {
    int Channel = 0; // the logger's number: its name and colour
    const analysis::TSpectrum* Spectrum = nullptr;
};

struct TSpectrumPicture {
    std::vector<TSpectrumCurve> Curves;
    bool LogFrequency = false;
    QString Unit = QStringLiteral("dBV"); // of the levels
    QString Title;                        // the line above the plot
    QString Message;                      // drawn in the plot when there is no curve
};

// Where things are in a drawn spectrum, and which frequencies and levels
// its edges show.
struct TSpectrumFrame {
    QRect Title;
    QRect Plot;   // the curves
    QRect Legend; // beside it: a line per curve
    double LowHz = 0, HighHz = 1;
    double LowDb = -120, HighDb = 0;
    bool LogFrequency = false;
    double XOf(double hz) const;
    double FrequencyAt(double x) const;
    double YOf(double db) const;
    double LevelAt(double y) const;
};

class TSpectrumRenderer {
public:
    // The frequencies and levels shown: 0 Hz (log: the first bin) to half
    // the rate; levels from a little above the highest peak down to below
    // the floor of nearly every bin, 40 to 200 dB.
    static TSpectrumFrame Layout(QSize size, const TSpectrumPicture& picture);
    // Draws the picture filling size (from 0, 0); returns its geometry.
    static TSpectrumFrame Paint(QPainter& painter, QSize size, const TSpectrumPicture& picture);
};

} // namespace logview
