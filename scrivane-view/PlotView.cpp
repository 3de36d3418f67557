#include "PlotView.h"

#include "Units.h"

#include "platform/forms.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

namespace logview {

namespace {

constexpr double WheelStep = 1.25;  // zoom per notch of the wheel
constexpr double LanePanStep = 0.1; // of a lane's span per notch with Shift
constexpr double KeyZoom = 2.0;     // zoom per + or -
constexpr double KeyPan = 0.125;    // of the view per arrow key
constexpr int ClickSlack = 3;       // pixels a click may move and stay a click
constexpr int CursorGrip = 4;       // pixels from a cursor's line that grip it

} // namespace

TPlotView::TPlotView(TPlotModel& model, QWidget* parent) : QWidget(parent), FModel(model) {
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(320, 200);
    FRenderer.SetCacheOverview(true);
    FScrollBar = new QScrollBar(Qt::Vertical, this);
    FScrollBar->setFocusPolicy(Qt::NoFocus);
    FScrollBar->hide();
    QObject::connect(FScrollBar, &QScrollBar::valueChanged, this, [this](int) {
        Application::Guarded([this] {
            if (FScrollBar->value() != FFrame.LaneScroll) {
                LayOut();
                update();
            }
        });
    });
    LayOut();
}

void TPlotView::LayOut() {
    FFrame = TPlotRenderer::Layout(size(), FModel, FScrollBar->value());
    const bool scrolls = FFrame.Scrolls();
    if (scrolls) {
        const QSignalBlocker quiet(FScrollBar);
        FScrollBar->setRange(0, FFrame.LanesHeight - FFrame.Plot.height());
        FScrollBar->setPageStep(FFrame.Plot.height());
        FScrollBar->setSingleStep(FFrame.LanesHeight / static_cast<int>(FFrame.Lanes.size()));
        FScrollBar->setValue(FFrame.LaneScroll);
        // In the margin right of the lanes, along their rows.
        const int left = FFrame.Plot.right() + 2;
        FScrollBar->setGeometry(left, FFrame.Plot.top(), width() - left - 1, FFrame.Plot.height());
    } else if (FScrollBar->value() != 0) {
        const QSignalBlocker quiet(FScrollBar);
        FScrollBar->setValue(0);
    }
    FScrollBar->setVisible(scrolls);
}

void TPlotView::Redraw() {
    LayOut();
    update();
}

void TPlotView::ScrollLanes(int rows) {
    FScrollBar->setValue(FScrollBar->value() + rows);
}

void TPlotView::TellPointer() {
    if (!OnPointer || !FPointer) {
        return;
    }
    QString text = PointerText(*FPointer);
    if (text != FPointerText) {
        FPointerText = std::move(text);
        OnPointer(FPointerText);
    }
}

void TPlotView::Changed() {
    update();
    if (OnChanged) {
        OnChanged();
    }
}

void TPlotView::paintEvent(QPaintEvent* /*event*/) {
    Application::Guarded([this] {
        QPainter painter(this);
        FFrame = FRenderer.Paint(painter, size(), FModel, FScrollBar->value());
        if (FDrag == TDrag::Box && FMoved) {
            const int left = std::min(FPress.x(), FLast.x());
            const int right = std::max(FPress.x(), FLast.x());
            const QRect box(left, FFrame.Plot.top(), right - left + 1, FFrame.Plot.height());
            painter.fillRect(box, QColor(0, 90, 200, 50));
            painter.setPen(QColor(0, 90, 200));
            painter.drawRect(box.adjusted(0, 0, -1, -1));
        }
        painter.end();
        // What is under the pointer changes with every view drawn (a zoom
        // by keys, a lane fitted anew), not only when the pointer moves.
        TellPointer();
    });
}

void TPlotView::resizeEvent(QResizeEvent* event) {
    Application::Guarded([this] { LayOut(); });
    QWidget::resizeEvent(event);
}

QString TPlotView::PointerText(QPoint point) const {
    if (!FModel.HasLog() || point.x() < FFrame.Plot.left() || point.x() > FFrame.Plot.right()) {
        return {};
    }
    const TLaneFrame* lane = FFrame.LaneAt(point);
    // A null lane is no reason to give up: over the marks or the axis the readout still shows the
    // time, without a value.
    if (lane == nullptr && !FFrame.Marks.contains(point) && !FFrame.Axis.contains(point)) {
        return {};
    }
    const double scan = FModel.ScanAt(PlotX(point.x()));
    // Seconds per pixel decide the decimals. At 50 scans per pixel and 100000 scans per second the
    // step is 0.0005 s, which gives 4 decimals.
    const double step = FModel.ScansPerPixel() / FModel.Rate();
    QString text =
        QStringLiteral("t = %1 s").arg(FixedText(FModel.TimeOf(scan), StepDecimals(step)));
    if (lane != nullptr) {
        const double value = lane->ValueAt(point.y());
        // The value's decimals follow from the counts or volts one pixel row stands for; the lower
        // bound of 1 avoids dividing by a zero height.
        const double valueStep = (lane->High - lane->Low) / std::max(lane->Box.height(), 1);
        text += QStringLiteral("   %1 = %2 %3")
                    .arg(ChannelName(FModel.Source()->ChannelNumber(lane->Lane)),
                         FixedText(value, StepDecimals(valueStep)), FModel.Unit());
    }
    return text;
}

void TPlotView::wheelEvent(QWheelEvent* event) {
    Application::Guarded([&] {
        // Some systems turn the wheel with Shift into a sideways one.
        const QPoint delta = event->angleDelta();
        const double notches = (delta.y() != 0 ? delta.y() : delta.x()) / 120.0;
        if (notches == 0 || !FModel.HasLog()) {
            return;
        }
        const QPoint at = event->position().toPoint();
        const Qt::KeyboardModifiers keys = event->modifiers();
        const TLaneFrame* lane = FFrame.LaneAt(at);
        if ((keys & (Qt::ControlModifier | Qt::ShiftModifier)) != 0) {
            if (lane == nullptr) {
                return;
            }
            if ((keys & Qt::ControlModifier) != 0) {
                FModel.ZoomLane(lane->Lane, lane->Range(), lane->ValueAt(at.y()),
                                std::pow(WheelStep, notches));
            } else {
                FModel.PanLane(lane->Lane, lane->Range(), notches * LanePanStep);
            }
            Changed();
        } else if (at.x() < FFrame.Plot.left() && at.y() >= FFrame.Plot.top() &&
                   at.y() <= FFrame.Plot.bottom()) {
            // Over the names and scales: the lanes scroll, a lane a notch.
            ScrollLanes(-static_cast<int>(std::lround(notches * FScrollBar->singleStep())));
        } else {
            FModel.ZoomAt(PlotX(at.x()), std::pow(WheelStep, notches));
            Changed();
        }
    });
    event->accept();
}

void TPlotView::CentreOnOverview(double x) {
    const double inner = std::max(FFrame.Overview.width() - 2, 1);
    const double scans = std::max(static_cast<double>(FModel.Scans()), TPlotModel::MinSpan);
    // Maps the pixel inside the one-pixel border to a share of the log. With an overview 602 wide
    // starting at 10, x = 311 gives 300 / 600, the middle scan of the log.
    FModel.GoToTime(FModel.TimeOf((x - FFrame.Overview.left() - 1) / inner * scans));
}

void TPlotView::mousePressEvent(QMouseEvent* event) {
    Application::Guarded([&] {
        FPress = FLast = event->position().toPoint();
        // The gesture is reset before the log is checked, and by a press of any button, so nothing
        // of an earlier drag survives into this one.
        FMoved = false;
        FDrag = TDrag::None;
        if (!FModel.HasLog()) {
            return;
        }
        if (event->button() == Qt::LeftButton && FFrame.Overview.contains(FPress)) {
            FDrag = TDrag::Overview;
            CentreOnOverview(FPress.x());
            Changed();
        } else if (event->button() == Qt::LeftButton) {
            FDrag = TDrag::Pan;
            // Panning is the default until a cursor line lies within the grip. B is tested last,
            // so it wins where both lines are in reach.
            for (const TCursor which : {TCursor::A, TCursor::B}) {
                const auto scan = FModel.Cursor(which);
                if (scan && std::fabs(FModel.XOf(static_cast<double>(*scan)) - PlotX(FPress.x())) <=
                                CursorGrip) {
                    FDrag = which == TCursor::A ? TDrag::CursorA : TDrag::CursorB;
                }
            }
        } else if (event->button() == Qt::RightButton) {
            FDrag = TDrag::Box;
        }
    });
}

void TPlotView::mouseMoveEvent(QMouseEvent* event) {
    Application::Guarded([&] {
        const QPoint point = event->position().toPoint();
        FPointer = point;
        TellPointer();
        if (FDrag == TDrag::None) {
            return;
        }
        FMoved = FMoved || (point - FPress).manhattanLength() > ClickSlack;
        const QPoint last = FLast;
        FLast = point;
        if (!FMoved) {
            return;
        }
        switch (FDrag) {
        case TDrag::Pan:
            FModel.PanPixels(point.x() - last.x());
            break;
        case TDrag::CursorA:
            FModel.SetCursorAt(TCursor::A, PlotX(point.x()));
            break;
        case TDrag::CursorB:
            FModel.SetCursorAt(TCursor::B, PlotX(point.x()));
            break;
        case TDrag::Overview:
            CentreOnOverview(point.x());
            break;
        case TDrag::Box:
        case TDrag::None:
            break;
        }
        Changed();
    });
}

void TPlotView::mouseReleaseEvent(QMouseEvent* event) {
    Application::Guarded([&] {
        const QPoint point = event->position().toPoint();
        // Taken and cleared first, so that no return below leaves a drag running after the button
        // is up.
        const TDrag drag = FDrag;
        FDrag = TDrag::None;
        if (!FModel.HasLog()) {
            return;
        }
        const bool inPlot = point.x() >= FFrame.Plot.left() && point.x() <= FFrame.Plot.right() &&
                            point.y() >= FFrame.Plot.top() && point.y() <= FFrame.Axis.bottom();
        if (drag == TDrag::Box && FMoved) {
            FModel.ZoomTo(FModel.ScanAt(PlotX(FPress.x())), FModel.ScanAt(PlotX(point.x())));
        } else if (!FMoved && inPlot && (drag == TDrag::Pan || drag == TDrag::Box)) {
            // A still left button shows up here as Pan, a still right one as Box. A click that
            // gripped a cursor line is neither, so that cursor stays where it is.
            FModel.SetCursorAt(drag == TDrag::Pan ? TCursor::A : TCursor::B, PlotX(point.x()));
        } else if (drag == TDrag::None) {
            return;
        }
        Changed();
    });
}

void TPlotView::keyPressEvent(QKeyEvent* event) {
    bool handled = true;
    Application::Guarded([&] {
        if (!FModel.HasLog()) {
            handled = false;
            return;
        }
        const bool page = (event->modifiers() & Qt::ShiftModifier) != 0;
        switch (event->key()) {
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            FModel.Zoom(KeyZoom);
            break;
        case Qt::Key_Minus:
            FModel.Zoom(1 / KeyZoom);
            break;
        case Qt::Key_Left:
            FModel.PanFraction(page ? -1 : -KeyPan);
            break;
        case Qt::Key_Right:
            FModel.PanFraction(page ? 1 : KeyPan);
            break;
        case Qt::Key_Home:
            FModel.GoToStart();
            break;
        case Qt::Key_End:
            FModel.GoToEnd();
            break;
        case Qt::Key_F:
            FModel.ShowAll();
            break;
        case Qt::Key_PageUp:
            ScrollLanes(-FScrollBar->pageStep());
            return;
        case Qt::Key_PageDown:
            ScrollLanes(FScrollBar->pageStep());
            return;
        default:
            handled = false;
            return;
        }
        Changed();
    });
    if (!handled) {
        QWidget::keyPressEvent(event);
    }
}

void TPlotView::leaveEvent(QEvent* event) {
    FPointer.reset();
    FPointerText.clear();
    if (OnPointer) {
        OnPointer(QString());
    }
    QWidget::leaveEvent(event);
}

void TPlotView::enterEvent(QEnterEvent* event) {
    FPointer = event->position().toPoint();
    QWidget::enterEvent(event);
}

} // namespace logview
