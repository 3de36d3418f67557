// The log viewer's window: the plot of a log with its overview, the menus,
// the cursors' readout and a status line with what is under the pointer.
// A log that grows is followed: polled every 200 ms.
#pragma once

#include "PlotModel.h"

#include "platform/forms.h"

#include <memory>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QSplitter;
class QStatusBar;
class QTableWidget;
class QTimer;

namespace logview {
class TPlotView;
}

class TMainForm : public TForm {
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // Opens a log; shows why when it cannot and returns false.
    bool OpenLog(const QString& path);
    // Shows a log (the tests' logs in memory).
    void ShowSource(std::unique_ptr<logview::TViewSource> source);
    // Saves the plot as shown / the shown channels between the cursors; an
    // empty string, or the line shown to the user.
    QString SaveImageTo(const QString& path);
    QString ExportCsvTo(const QString& path);
    void GoToTime(double seconds);

    logview::TPlotModel Model;

    QMenuBar* MainMenu;
    QAction* OpenItem;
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
    QAction* FollowItem;
    QMenu* ChannelsMenu;
    std::vector<QAction*> ChannelItems;
    QSplitter* Splitter;
    logview::TPlotView* PlotView;
    QLabel* CursorLine;
    QTableWidget* CursorTable;
    QStatusBar* StatusBar;
    QLabel* PointerLine;
    QLabel* LogLine;
    QTimer* FollowTime;

    void OpenItemClick(QObject* Sender);
    void SaveImageItemClick(QObject* Sender);
    void ExportCsvItemClick(QObject* Sender);
    void GoToTimeItemClick(QObject* Sender);
    void NextMarkItemClick(QObject* Sender);
    void PreviousMarkItemClick(QObject* Sender);
    void AutoScaleItemClick(QObject* Sender);
    void FollowItemClick(QObject* Sender);
    void ChannelItemClick(QObject* Sender);
    void FollowTimeTimer(QObject* Sender);
    // After every change of the view, the cursors or the log.
    void PlotViewChange();

private:
    void FillChannelsMenu();
    void ShowLogLine();
    void Fail(const QString& message);
    bool FLost = false;
};
