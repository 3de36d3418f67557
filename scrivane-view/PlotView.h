// The plot on a window: draws the model with TPlotRenderer and turns the
// mouse and keys into the model's moves.
//
//   wheel                  zoom around the pointer
//   Ctrl+wheel on a lane   that lane's vertical zoom around the pointer
//   Shift+wheel on a lane  that lane's values up or down
//   wheel on the margin    scroll the lanes (where they do not all fit)
//   left drag              pan; on a cursor's line: move that cursor
//   left click             cursor A;  right click: cursor B
//   right drag             zoom box
//   click in the overview  put that place in the middle
//   + - arrows Home End F  zoom, pan (Shift: a whole view), start, end, whole log
//   Page Up, Page Down     scroll the lanes by a page
#pragma once

#include "PlotRenderer.h"

#include <QWidget>

#include <functional>
#include <optional>

class QScrollBar;

namespace logview {

class TPlotView : public QWidget {
public:
    explicit TPlotView(TPlotModel& model, QWidget* parent = nullptr);

    // Called after every change of the view or the cursors.
    std::function<void()> OnChanged;
    // Called with the time and value under the pointer ("" off the lanes).
    std::function<void(const QString&)> OnPointer;

    const TPlotFrame& Frame() const { return FFrame; }
    // Lays the plot out anew (the log or its channels changed) and draws it
    // at the next paint.
    void Redraw();
    // The lanes' scroll bar, shown while they do not all fit.
    QScrollBar* LaneScrollBar() const { return FScrollBar; }
    // The readout of a point of the widget: "t = 1.234567 s   Ch0 = 1.23456 V".
    QString PointerText(QPoint point) const;

    QSize sizeHint() const override { return {900, 560}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;

private:
    enum class TDrag { None, Pan, Box, CursorA, CursorB, Overview };
    double PlotX(double x) const { return x - FFrame.Plot.left(); }
    void Changed();
    void CentreOnOverview(double x);
    // The frame laid out anew, the scroll bar fitted to it.
    void LayOut();
    void ScrollLanes(int rows);
    // Tells the readout of what is under the pointer, if it is on the plot.
    void TellPointer();

    TPlotModel& FModel;
    TPlotRenderer FRenderer;
    TPlotFrame FFrame;
    TDrag FDrag = TDrag::None;
    QPoint FPress;
    QPoint FLast;
    bool FMoved = false;
    QScrollBar* FScrollBar;
    std::optional<QPoint> FPointer; // where the pointer is while on the plot
    QString FPointerText;           // what was told of it
};

} // namespace logview
