// The log viewer's window: the plot of a log with its overview, the menus,
// the cursors' readout and a status line with what is under the pointer.
// A log is indexed and followed by a worker (the log reading library's
// follower), which tells the window of every change; the window also looks
// every 200 ms, for the progress of a long indexing pass. A log file dropped
// on the window opens.
#pragma once

#include "LogOpener.h"
#include "PlotModel.h"
#include "SelectionExport.h"
#include "SelectionMeasure.h"

#include "platform/callqueue.h"
#include "platform/forms.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QDragEnterEvent;
class QDropEvent;
class QMimeData;
class QLabel;
class QMenu;
class QMenuBar;
class QSplitter;
class QStatusBar;
class QTabWidget;
class QTableWidget;
class QTimer;

namespace logview {
class TPlotView;
class TSpectrumWindow;
} // namespace logview

class TMainForm : public TForm {
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // Opens a log; shows why when it cannot and returns false. What its
    // name does not tell is asked (AskRun); given: what the command line
    // gave.
    bool OpenLog(const QString& path, const logview::TRunDescription& given = {});
    // Asks what describes a run: the settings dialog, or the tests' answer.
    // current: what is known; why: the line that says why it is asked.
    std::function<std::optional<logview::TRunDescription>(
        const QString& path, const logview::TRunDescription& current, const QString& why)>
        AskRun;
    // Where the index is kept (tests: a folder of their own).
    logview::TOpenOptions OpenOptions;
    // Shows a log (the tests' logs in memory).
    void ShowSource(std::unique_ptr<logview::TViewSource> source);
    // Saves the plot as shown / the shown channels between the cursors; an
    // empty string, or the line shown to the user.
    QString SaveImageTo(const QString& path);
    QString ExportCsvTo(const QString& path);
    // The shown channels between the cursors in the format the name's
    // ending asks for (.csv, .h5, .npy, .npz, .sr).
    QString ExportDataTo(const QString& path);
    void GoToTime(double seconds);

    // What the workers below (the follower, the measurer) tell the window,
    // handed to its thread; made before them and gone after them.
    TCallQueue Calls;
    logview::TPlotModel Model;
    // The selection's timing and spectrum, measured on its worker.
    logview::TSelectionMeasurer Measurer;

    QMenuBar* MainMenu;
    QAction* OpenItem;
    QAction* LogSettingsItem;
    QAction* SaveImageItem;
    QAction* ExportCsvItem;
    QAction* QuitItem;
    QAction* WholeLogItem;
    QAction* ZoomInItem;
    QAction* ZoomOutItem;
    QAction* GoToTimeItem;
    QAction* NextMarkItem;
    QAction* PreviousMarkItem;
    QAction* AutoScaleItem;
    QAction* ResetLaneZoomItem;
    QAction* FollowItem;
    QAction* SpectrumItem;
    QMenu* ChannelsMenu;
    std::vector<QAction*> ChannelItems;
    QSplitter* Splitter;
    logview::TPlotView* PlotView;
    QLabel* CursorLine;
    // The cursors' readout: the values and statistics, and the timing and
    // spectrum peaks (measured on a worker while that tab or the spectrum
    // window is shown).
    QTabWidget* ReadoutTabs;
    QTableWidget* CursorTable;
    QTableWidget* TimingTable;
    logview::TSpectrumWindow* SpectrumWindow;
    QStatusBar* StatusBar;
    QLabel* PointerLine;
    QLabel* MeasureLine;
    QLabel* LogLine;
    QTimer* FollowTime;
    QTimer* MeasureTime; // the progress of a measuring

    void OpenItemClick(QObject* Sender);
    void LogSettingsItemClick(QObject* Sender);
    void SaveImageItemClick(QObject* Sender);
    void ExportCsvItemClick(QObject* Sender);
    void GoToTimeItemClick(QObject* Sender);
    void NextMarkItemClick(QObject* Sender);
    void PreviousMarkItemClick(QObject* Sender);
    void AutoScaleItemClick(QObject* Sender);
    void ResetLaneZoomItemClick(QObject* Sender);
    void FollowItemClick(QObject* Sender);
    void ChannelItemClick(QObject* Sender);
    void SpectrumItemClick(QObject* Sender);
    void FollowTimeTimer(QObject* Sender);
    void MeasureTimeTimer(QObject* Sender);
    // After every change of the view, the cursors or the log.
    void PlotViewChange();
    // The log file a drag carries (one local file), else empty.
    static QString DroppedLog(const QMimeData* data);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void FillChannelsMenu();
    // Measures the selection between the cursors when the timing or the
    // spectrum is shown (else stops), and shows what there is.
    void UpdateMeasuring();
    void ShowMeasurements();
    // A measuring run ended (posted from its worker).
    void MeasuringEnded();
    QString ExportDataTo(const QString& path, logview::TDataFormat format);
    // "NAME - Log Viewer", or the program's name without a log.
    void ShowTitle();
    // The log's path and what it was opened with (for Log Settings).
    QString FPath;
    logview::TRunDescription FRun;
    void ShowLogLine();
    void Fail(const QString& message);
    // The error line of a save that failed, or "Saved NAME." in the status
    // line; returns the error.
    QString ReportSaving(const QString& path, const QString& error);
    bool FLost = false;
    // The logs shown, counted (a cut counts as another log): what a
    // measuring request names.
    std::uint64_t FLogNumber = 0;
    // The results on show: the request's, or while it is measured the last
    // ones of this log (drawn as earlier ones).
    std::shared_ptr<const logview::TSelectionMeasurement> FShown;
};
