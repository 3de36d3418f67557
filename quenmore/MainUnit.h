// The voltmeter's window: the board list, the input range, Go and Stop, and
// the list of the 16 channel voltages, read every 100 ms while polling.
#pragma once

#include "platform/forms.h"

class QComboBox;
class QListWidget;
class QPushButton;
class QTimer;

class TMainForm : public TForm {
public:
    explicit TMainForm(QWidget* parent = nullptr);

    QWidget* Panel1;
    QGroupBox* GroupBox1;
    QComboBox* DeviceCombo;
    QWidget* Panel2;
    QPushButton* GoButton;
    QPushButton* StopButton;
    TRadioGroup* RangeRadios;
    QListWidget* VoltsList;
    QTimer* PollTime;

    void FormCreate(QObject* Sender);
    void GoButtonClick(QObject* Sender);
    void StopButtonClick(QObject* Sender);
    void PollTimeTimer(QObject* Sender);
};
