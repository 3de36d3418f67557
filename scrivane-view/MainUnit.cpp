#include "MainUnit.h"

#include "IndexSource.h"
#include "LogSettingsDialog.h"
#include "PlotView.h"
#include "SelectionExport.h"
#include "SpectrumWindow.h"
#include "Units.h"

#include <QAction>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

using namespace logview;

namespace {

constexpr int PollInterval = 200;        // ms: the window looks at the index (progress, a lost log)
constexpr unsigned FollowInterval = 100; // ms: the follower looks at the log: new data shows
                                         // within a quarter of a second
constexpr int MessageTime = 4000;        // ms a passing message stays in the status line
constexpr int MeasureProgressInterval = 100; // ms: "measuring N %" is brought up to date
const QString ProgramTitle = QStringLiteral("Log Viewer");

// Connects a menu item to a handler taking the sender, guarded.
void OnItem(QAction* item, TMainForm* form, void (TMainForm::*handler)(QObject*)) {
    // The form is the context object, so the connection ends with the form. The item is captured
    // because the handlers expect the sender as an argument, which a lambda does not get by
    // itself.
    QObject::connect(item, &QAction::triggered, form, [form, handler, item] {
        Application::Guarded([&] { (form->*handler)(item); });
    });
}

// A value that is not there leaves its cell blank instead of showing a 0 that could be taken for a
// reading. The average flag matters for counts alone; volts get five decimals either way.
QString ValueText(const TPlotModel& model, std::optional<double> value, bool average = false) {
    if (!value) {
        return {};
    }
    // Volts as the logger writes them; counts whole, their averages with two
    // decimals.
    const bool counts = model.Unit() != QLatin1String("V");
    return FixedText(*value, counts ? (average ? 2 : 0) : 5);
}

} // namespace

TMainForm::TMainForm(QWidget* parent)
    : TForm(parent), Model(), Measurer([this] {
          // On the worker's thread: the window takes the results on its own.
          Calls.Post([this] { Application::Guarded([this] { MeasuringEnded(); }); });
      }) {
    setWindowTitle(ProgramTitle);
    setFont(Application::DialogFont(11));
    setAcceptDrops(true);

    MainMenu = new QMenuBar(this);
    QMenu* fileMenu = MainMenu->addMenu(QStringLiteral("&File"));
    OpenItem = fileMenu->addAction(QStringLiteral("&Open..."));
    OpenItem->setShortcut(QKeySequence::Open);
    LogSettingsItem = fileMenu->addAction(QStringLiteral("Log &Settings..."));
    SaveImageItem = fileMenu->addAction(QStringLiteral("Save &Image..."));
    SaveImageItem->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
    ExportCsvItem = fileMenu->addAction(QStringLiteral("&Export Between Cursors..."));
    ExportCsvItem->setShortcut(QKeySequence(QStringLiteral("Ctrl+E")));
    fileMenu->addSeparator();
    QuitItem = fileMenu->addAction(QStringLiteral("&Quit"));
    QuitItem->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));

    QMenu* viewMenu = MainMenu->addMenu(QStringLiteral("&View"));
    WholeLogItem = viewMenu->addAction(QStringLiteral("&Whole Log\tF"));
    ZoomInItem = viewMenu->addAction(QStringLiteral("Zoom &In\t+"));
    ZoomOutItem = viewMenu->addAction(QStringLiteral("Zoom &Out\t-"));
    GoToTimeItem = viewMenu->addAction(QStringLiteral("&Go to Time..."));
    GoToTimeItem->setShortcut(QKeySequence(QStringLiteral("Ctrl+G")));
    viewMenu->addSeparator();
    NextMarkItem = viewMenu->addAction(QStringLiteral("&Next Mark"));
    NextMarkItem->setShortcut(QKeySequence(QStringLiteral("N")));
    PreviousMarkItem = viewMenu->addAction(QStringLiteral("&Previous Mark"));
    PreviousMarkItem->setShortcut(QKeySequence(QStringLiteral("P")));
    viewMenu->addSeparator();
    AutoScaleItem = viewMenu->addAction(QStringLiteral("&Auto-Scale Lanes"));
    AutoScaleItem->setCheckable(true);
    AutoScaleItem->setChecked(Model.AutoScale());
    AutoScaleItem->setShortcut(QKeySequence(QStringLiteral("A")));
    ResetLaneZoomItem = viewMenu->addAction(QStringLiteral("&Reset Lane Zoom"));
    ResetLaneZoomItem->setShortcut(QKeySequence(QStringLiteral("0")));
    ResetLaneZoomItem->setToolTip(
        QStringLiteral("Every lane back to the common scale (Ctrl+wheel zooms a lane, "
                       "Shift+wheel moves it)"));
    FollowItem = viewMenu->addAction(QStringLiteral("F&ollow the Log"));
    FollowItem->setCheckable(true);
    FollowItem->setShortcut(QKeySequence(QStringLiteral("Space")));
    viewMenu->addSeparator();
    SpectrumItem = viewMenu->addAction(QStringLiteral("&Spectrum Between Cursors..."));
    SpectrumItem->setShortcut(QKeySequence(QStringLiteral("S")));
    ChannelsMenu = MainMenu->addMenu(QStringLiteral("&Channels"));

    PlotView = new TPlotView(Model, this);
    PlotView->OnChanged = [this] { PlotViewChange(); };

    CursorLine = new QLabel(this);
    CursorLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    CursorTable = new QTableWidget(0, 8, this);
    CursorTable->setHorizontalHeaderLabels({QStringLiteral("Channel"), QStringLiteral("At A"),
                                            QStringLiteral("At B"), QStringLiteral("Min"),
                                            QStringLiteral("Max"), QStringLiteral("Peak-Peak"),
                                            QStringLiteral("Mean"), QStringLiteral("RMS")});
    CursorTable->verticalHeader()->hide();
    CursorTable->verticalHeader()->setDefaultSectionSize(CursorTable->fontMetrics().height() + 6);
    CursorTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    CursorTable->setFocusPolicy(Qt::NoFocus);
    CursorTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    CursorTable->setMinimumHeight(60);
    TimingTable = new QTableWidget(0, 8, this);
    TimingTable->setHorizontalHeaderLabels(
        {QStringLiteral("Channel"), QStringLiteral("Frequency"), QStringLiteral("Period"),
         QStringLiteral("Duty Cycle"), QStringLiteral("Rise 10-90 %"),
         QStringLiteral("Fall 90-10 %"), QStringLiteral("Spectrum Peak"),
         QStringLiteral("Peak Level")});
    TimingTable->verticalHeader()->hide();
    TimingTable->verticalHeader()->setDefaultSectionSize(TimingTable->fontMetrics().height() + 6);
    TimingTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TimingTable->setFocusPolicy(Qt::NoFocus);
    TimingTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    TimingTable->setMinimumHeight(60);
    ReadoutTabs = new QTabWidget(this);
    ReadoutTabs->setFocusPolicy(Qt::NoFocus);
    ReadoutTabs->addTab(CursorTable, QStringLiteral("&Values"));
    ReadoutTabs->addTab(TimingTable, QStringLiteral("&Timing and Spectrum"));
    QObject::connect(ReadoutTabs, &QTabWidget::currentChanged, this,
                     [this] { Application::Guarded([this] { UpdateMeasuring(); }); });
    SpectrumWindow = new TSpectrumWindow(this);
    SpectrumWindow->OnWindowChange = [this] { UpdateMeasuring(); };
    SpectrumWindow->OnVisibility = [this] { UpdateMeasuring(); };

    StatusBar = new QStatusBar(this);
    PointerLine = new QLabel(StatusBar);
    LogLine = new QLabel(StatusBar);
    MeasureLine = new QLabel(StatusBar);
    StatusBar->addWidget(PointerLine, 1);
    StatusBar->addPermanentWidget(MeasureLine);
    StatusBar->addPermanentWidget(LogLine);
    PlotView->OnPointer = [this](const QString& text) { PointerLine->setText(text); };

    // The plot above the cursors' readout, the border between them movable.
    auto* readout = new QWidget(this);
    auto* readoutLayout = new QVBoxLayout(readout);
    readoutLayout->setContentsMargins(0, 0, 0, 0);
    readoutLayout->setSpacing(2);
    readoutLayout->addWidget(CursorLine);
    readoutLayout->addWidget(ReadoutTabs, 1);
    Splitter = new QSplitter(Qt::Vertical, this);
    Splitter->addWidget(PlotView);
    Splitter->addWidget(readout);
    Splitter->setStretchFactor(0, 1);
    Splitter->setCollapsible(0, false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->setMenuBar(MainMenu);
    layout->addWidget(Splitter, 1);
    layout->addWidget(StatusBar);

    FollowTime = new QTimer(this);
    FollowTime->setInterval(PollInterval);
    QObject::connect(FollowTime, &QTimer::timeout, this,
                     [this] { Application::Guarded([this] { FollowTimeTimer(FollowTime); }); });
    MeasureTime = new QTimer(this);
    MeasureTime->setInterval(MeasureProgressInterval);
    QObject::connect(MeasureTime, &QTimer::timeout, this,
                     [this] { Application::Guarded([this] { MeasureTimeTimer(MeasureTime); }); });

    OnItem(OpenItem, this, &TMainForm::OpenItemClick);
    OnItem(LogSettingsItem, this, &TMainForm::LogSettingsItemClick);
    OnItem(SaveImageItem, this, &TMainForm::SaveImageItemClick);
    OnItem(ExportCsvItem, this, &TMainForm::ExportCsvItemClick);
    QObject::connect(QuitItem, &QAction::triggered, this, &QWidget::close);
    const auto move = [this](QAction* item, auto step) {
        QObject::connect(item, &QAction::triggered, this, [this, step] {
            Application::Guarded([&] {
                step();
                PlotView->Redraw();
                PlotViewChange();
            });
        });
    };
    move(WholeLogItem, [this] { Model.ShowAll(); });
    move(ZoomInItem, [this] { Model.Zoom(2); });
    move(ZoomOutItem, [this] { Model.Zoom(0.5); });
    OnItem(GoToTimeItem, this, &TMainForm::GoToTimeItemClick);
    OnItem(NextMarkItem, this, &TMainForm::NextMarkItemClick);
    OnItem(PreviousMarkItem, this, &TMainForm::PreviousMarkItemClick);
    OnItem(AutoScaleItem, this, &TMainForm::AutoScaleItemClick);
    OnItem(ResetLaneZoomItem, this, &TMainForm::ResetLaneZoomItemClick);
    OnItem(FollowItem, this, &TMainForm::FollowItemClick);
    OnItem(SpectrumItem, this, &TMainForm::SpectrumItemClick);

    AskRun = [this](const QString& path, const TRunDescription& current, const QString& why) {
        return TLogSettingsDialog::Ask(this, path, current, why);
    };
    OpenOptions.Build = false;

    resize(1100, 820);
    Splitter->setSizes({600, 190});
    FillChannelsMenu();
    PlotViewChange();
    PlotView->setFocus();
}

TMainForm::~TMainForm() {
    // The worker first: it posts to this window.
    Measurer.Clear();
}

// Returns true once the new log is shown. The members change after the source has been made, so a
// failure or a cancelled question leaves the log shown before, with its path and run, as it was.
bool TMainForm::OpenLog(const QString& path, const TRunDescription& given) {
    const TLogLook look = LookAtLog(path);
    if (!look.Error.isEmpty()) {
        Fail(look.Error);
        return false;
    }
    // Describe takes the format from the content, so a different one in given is dropped here and
    // does not reach the format check in logview::OpenLog.
    TRunDescription run = Describe(look, given);
    const QStringList missing = Missing(run);
    if (!missing.isEmpty()) {
        const auto asked = AskRun(
            path, run,
            QStringLiteral("The log's name does not tell the run's %1, as the logger's names do "
                           "(\"20261216_030502 62500 Hz @ 1 Raw.bin\"): give %2.")
                .arg(missing.join(QStringLiteral(" and ")),
                     missing.size() > 1 ? QStringLiteral("them") : QStringLiteral("it")));
        // Cancelling was the user's own choice, so there is no message, unlike the failures around
        // it.
        if (!asked) {
            return false;
        }
        run = *asked;
    }
    // The qualifier is needed, since the plain name would find this member function. The log is
    // looked at again in there; the look above was needed to know whether to ask.
    TOpenedLog opened = logview::OpenLog(path, run, OpenOptions);
    if (!opened.Source) {
        Fail(opened.Error);
        return false;
    }
    // Set before ShowSource, whose call of PlotViewChange enables the Log Settings item by FPath.
    FPath = path;
    FRun = run;
    ShowSource(std::move(opened.Source));
    return true;
}

void TMainForm::LogSettingsItemClick(QObject* /*Sender*/) {
    if (FPath.isEmpty()) {
        return;
    }
    const auto asked = AskRun(FPath, FRun, QString());
    if (asked) {
        // The log is opened anew with the corrected values, as rate and range are fixed when a
        // source is made. FRun takes them over when that succeeds.
        OpenLog(FPath, *asked);
    }
}

void TMainForm::ShowSource(std::unique_ptr<TViewSource> source) {
    if (dynamic_cast<TIndexSource*>(source.get()) == nullptr) {
        FPath.clear();
    }
    Model.SetSource(std::move(source));
    ++FLogNumber;
    FShown.reset();
    FLost = false;
    LogLine->setStyleSheet(QString());
    // The follower builds the index and tells of every change; the window
    // takes it on its own thread.
    if (auto* indexed = dynamic_cast<TIndexSource*>(Model.Source())) {
        indexed->Follow(FollowInterval, [this] {
            Calls.Post([this] { Application::Guarded([this] { FollowTimeTimer(FollowTime); }); });
        });
    }
    FillChannelsMenu();
    ShowTitle();
    PlotView->LaneScrollBar()->setValue(0); // a log shown from its first lane
    if (Model.HasLog()) {
        FollowTime->start();
    } else {
        FollowTime->stop();
    }
    PlotView->Redraw();
    PlotViewChange();
}

void TMainForm::ShowTitle() {
    setWindowTitle(Model.HasLog()
                       ? QStringLiteral("%1 - %2").arg(Model.Source()->Title(), ProgramTitle)
                       : ProgramTitle);
}

// Shows the message in the way exceptions are shown, so a failed open or save looks the same as an
// error caught by Guarded.
void TMainForm::Fail(const QString& message) {
    Application::ShowException(message.toStdString());
}

// Rebuilds the menu for the lanes of the current source. clear deletes the actions the menu owns,
// so ChannelItems has to be emptied with it or it would hold dangling pointers. Items are appended
// in lane order, which makes an item's index in ChannelItems its lane.
void TMainForm::FillChannelsMenu() {
    ChannelsMenu->clear();
    ChannelItems.clear();
    QAction* all = ChannelsMenu->addAction(QStringLiteral("&Show All"));
    QObject::connect(all, &QAction::triggered, this, [this] {
        Application::Guarded([this] {
            for (int lane = 0; lane < Model.Lanes(); ++lane) {
                Model.SetLaneVisible(lane, true);
                // setChecked does not emit triggered, so ChannelItemClick does not run for each
                // lane and one redraw after the loop is enough.
                ChannelItems[static_cast<std::size_t>(lane)]->setChecked(true);
            }
            PlotView->Redraw();
            PlotViewChange();
        });
    });
    ChannelsMenu->addSeparator();
    for (int lane = 0; lane < Model.Lanes(); ++lane) {
        QAction* item = ChannelsMenu->addAction(ChannelName(Model.Source()->ChannelNumber(lane)));
        item->setCheckable(true);
        item->setChecked(Model.LaneVisible(lane));
        // Stores the lane's index, not the channel number in the item's text; the two can differ,
        // and ChannelItemClick hands this value to SetLaneVisible.
        item->setData(lane);
        OnItem(item, this, &TMainForm::ChannelItemClick);
        ChannelItems.push_back(item);
    }
    ChannelsMenu->setEnabled(Model.HasLog());
}

void TMainForm::ShowLogLine() {
    if (!Model.HasLog()) {
        LogLine->setText(QStringLiteral("No log: File, Open."));
        return;
    }
    // The line holds the reason the log was lost, written by FollowTimeTimer, and must not be
    // overwritten.
    if (FLost) {
        return;
    }
    const TViewSource& source = *Model.Source();
    const auto* indexed = dynamic_cast<const TIndexSource*>(&source);
    const std::optional<double> indexing = indexed ? indexed->Indexing() : std::nullopt;
    // In volts the scale is the full scale of the input; in counts that would say little, so the
    // range code is named instead.
    const QString scale = Model.Unit() == QLatin1String("V")
                              ? QStringLiteral("±%1 V").arg(SignificantText(Model.FullScale(), 4))
                              : QStringLiteral("range %1 (counts)").arg(source.RangeCode());
    // The last part names one state, and indexing goes before following or paused. The percentage
    // is rounded down, so 0.437 shows as 43 and 0.999 as 99: 100 does not appear before the pass
    // is complete.
    LogLine->setText(
        QStringLiteral("%1   %2 Hz, %3, %4 channels, %5 s%6")
            .arg(source.Title(), SignificantText(source.Rate(), 9), scale)
            .arg(source.Lanes())
            .arg(FixedText(Model.TimeOf(static_cast<double>(Model.Scans())), 3),
                 indexing ? QStringLiteral(", indexing %1 %").arg(std::floor(*indexing * 100))
                 : Model.Following() ? QStringLiteral(", following")
                                     : QStringLiteral(", paused")));
}

void TMainForm::PlotViewChange() {
    const bool log = Model.HasLog();
    for (QAction* item : {SaveImageItem, ExportCsvItem, WholeLogItem, ZoomInItem, ZoomOutItem,
                          GoToTimeItem, NextMarkItem, PreviousMarkItem, FollowItem, SpectrumItem}) {
        item->setEnabled(log);
    }
    ResetLaneZoomItem->setEnabled(Model.AnyLaneZoomed());
    FollowItem->setEnabled(log && !FLost);
    LogSettingsItem->setEnabled(!FPath.isEmpty());
    FollowItem->setChecked(Model.Following());
    ShowLogLine();

    const TCursorReadout readout = Model.CursorReadout();
    QStringList parts;
    const auto seconds = [](std::optional<double> t) { return SignificantText(*t, 9) + " s"; };
    if (readout.TimeA) {
        parts << QStringLiteral("A: %1").arg(seconds(readout.TimeA));
    }
    if (readout.TimeB) {
        parts << QStringLiteral("B: %1").arg(seconds(readout.TimeB));
    }
    if (readout.Delta) {
        parts << QStringLiteral("Δt: %1").arg(seconds(readout.Delta));
        parts << QStringLiteral("1/Δt: %1")
                     .arg(readout.Frequency ? SignificantText(*readout.Frequency, 7) + " Hz"
                                            : QStringLiteral("none"));
    }
    CursorLine->setText(parts.isEmpty()
                            ? QStringLiteral(" Cursors: a left click sets A, a right click B.")
                            : QStringLiteral(" ") + parts.join(QStringLiteral("     ")));

    CursorTable->setHorizontalHeaderItem(
        1, new QTableWidgetItem(QStringLiteral("At A (%1)").arg(Model.Unit())));
    CursorTable->setHorizontalHeaderItem(
        2, new QTableWidgetItem(QStringLiteral("At B (%1)").arg(Model.Unit())));
    CursorTable->setRowCount(static_cast<int>(readout.Lanes.size()));
    for (std::size_t row = 0; row < readout.Lanes.size(); ++row) {
        const TLaneReadout& lane = readout.Lanes[row];
        const bool stats = lane.Count > 0;
        const QString cells[] = {
            ChannelName(lane.Channel),
            ValueText(Model, lane.AtA),
            ValueText(Model, lane.AtB),
            stats ? ValueText(Model, lane.Min) : QString(),
            stats ? ValueText(Model, lane.Max) : QString(),
            stats ? ValueText(Model, lane.PeakToPeak) : QString(),
            stats ? ValueText(Model, lane.Mean, true) : QString(),
            stats ? ValueText(Model, lane.Rms, true) : QString(),
        };
        for (int column = 0; column < 8; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            item->setTextAlignment(column == 0 ? Qt::AlignLeft | Qt::AlignVCenter
                                               : Qt::AlignRight | Qt::AlignVCenter);
            CursorTable->setItem(static_cast<int>(row), column, item);
        }
    }
    UpdateMeasuring();
}

void TMainForm::UpdateMeasuring() {
    const auto a = Model.Cursor(TCursor::A);
    const auto b = Model.Cursor(TCursor::B);
    const bool wanted = ReadoutTabs->currentWidget() == TimingTable || SpectrumWindow->isVisible();
    if (Model.HasLog() && a && b && wanted && !Model.VisibleLanes().empty()) {
        TMeasureRequest request;
        request.Log = FLogNumber;
        request.First = std::min(*a, *b);
        request.End = std::max(*a, *b) + 1; // both cursors' scans
        request.Lanes = Model.VisibleLanes();
        request.Window = SpectrumWindow->Window();
        Measurer.Measure(request, *Model.Source());
    } else {
        Measurer.Clear();
    }
    if (Measurer.Result()) {
        FShown = Measurer.Result();
    } else if (!Measurer.Request() || (FShown && FShown->Request.Log != FLogNumber)) {
        FShown.reset();
    }
    if (Measurer.Progress()) {
        MeasureTime->start();
    }
    ShowMeasurements();
}

void TMainForm::MeasuringEnded() {
    if (Measurer.Take()) {
        UpdateMeasuring();
    }
}

void TMainForm::MeasureTimeTimer(QObject* /*Sender*/) {
    if (!Measurer.Progress()) {
        MeasureTime->stop();
    }
    ShowMeasurements();
}

void TMainForm::ShowMeasurements() {
    const std::optional<double> progress = Measurer.Progress();
    const bool failed = FShown && !FShown->Error.isEmpty();
    QString status;
    if (progress) {
        status = QStringLiteral("measuring %1 %").arg(std::floor(*progress * 100));
    } else if (failed) {
        status = QStringLiteral("Not measured: %1.").arg(FShown->Error);
    }
    MeasureLine->setText(status);
    MeasureLine->setStyleSheet(failed && !progress ? QStringLiteral("color: #c00000") : QString());

    // A row per shown lane, as the values' table; the results of the
    // request, or greyed the last ones while it is measured.
    const bool stale = FShown && !(Measurer.Result() == FShown);
    const std::vector<int> lanes =
        Model.HasLog() && Model.Cursor(TCursor::A) && Model.Cursor(TCursor::B)
            ? Model.VisibleLanes()
            : std::vector<int>{};
    const QString levelUnit = Model.HasLog() ? LevelUnit(*Model.Source()) : QString();
    TimingTable->setRowCount(static_cast<int>(lanes.size()));
    for (std::size_t row = 0; row < lanes.size(); ++row) {
        const int lane = lanes[row];
        const TLaneMeasurement* found = nullptr;
        if (FShown) {
            for (const TLaneMeasurement& measured : FShown->Lanes) {
                found = measured.Lane == lane ? &measured : found;
            }
        }
        QString cells[8] = {ChannelName(Model.Source()->ChannelNumber(lane))};
        if (found != nullptr) {
            const analysis::TChannelMeasurement& values = found->Values;
            cells[1] = FrequencyText(values);
            cells[2] = PeriodText(values);
            cells[3] = DutyText(values);
            cells[4] = RiseText(values);
            cells[5] = FallText(values);
            cells[6] = PeakText(values);
            cells[7] = PeakLevelText(values, levelUnit);
        }
        for (int column = 0; column < 8; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            item->setTextAlignment(column == 0 ? Qt::AlignLeft | Qt::AlignVCenter
                                               : Qt::AlignRight | Qt::AlignVCenter);
            if (stale && column > 0) {
                item->setForeground(QColor(150, 150, 150));
            }
            TimingTable->setItem(static_cast<int>(row), column, item);
        }
    }

    QString spectrumStatus = status;
    if (!Model.HasLog()) {
        spectrumStatus = QStringLiteral("No log: File, Open.");
    } else if (!Model.Cursor(TCursor::A) || !Model.Cursor(TCursor::B)) {
        spectrumStatus = QStringLiteral("Place both cursors in the main window: a left click "
                                        "sets A, a right click B.");
    } else if (Model.VisibleLanes().empty()) {
        spectrumStatus = QStringLiteral("Show a channel: the spectrum is of the channels shown.");
    }
    SpectrumWindow->Show(FShown, Model.Source(), spectrumStatus);
}

void TMainForm::SpectrumItemClick(QObject* /*Sender*/) {
    SpectrumWindow->show();
    SpectrumWindow->raise();
    SpectrumWindow->activateWindow();
    UpdateMeasuring();
}

void TMainForm::OpenItemClick(QObject* /*Sender*/) {
    const QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral("Open a Log"), QString(),
                                     QStringLiteral("Logs (*.bin *.csv *.txt);;All files (*)"));
    if (!path.isEmpty()) {
        // No description is given, so the name supplies it and OpenLog asks for what the name
        // lacks.
        OpenLog(path);
    }
}

// An empty error means success. The text is shown to the user and also returned, so a caller in
// code can tell how the saving went.
QString TMainForm::ReportSaving(const QString& path, const QString& error) {
    if (!error.isEmpty()) {
        Fail(error);
    } else {
        StatusBar->showMessage(QStringLiteral("Saved %1.").arg(QFileInfo(path).fileName()),
                               MessageTime);
    }
    return error;
}

QString TMainForm::SaveImageTo(const QString& path) {
    // Every lane, those scrolled out of view too.
    const QSize size = PlotView->size();
    const int lanes = static_cast<int>(Model.VisibleLanes().size());
    const QString error =
        SaveImage(path, QSize(size.width(), TPlotRenderer::HeightForLanes(size, lanes)), Model);
    return ReportSaving(path, error);
}

void TMainForm::SaveImageItemClick(QObject* /*Sender*/) {
    QString filters = QStringLiteral("PNG image (*.png)");
    if (SvgAvailable()) {
        filters += QStringLiteral(";;SVG drawing (*.svg)");
    }
    const QString name = ProposedFileName(FPath, Model.Source()->Title(), QStringLiteral(".png"));
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Save the Plot"), name, filters);
    if (!path.isEmpty()) {
        SaveImageTo(path);
    }
}

// Writes the all-channel CSV whatever the path ends in; the overload below is the one that goes by
// the ending.
QString TMainForm::ExportCsvTo(const QString& path) {
    return ExportDataTo(path, TDataFormat::AllCsv);
}

QString TMainForm::ExportDataTo(const QString& path) {
    const auto format = DataFormatOf(path);
    if (!format) {
        // The known endings are collected from the table of formats, so the message stays right
        // when a format is added.
        QStringList endings;
        for (const TDataFormatEntry& entry : DataFormats()) {
            endings << QString::fromLatin1(entry.Ending);
        }
        const QString error = QStringLiteral("'%1': the name of the file to write ends in %2.")
                                  .arg(path, endings.join(QStringLiteral(", ")));
        Fail(error);
        return error;
    }
    return ExportDataTo(path, *format);
}

// The other export methods end here. The checks for cursors and shown channels come before
// ExportData, so nothing is written when one of them fails, and their messages take the same way
// through ReportSaving as an error from writing.
QString TMainForm::ExportDataTo(const QString& path, TDataFormat format) {
    const auto a = Model.Cursor(TCursor::A);
    const auto b = Model.Cursor(TCursor::B);
    QString error;
    if (!a || !b) {
        error = QStringLiteral("Place both cursors first: a left click sets A, a right click B.");
    } else if (Model.VisibleLanes().empty()) {
        error = QStringLiteral("Show a channel first: the export holds the channels shown.");
    } else {
        // The cursors can stand in either order. With A at 500 and B at 200 the export runs from
        // 200 to 500.
        error = ExportData(format, path, *Model.Source(), Model.VisibleLanes(), std::min(*a, *b),
                           std::max(*a, *b));
    }
    return ReportSaving(path, error);
}

void TMainForm::ExportCsvItemClick(QObject* /*Sender*/) {
    if (!Model.Cursor(TCursor::A) || !Model.Cursor(TCursor::B)) {
        ExportCsvTo(QString());
        return;
    }
    // Every format, those this build lacks with the reason.
    QStringList filters;
    for (const TDataFormatEntry& entry : DataFormats()) {
        QString filter =
            QStringLiteral("%1 (*%2)")
                .arg(QString::fromLatin1(entry.Title), QString::fromLatin1(entry.Ending));
        if (const QString reason = DataFormatUnavailable(entry.Format); !reason.isEmpty()) {
            filter = QStringLiteral("%1 - not available: %2 (*%3)")
                         .arg(QString::fromLatin1(entry.Title), reason,
                              QString::fromLatin1(entry.Ending));
        }
        filters << filter;
    }
    const QString name = ProposedExportName(FPath, Model.Source()->Title(), TDataFormat::AllCsv);
    QString chosen = filters.front();
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export Between the Cursors"),
                                                name, filters.join(QStringLiteral(";;")), &chosen);
    if (path.isEmpty()) {
        return;
    }
    // The name's ending decides; without a known one, the chosen filter's.
    auto format = DataFormatOf(path);
    if (!format) {
        const auto index =
            static_cast<std::size_t>(std::max<qsizetype>(filters.indexOf(chosen), 0));
        format = DataFormats()[index].Format;
        path += QString::fromLatin1(DataFormats()[index].Ending);
    }
    ExportDataTo(path, *format);
}

void TMainForm::GoToTime(double seconds) {
    Model.GoToTime(seconds);
    PlotView->Redraw();
    PlotViewChange();
}

void TMainForm::GoToTimeItemClick(QObject* /*Sender*/) {
    const double end = Model.TimeOf(static_cast<double>(Model.Scans()));
    // The dialog starts at the time in the middle of the present view, and its limits keep the
    // answer between 0 and the log's end as it was when the dialog opened.
    const double middle = Model.TimeOf(Model.ViewStart() + Model.ViewSpan() / 2);
    bool ok = false;
    const double seconds = QInputDialog::getDouble(this, QStringLiteral("Go to Time"),
                                                   QStringLiteral("Seconds from the run's start:"),
                                                   middle, 0, end, 6, &ok);
    if (ok) {
        GoToTime(seconds);
    }
}

void TMainForm::NextMarkItemClick(QObject* /*Sender*/) {
    // Without a further mark the user gets a passing message, not an error box, as stepping past
    // the last mark is normal use.
    if (!Model.GoToNextMark()) {
        StatusBar->showMessage(QStringLiteral("No mark after this place."), MessageTime);
    }
    PlotView->Redraw();
    PlotViewChange();
}

void TMainForm::PreviousMarkItemClick(QObject* /*Sender*/) {
    if (!Model.GoToPreviousMark()) {
        StatusBar->showMessage(QStringLiteral("No mark before this place."), MessageTime);
    }
    PlotView->Redraw();
    PlotViewChange();
}

void TMainForm::AutoScaleItemClick(QObject* /*Sender*/) {
    // A checkable item has already switched when triggered arrives, so isChecked is the new state.
    // The readout does not depend on the scale of the lanes, so a redraw is enough.
    Model.SetAutoScale(AutoScaleItem->isChecked());
    PlotView->Redraw();
}

void TMainForm::ResetLaneZoomItemClick(QObject* /*Sender*/) {
    Model.ResetLaneZoom();
    PlotView->Redraw();
    PlotViewChange();
}

void TMainForm::FollowItemClick(QObject* /*Sender*/) {
    Model.SetFollowing(FollowItem->isChecked());
    PlotView->Redraw();
    // Sets the check mark from Model again and changes the log line between following and paused.
    PlotViewChange();
}

void TMainForm::ChannelItemClick(QObject* Sender) {
    // The cast holds because OnItem passes the action itself as the sender.
    auto* item = static_cast<QAction*>(Sender);
    Model.SetLaneVisible(item->data().toInt(), item->isChecked());
    PlotView->Redraw();
    PlotViewChange();
}

void TMainForm::FollowTimeTimer(QObject* /*Sender*/) {
    if (FLost) {
        return;
    }
    switch (Model.Poll()) {
    case TRefresh::Unchanged:
        ShowLogLine(); // the progress of an indexing pass
        return;
    case TRefresh::Lost:
        // The log stays shown as it was; the line says why it no longer
        // changes.
        FollowTime->stop();
        FLost = true;
        LogLine->setText(Model.Source()->LostReason());
        LogLine->setStyleSheet(QStringLiteral("color: #c00000"));
        break;
    case TRefresh::Shrank:
        ++FLogNumber; // what was measured may be gone
        break;
    case TRefresh::Grew:
        break;
    }
    PlotView->Redraw();
    PlotViewChange();
}

QString TMainForm::DroppedLog(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls() || data->urls().size() != 1) {
        return {};
    }
    const QUrl url = data->urls().front();
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedLog(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    }
}

void TMainForm::dropEvent(QDropEvent* event) {
    const QString path = DroppedLog(event->mimeData());
    if (path.isEmpty()) {
        return;
    }
    event->acceptProposedAction();
    // Opened once the drop is over: opening may ask (a renamed log) or tell
    // why it cannot, and the program the file came from waits for the drop.
    QMetaObject::invokeMethod(
        this, [this, path] { Application::Guarded([this, &path] { OpenLog(path); }); },
        Qt::QueuedConnection);
}
