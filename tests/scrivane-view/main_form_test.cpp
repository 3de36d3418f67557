// The viewer's window driven as a user drives it: a log shown, the wheel,
// keys, drags and clicks on the plot, a lane's own zoom, sixteen lanes that
// scroll, the cursors' readout, channels hidden, a log followed as it grows
// and when it goes away, what it saves, a log dropped on the window.
#include "ActiveWindow.h"
#include "MainUnit.h"
#include "PlotView.h"
#include "RawLogs.h"
#include "SpectrumWindow.h"
#include "ViewLogs.h"

#include "QtPrinters.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace logview;
using namespace viewtest;

class ViewerWindow : public testing::Test {
protected:
    void SetUp() override {
        // Put in place before the form exists, so that errors land in Messages instead of a box
        // that would hold the test up. The call hands back the former presenter, kept for
        // TearDown.
        Previous = Application::SetExceptionPresenter(
            [this](const std::string& message) { Messages.push_back(message); });
        Form = std::make_unique<TMainForm>();
        Form->resize(1200, 800);
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        // 4 channels, 100 s at 1 kHz: a square wave with a period of 1 s.
        auto log = MakeLog(4, 100'000, Square(1'000, -8'000, 8'000));
        // Taken before the move, as the form owns the log from ShowSource on. The pointer is good
        // only while the form keeps this log.
        Log = log.get();
        Form->ShowSource(std::move(log));
        Plot().repaint();
    }
    void TearDown() override {
        // The form goes first, while its messages still have a place to go. The presenter must
        // then be put back, since the lambda holds this fixture's address.
        Form.reset();
        Application::SetExceptionPresenter(Previous);
    }

    TPlotView& Plot() { return *Form->PlotView; }
    // A point of the plot at pixel column x of the lanes, in the first lane.
    QPoint PlotPoint(double x) {
        const TPlotFrame& frame = Plot().Frame();
        return {frame.Plot.left() + static_cast<int>(x), frame.Lanes.at(0).Box.center().y()};
    }
    void Mouse(QEvent::Type type, Qt::MouseButton button, QPoint at) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
        QMouseEvent event(type, at, Plot().mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(&Plot(), &event);
    }
    void Drag(Qt::MouseButton button, QPoint from, QPoint to) {
        Mouse(QEvent::MouseButtonPress, button, from);
        Mouse(QEvent::MouseMove, button, (from + to) / 2);
        Mouse(QEvent::MouseMove, button, to);
        Mouse(QEvent::MouseButtonRelease, button, to);
    }
    void Wheel(QPoint at, int notches, Qt::KeyboardModifiers keys = Qt::NoModifier) {
        QWheelEvent event(at, Plot().mapToGlobal(at), QPoint(), QPoint(0, 120 * notches),
                          Qt::NoButton, keys, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&Plot(), &event);
    }

    Application::ExceptionPresenter Previous;
    std::vector<std::string> Messages;
    std::unique_ptr<TMainForm> Form;
    TMemorySource* Log = nullptr;
    QTemporaryDir Folder;
};

TEST_F(ViewerWindow, ShowsTheLogWhole) {
    EXPECT_EQ(Form->windowTitle(), "test log - Log Viewer");
    const TPlotModel& model = Form->Model;
    EXPECT_EQ(model.ViewStart(), 0);
    EXPECT_EQ(model.ViewSpan(), 100'000);
    EXPECT_EQ(Plot().Frame().Lanes.size(), 4u);
    EXPECT_EQ(model.Width(), Plot().Frame().Plot.width());
    ASSERT_EQ(Form->ChannelItems.size(), 4u);
    EXPECT_EQ(Form->ChannelItems[1]->text(), "Ch8");
    EXPECT_TRUE(Form->LogLine->text().startsWith("test log   1000 Hz, ±5 V, 4 channels, 100.000 s"))
        << Form->LogLine->text().toStdString();
    EXPECT_TRUE(Form->FollowTime->isActive());
}

TEST_F(ViewerWindow, WheelKeysAndDragsMoveTheView) {
    TPlotModel& model = Form->Model;
    const QPoint at = PlotPoint(300);
    const double under = model.ScanAt(300);
    Wheel(at, 3);
    EXPECT_NEAR(model.ViewSpan(), 100'000 / (1.25 * 1.25 * 1.25), 1e-6);
    EXPECT_NEAR(model.ScanAt(300), under, 1e-6) << "the place under the pointer stays";
    EXPECT_FALSE(model.Following());

    QTest::keyClick(&Plot(), Qt::Key_Plus);
    const double span = model.ViewSpan();
    const double start = model.ViewStart();
    QTest::keyClick(&Plot(), Qt::Key_Right);
    EXPECT_NEAR(model.ViewStart(), start + span / 8, 1e-6);
    QTest::keyClick(&Plot(), Qt::Key_Minus);
    EXPECT_NEAR(model.ViewSpan(), 2 * span, 1e-6);
    QTest::keyClick(&Plot(), Qt::Key_Home);
    EXPECT_EQ(model.ViewStart(), 0);

    // Drag to the left: later scans come in.
    const double perPixel = model.ScansPerPixel();
    Drag(Qt::LeftButton, PlotPoint(600), PlotPoint(400));
    EXPECT_NEAR(model.ViewStart(), 200 * perPixel, 1e-6);

    // A box drawn with the right button: the view becomes what it covered.
    const double left = model.ScanAt(100);
    const double right = model.ScanAt(350);
    Drag(Qt::RightButton, PlotPoint(100), PlotPoint(350));
    EXPECT_NEAR(model.ViewStart(), left, 1e-6);
    EXPECT_NEAR(model.ViewEnd(), right, 1e-6);
    EXPECT_FALSE(model.Cursor(TCursor::B)) << "a drag places no cursor";

    QTest::keyClick(&Plot(), Qt::Key_F);
    EXPECT_EQ(model.ViewSpan(), 100'000);
    QTest::keyClick(&Plot(), Qt::Key_End);
    EXPECT_TRUE(model.Following());

    // The menu's keys: pause, a mark (there is none), the lanes' scale; they
    // are the window's shortcuts, which work in its active window only.
    MakeActiveWindow(Form.get());
    QTest::keyClick(&Plot(), Qt::Key_Space);
    EXPECT_FALSE(model.Following());
    QTest::keyClick(&Plot(), Qt::Key_N);
    EXPECT_EQ(Form->StatusBar->currentMessage(), "No mark after this place.");
    QTest::keyClick(&Plot(), Qt::Key_A);
    EXPECT_FALSE(model.AutoScale());
}

TEST_F(ViewerWindow, ThePointersReadoutFollowsEveryZoom) {
    const QPoint at = PlotPoint(300);
    Mouse(QEvent::MouseMove, Qt::NoButton, at);
    const QString before = Form->PointerLine->text();
    ASSERT_TRUE(before.startsWith("t = ")) << before.toStdString();
    // A zoom by keys moves another time under the pointer that stays still.
    QTest::keyClick(&Plot(), Qt::Key_Plus);
    Plot().repaint();
    EXPECT_NE(Form->PointerLine->text(), before);
    EXPECT_EQ(Form->PointerLine->text(), Plot().PointerText(at));
    // And a lane's values moved under it.
    const QString zoomed = Form->PointerLine->text();
    Wheel(at, 3, Qt::ShiftModifier);
    Plot().repaint();
    EXPECT_EQ(Form->PointerLine->text(), Plot().PointerText(at));
    EXPECT_NE(Form->PointerLine->text(), zoomed);
}

TEST_F(ViewerWindow, ALanesOwnZoomByTheWheelAndItsReset) {
    TPlotModel& model = Form->Model;
    model.SetAutoScale(false);
    Plot().repaint();
    const TLaneFrame lane = Plot().Frame().Lanes.at(1);
    const QPoint at(lane.Box.center().x(), static_cast<int>(std::lround(lane.YOf(2.5))));
    const double value = lane.ValueAt(at.y());
    // Ctrl+wheel: that lane only, around the value under the pointer; the
    // time axis stays.
    Wheel(at, 2, Qt::ControlModifier);
    ASSERT_TRUE(model.LaneRange(1));
    EXPECT_NEAR(model.LaneRange(1)->Span(), 10 / (1.25 * 1.25), 1e-9);
    EXPECT_NEAR(model.LaneRange(1)->High - value, (lane.High - value) / (1.25 * 1.25), 1e-9);
    EXPECT_EQ(model.ViewSpan(), 100'000);
    EXPECT_FALSE(model.LaneRange(0));
    // Shift+wheel: its values up by a tenth of its span a notch.
    const TValueRange zoomed = *model.LaneRange(1);
    Wheel(at, 1, Qt::ShiftModifier);
    EXPECT_NEAR(model.LaneRange(1)->Low, zoomed.Low + zoomed.Span() / 10, 1e-9);
    Plot().repaint();
    EXPECT_EQ(Plot().Frame().Lanes.at(1).Range(), *model.LaneRange(1));
    EXPECT_TRUE(Form->ResetLaneZoomItem->isEnabled());

    // Reset: key 0 (the menu item's shortcut, in the active window).
    MakeActiveWindow(Form.get());
    QTest::keyClick(&Plot(), Qt::Key_0);
    EXPECT_FALSE(model.AnyLaneZoomed());
    EXPECT_FALSE(Form->ResetLaneZoomItem->isEnabled());
    Plot().repaint();
    EXPECT_EQ(Plot().Frame().Lanes.at(1).High, 5);
}

TEST_F(ViewerWindow, SixteenLanesScrollAndSoDoesTheirReadout) {
    Form->ShowSource(MakeLog(16, 10'000, Noise(2)));
    Plot().repaint();
    const TPlotFrame& frame = Plot().Frame();
    ASSERT_TRUE(frame.Scrolls()) << "16 lanes of their least height in " << frame.Plot.height();
    EXPECT_TRUE(Plot().LaneScrollBar()->isVisible());
    EXPECT_EQ(frame.LaneHeight, TPlotRenderer::MinLaneHeight());
    for (const TLaneFrame& lane : frame.Lanes) {
        if (lane.Box.intersects(frame.Plot)) { // drawn
            EXPECT_GE(lane.Labels.size(), 3u) << lane.Name.Text.toStdString();
        }
    }
    // Page Down, the wheel over the names: the lanes scroll.
    QTest::keyClick(&Plot(), Qt::Key_PageDown);
    Plot().repaint();
    const int paged = Plot().LaneScrollBar()->value();
    EXPECT_EQ(paged, std::min(frame.Plot.height(), frame.LanesHeight - frame.Plot.height()));
    EXPECT_EQ(Plot().Frame().LaneScroll, paged);
    Wheel(QPoint(10, frame.Plot.top() + 10), 1);
    EXPECT_EQ(Plot().LaneScrollBar()->value(), paged - frame.LanesHeight / 16);

    // Every lane's row of the readout can be brought into view.
    Form->Model.SetCursor(TCursor::A, 100);
    Form->Model.SetCursor(TCursor::B, 5'000);
    Form->PlotViewChange();
    QTableWidget& table = *Form->CursorTable;
    ASSERT_EQ(table.rowCount(), 16);
    for (int row = 0; row < 16; ++row) {
        table.scrollToItem(table.item(row, 0));
        EXPECT_TRUE(table.viewport()->rect().contains(table.visualItemRect(table.item(row, 0))))
            << "row " << row;
    }

    // A saved image has every lane, those scrolled out of view too.
    const QString png = Folder.filePath("sixteen.png");
    ASSERT_EQ(Form->SaveImageTo(png), "");
    EXPECT_EQ(QImage(png).size(),
              QSize(Plot().width(), TPlotRenderer::HeightForLanes(Plot().size(), 16)));
    EXPECT_GT(QImage(png).height(), Plot().height());
}

TEST_F(ViewerWindow, CursorsByClickAndTheirReadout) {
    TPlotModel& model = Form->Model;
    model.ZoomTo(0, 2'000); // two periods over the width
    Plot().repaint();
    QTest::mouseClick(&Plot(), Qt::LeftButton, Qt::NoModifier, PlotPoint(100));
    QTest::mouseClick(&Plot(), Qt::RightButton, Qt::NoModifier, PlotPoint(700));
    const auto a = model.Cursor(TCursor::A);
    const auto b = model.Cursor(TCursor::B);
    ASSERT_TRUE(a && b);
    EXPECT_NEAR(static_cast<double>(*a), model.ScanAt(100), 1);
    EXPECT_NEAR(static_cast<double>(*b), model.ScanAt(700), 1);

    EXPECT_TRUE(Form->CursorLine->text().contains("Δt: "))
        << Form->CursorLine->text().toStdString();
    EXPECT_TRUE(Form->CursorLine->text().contains(" Hz"));
    ASSERT_EQ(Form->CursorTable->rowCount(), 4);
    EXPECT_EQ(Form->CursorTable->item(0, 0)->text(), "Ch0");
    // Channel 0 between the cursors: both levels, +-8000 counts at 5 V.
    EXPECT_EQ(Form->CursorTable->item(0, 3)->text(), "-1.22070");
    // 8000 / 32768 * 5 V = 1.22070 V. The cursors are 600 columns apart in a plot no wider than
    // the 1200 pixel window, so about 1,000 scans or more, a whole period, lie between them and
    // both levels occur.
    EXPECT_EQ(Form->CursorTable->item(0, 4)->text(), "1.22070");
    EXPECT_EQ(Form->CursorTable->item(0, 5)->text(), "2.44141");
    // The RMS of a wave that knows just the levels +8000 and -8000 is that height, wherever the
    // cursors fall; a mean would depend on their places.
    EXPECT_EQ(Form->CursorTable->item(0, 7)->text(), "1.22070");

    // Cursor A dragged by its line.
    const int x = static_cast<int>(std::lround(model.XOf(static_cast<double>(*a))));
    Drag(Qt::LeftButton, PlotPoint(x), PlotPoint(x + 200));
    EXPECT_NEAR(static_cast<double>(*model.Cursor(TCursor::A)), model.ScanAt(x + 200), 1);
    EXPECT_EQ(model.ViewStart(), 0) << "moving a cursor does not pan";

    // The pointer's readout.
    const QString text = Plot().PointerText(PlotPoint(500));
    EXPECT_TRUE(text.startsWith("t = ")) << text.toStdString();
    EXPECT_TRUE(text.contains("   Ch0 = ")) << text.toStdString();
    EXPECT_TRUE(text.endsWith(" V")) << text.toStdString();

    // A channel hidden: no lane and no readout line.
    Form->ChannelItems[0]->trigger();
    EXPECT_FALSE(model.LaneVisible(0));
    EXPECT_EQ(Form->CursorTable->rowCount(), 3);
    EXPECT_EQ(Plot().Frame().Lanes.size(), 3u);
}

TEST_F(ViewerWindow, MeasuresTheSelectionOnAWorkerAndShowsItsSpectrum) {
    TPlotModel& model = Form->Model;
    model.SetCursor(TCursor::A, 59'999);
    model.SetCursor(TCursor::B, 10'000);
    Form->PlotViewChange();
    EXPECT_FALSE(Form->Measurer.Request()) << "nothing is measured that is not shown";
    Form->ReadoutTabs->setCurrentWidget(Form->TimingTable);
    ASSERT_TRUE(Form->Measurer.Request());
    EXPECT_EQ(Form->Measurer.Request()->First, 10'000);
    EXPECT_EQ(Form->Measurer.Request()->End, 60'000) << "both cursors' scans";
    ASSERT_TRUE(QTest::qWaitFor([&] { return Form->Measurer.Result() != nullptr; }, 10'000));
    EXPECT_EQ(Form->MeasureLine->text(), "");
    ASSERT_EQ(Form->TimingTable->rowCount(), 4);
    // A square wave of 1 s, half of it high, each edge within one sample:
    // 0.8 of a sample from 10 % to 90 %.
    const auto cell = [&](int row, int column) {
        return Form->TimingTable->item(row, column)->text().toStdString();
    };
    EXPECT_EQ(cell(1, 0), "Ch8");
    EXPECT_EQ(cell(1, 1), "1 Hz");
    EXPECT_EQ(cell(1, 2), "1 s");
    EXPECT_EQ(cell(1, 3), "50 %");
    EXPECT_EQ(cell(1, 4), "800 µs");
    EXPECT_EQ(cell(1, 5), "800 µs");
    EXPECT_TRUE(QString::fromStdString(cell(1, 7)).endsWith(" dBV"));
    const auto& lanes = Form->Measurer.Result()->Lanes;
    ASSERT_EQ(lanes.size(), 4u);
    ASSERT_TRUE(lanes[1].Values.Spectrum);
    EXPECT_NEAR(lanes[1].Values.Spectrum->PeakHz, 1, lanes[1].Values.Spectrum->BinHz);

    // The spectrum window: a curve per lane; another window function is
    // measured anew.
    Form->SpectrumItem->trigger();
    TSpectrumWindow& spectrum = *Form->SpectrumWindow;
    ASSERT_TRUE(spectrum.isVisible());
    EXPECT_EQ(spectrum.View->Picture().Curves.size(), 4u);
    EXPECT_TRUE(spectrum.InfoLine->text().startsWith("50000 scans from 10 s to 59.999 s; "
                                                     "spectrum: hann window"))
        << spectrum.InfoLine->text().toStdString();
    spectrum.WindowBox->setCurrentIndex(3);
    ASSERT_TRUE(Form->Measurer.Request());
    EXPECT_EQ(Form->Measurer.Request()->Window, analysis::TWindow::FlatTop);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Form->Measurer.Result() != nullptr; }, 10'000));
    EXPECT_TRUE(spectrum.InfoLine->text().contains("flat-top window"))
        << spectrum.InfoLine->text().toStdString();

    // Measured while the spectrum is shown, whichever tab is.
    Form->ReadoutTabs->setCurrentWidget(Form->CursorTable);
    model.SetCursor(TCursor::B, 20'000);
    Form->PlotViewChange();
    ASSERT_TRUE(Form->Measurer.Request());
    EXPECT_EQ(Form->Measurer.Request()->First, 20'000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Form->Measurer.Result() != nullptr; }, 10'000));

    // A hidden lane is not measured; without cursors nothing is.
    Form->ChannelItems[0]->trigger();
    ASSERT_TRUE(Form->Measurer.Request());
    EXPECT_EQ(Form->Measurer.Request()->Lanes, (std::vector<int>{1, 2, 3}));
    model.ClearCursors();
    Form->PlotViewChange();
    EXPECT_FALSE(Form->Measurer.Request());
    EXPECT_EQ(Form->TimingTable->rowCount(), 0);
    EXPECT_TRUE(spectrum.View->Picture().Curves.empty());
    EXPECT_TRUE(spectrum.InfoLine->text().startsWith("Place both cursors"));
    spectrum.close();
}

TEST_F(ViewerWindow, FollowsTheLogAndSaysWhenItIsGone) {
    TPlotModel& model = Form->Model;
    AppendSignal(*Log, 100'000, 101'000, Square(1'000, -8'000, 8'000));
    // The handler is called directly rather than waited for; the scans appended above show in the
    // window after such a look.
    Form->FollowTimeTimer(Form->FollowTime);
    EXPECT_EQ(model.ViewEnd(), 101'000);
    EXPECT_TRUE(Form->FollowItem->isChecked());

    Form->FollowItem->trigger(); // pause
    EXPECT_FALSE(model.Following());
    AppendSignal(*Log, 101'000, 102'000, Square(1'000, -8'000, 8'000));
    model.ZoomTo(0, 1'000);
    Form->FollowTimeTimer(Form->FollowTime);
    EXPECT_EQ(model.ViewEnd(), 1'000);
    Form->FollowItem->trigger(); // resume
    // Resuming jumps to the end at once, with no further tick: the scans came in with the last
    // one.
    EXPECT_EQ(model.ViewEnd(), 102'000);

    Log->Truncate(50'000);
    Form->FollowTimeTimer(Form->FollowTime);
    EXPECT_EQ(model.ViewEnd(), 50'000);

    Log->Lose("'test log' can no longer be read: No such file or directory.");
    Form->FollowTimeTimer(Form->FollowTime);
    EXPECT_EQ(Form->LogLine->text(),
              "'test log' can no longer be read: No such file or directory.");
    EXPECT_FALSE(Form->FollowTime->isActive());
    EXPECT_FALSE(Form->FollowItem->isEnabled());
    EXPECT_TRUE(Messages.empty()) << "a line, not a box that stops the user";
}

TEST_F(ViewerWindow, SavesThePlotAndTheCursorsData) {
    const QString png = Folder.filePath("plot.png");
    EXPECT_EQ(Form->SaveImageTo(png), "");
    EXPECT_EQ(QImage(png).size(), Plot().size());

    const QString csv = Folder.filePath("part.csv");
    EXPECT_EQ(Form->ExportCsvTo(csv),
              "Place both cursors first: a left click sets A, a right click B.");
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0], "Place both cursors first: a left click sets A, a right click B.");
    // The refusal is both returned and shown, and no file is made.
    EXPECT_FALSE(QFile::exists(csv));

    Form->Model.SetCursor(TCursor::A, 10);
    Form->Model.SetCursor(TCursor::B, 19);
    // An empty string means success. Scans 10 and 19 both count, which makes ten.
    EXPECT_EQ(Form->ExportCsvTo(csv), "");
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().count('\n'), 11) << "the header and ten scans";

    // For analysis tools, by the name's ending.
    const QString npy = Folder.filePath("part.npy");
    EXPECT_EQ(Form->ExportDataTo(npy), "");
    EXPECT_EQ(QFileInfo(npy).size(), 128 + 10 * 4 * 2) << "a .npy header and 10 x 4 counts";
    const QString text = Folder.filePath("part.txt");
    EXPECT_EQ(Form->ExportDataTo(text),
              "'" + text + "': the name of the file to write ends in .csv, .h5, .npy, .npz, .sr.");
    EXPECT_FALSE(QFile::exists(text));
}

TEST_F(ViewerWindow, ALogThatCannotBeOpenedIsSaidOnce) {
    EXPECT_FALSE(Form->OpenLog(Folder.filePath("nothing.bin")));
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0],
              "Cannot read '" +
                  QDir::toNativeSeparators(Folder.filePath("nothing.bin")).toStdString() +
                  "': no such file.");
    EXPECT_EQ(Form->Model.Scans(), 100'000) << "the log shown stays";
}

// A log on the disk, as a user opens it: indexed by the follower while the
// window stays responsive, zoomed, measured, followed as the logger writes
// on, cut back, and gone.
class ViewerOnALogFile : public ViewerWindow {
protected:
    void SetUp() override {
        ViewerWindow::SetUp();
        // The index cache goes to the test's own folder, so no index of another run is found and
        // none is left behind.
        Form->OpenOptions.Index.CacheFolder = Folder.filePath("cache");
        Path = RawLogName(Folder.path(), 1000, 1);
        ASSERT_TRUE(WriteBytes(Path, Square4(0, 20'000)));
    }
    // 4 channels; channel 0 a square wave of +-8000 counts, period 1 s.
    static QByteArray Square4(std::int64_t from, std::int64_t to) {
        // The level depends on the scan's number in the log, not on its place in the piece, so a
        // piece appended later carries the wave on without a jump in phase.
        return RawBytes(4, from, to, [](int place, std::int64_t scan) {
            return LaneWord(place, place != 0          ? std::int16_t{100}
                                   : scan % 1000 < 500 ? std::int16_t{8000}
                                                       : std::int16_t{-8000});
        });
    }
    // Waits for the window to show the log this many scans long.
    bool Shows(TScan scans) {
        // Runs the event loop while waiting, up to 10 s, so the window's timer keeps working. The
        // count must match exactly: a log that grows past it between two looks would time out.
        return QTest::qWaitFor([&] { return Form->Model.Scans() == scans; }, 10'000);
    }
    QString Path;
};

TEST_F(ViewerOnALogFile, OpensZoomsAndMeasures) {
    ASSERT_TRUE(Form->OpenLog(Path)) << (Messages.empty() ? "" : Messages[0]);
    ASSERT_TRUE(Shows(20'000));
    EXPECT_EQ(Form->windowTitle(), "20261216_030502 1000 Hz @ 1 Raw.bin - Log Viewer");
    TPlotModel& model = Form->Model;
    EXPECT_EQ(model.ViewSpan(), 20'000);
    EXPECT_TRUE(Form->LogLine->text().startsWith(
        "20261216_030502 1000 Hz @ 1 Raw.bin   1000 Hz, ±5 V, 4 channels, 20.000 s"))
        << Form->LogLine->text().toStdString();
    EXPECT_EQ(Form->ChannelItems[1]->text(), "Ch1");

    Wheel(PlotPoint(300), 10);
    EXPECT_LT(model.ViewSpan(), 20'000 / 9.0);
    model.ZoomTo(0, 2'000);
    Plot().repaint();
    QTest::mouseClick(&Plot(), Qt::LeftButton, Qt::NoModifier, PlotPoint(100));
    QTest::mouseClick(&Plot(), Qt::RightButton, Qt::NoModifier, PlotPoint(700));
    ASSERT_EQ(Form->CursorTable->rowCount(), 4);
    EXPECT_EQ(Form->CursorTable->item(0, 3)->text(), "-1.22070");
    EXPECT_EQ(Form->CursorTable->item(0, 4)->text(), "1.22070");
    EXPECT_EQ(Form->CursorTable->item(1, 6)->text(), "0.01526"); // 100 counts
    EXPECT_TRUE(Messages.empty());
}

TEST_F(ViewerOnALogFile, FollowsTheLoggerCutsAndRemoval) {
    ASSERT_TRUE(Form->OpenLog(Path));
    ASSERT_TRUE(Shows(20'000));
    TPlotModel& model = Form->Model;
    EXPECT_TRUE(model.Following());
    // The logger writes on: each buffer shows at the right edge.
    for (std::int64_t scan = 20'000; scan < 23'000; scan += 1'000) {
        ASSERT_TRUE(WriteBytes(Path, Square4(scan, scan + 1'000), true));
        // The next buffer waits for this one to show; written faster, two could come in at one
        // look and the exact count in Shows would be missed.
        ASSERT_TRUE(Shows(scan + 1'000));
        EXPECT_EQ(model.ViewEnd(), static_cast<double>(scan + 1'000));
    }
    // A full disk: the log is cut back.
    ASSERT_TRUE(QFile::resize(Path, 4 * 4 * 5'000));
    ASSERT_TRUE(Shows(5'000));
    EXPECT_EQ(model.ViewEnd(), 5'000);

    ASSERT_TRUE(QFile::remove(Path));
#ifndef _WIN32
    // (On Windows a file removed while it is open keeps its name until the
    // last handle is closed: the log stays shown, unchanged.)
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->FollowTime->isActive(); }, 10'000));
    EXPECT_EQ(Form->LogLine->text(), "'" + Path + "' was removed or renamed; shown as it was.");
#endif
    EXPECT_EQ(model.Scans(), 5'000);
    EXPECT_TRUE(Messages.empty());
}

TEST_F(ViewerOnALogFile, ALogDroppedOnTheWindowOpens) {
    const auto drag = [&](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(200, 200), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(Form.get(), &enter);
        if (enter.isAccepted()) {
            QDropEvent drop(QPointF(200, 200), Qt::CopyAction, &data, Qt::LeftButton,
                            Qt::NoModifier);
            QApplication::sendEvent(Form.get(), &drop);
        }
        return enter.isAccepted();
    };
    // Not a log file: two files, a file elsewhere than on this machine.
    EXPECT_FALSE(drag({QUrl::fromLocalFile(Path), QUrl::fromLocalFile(Path)}));
    EXPECT_FALSE(drag({QUrl(QStringLiteral("https://example.com/log.bin"))}));
    EXPECT_TRUE(drag({QUrl::fromLocalFile(Path)}));
    ASSERT_TRUE(Shows(20'000));
    EXPECT_EQ(Form->windowTitle(), "20261216_030502 1000 Hz @ 1 Raw.bin - Log Viewer");
    EXPECT_TRUE(Messages.empty());
}

TEST_F(ViewerOnALogFile, ARenamedLogAsksWhatItsNameDoesNotTell) {
    const QString renamed = Folder.filePath("run.dat");
    ASSERT_TRUE(QFile::rename(Path, renamed));
    QStringList asked;
    std::optional<TRunDescription> answer;
    // answer is captured by reference: empty now, it stands for a cancelled question, and filled
    // in below it is what the second OpenLog gets.
    Form->AskRun = [&](const QString& path, const TRunDescription& current, const QString& why) {
        asked << path << why;
        EXPECT_FALSE(current.Rate);
        return answer;
    };
    EXPECT_FALSE(Form->OpenLog(renamed)) << "cancelled";
    // One question adds two entries, the path and the reason, so the user was asked once.
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[1], "The log's name does not tell the run's rate and range, as the logger's "
                        "names do (\"20261216_030502 62500 Hz @ 1 Raw.bin\"): give them.");
    EXPECT_EQ(Form->Model.Scans(), 100'000) << "the log shown stays";

    answer = TRunDescription{};
    // Not the 1000 Hz in the name the file had: 20,000 scans at 500 Hz last 40 s, which shows that
    // the answer was used.
    answer->Rate = 500;
    answer->RangeCode = 1;
    ASSERT_TRUE(Form->OpenLog(renamed));
    ASSERT_TRUE(Shows(20'000));
    EXPECT_EQ(Form->Model.TimeOf(20'000), 40);
    EXPECT_TRUE(Form->LogSettingsItem->isEnabled());
    EXPECT_TRUE(Messages.empty());
}

} // namespace
