// The logger's window: the settings of a run, Go and Stop, the writer's
// backlog, and a memo of status lines that the run posts to it.
#pragma once

#include "run/RunControl.h"

#include "platform/forms.h"

#include <QString>

#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

class TMainForm : public TForm {
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    void FormCreate(QObject* Sender);
    void DeviceComboChange(QObject* Sender);
    void DifferentialCheckClick(QObject* Sender);
    void GoButtonClick(QObject* Sender);
    void StopButtonClick(QObject* Sender);

    void SetSettingsEnabled(bool Value);
    void SetStopEnabled(bool Value);

    // Adds a line at the end of the memo.
    void AddLine(const QString& text);

    // The run that Go starts and Stop ends.
    TRun& Run() { return *FRun; }

    QWidget* ControlPanel;
    QGroupBox* GroupBox1;
    QComboBox* DeviceCombo;
    TRadioGroup* RangeRadios;
    QWidget* Panel3;
    QCheckBox* DifferentialCheck;
    QLabel* Label3;
    QLineEdit* ChEdit;
    QLabel* Label1;
    QLineEdit* HzEdit;
    TRadioGroup* LogFormatRadios;
    QWidget* Panel2;
    QPushButton* GoButton;
    QPushButton* StopButton;
    QLabel* DepthLabel;
    QPlainTextEdit* LogMemo;

    // How often the backlog label is refreshed while a run is on: it shows
    // the deepest backlog since the last refresh.
    static constexpr int BacklogRefreshMs = 250;

protected:
    // A run still going is stopped first, so every queued buffer reaches
    // the file and the board stops converting.
    void closeEvent(QCloseEvent* event) override;

private:
    // The run's news (its TRunEvents).
    void ShowRunLine(const std::string& line);
    void StopHaltedRun();
    void EndRunThatEnded();
    // Shows the run's deepest backlog since the last refresh.
    void RefreshBacklog();

    std::unique_ptr<TRun> FRun;
    QTimer* FBacklogTimer;
};
