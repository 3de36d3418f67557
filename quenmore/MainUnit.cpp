#include "MainUnit.h"

#include "ImmediateScan.h"
#include "VoltsList.h"
#include "board/BoardList.h"
#include "board/Voxtrel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLayout>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int PollInterval = 100; // ms
constexpr int VoltsLineHeight = 11;

} // namespace

TMainForm::TMainForm(QWidget* parent) : TForm(parent) {
    // A top-level window without a parent has its own taskbar entry on Qt, so
    // the main window is the one the taskbar shows.
    setWindowTitle(QStringLiteral("Quenmore"));
    setFont(Application::DialogFont(11));
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setAutoFillBackground(true);

    Panel1 = new QWidget(this);
    Panel1->setFixedWidth(209);

    GroupBox1 = new QGroupBox(QStringLiteral("Device"), Panel1);
    GroupBox1->setFixedHeight(38);
    DeviceCombo = new QComboBox(GroupBox1); // not editable: the user only picks a line
    DeviceCombo->move(3, 11);
    DeviceCombo->setFixedWidth(200);

    Panel2 = new QWidget(Panel1);
    Panel2->setFixedHeight(72);
    GoButton = new QPushButton(QStringLiteral("&Go"), Panel2);
    GoButton->setGeometry(8, 8, 112, 24);
    StopButton = new QPushButton(QStringLiteral("&Stop"), Panel2);
    StopButton->setGeometry(8, 40, 112, 24);
    StopButton->setEnabled(false);
    SetDefaultButton(GoButton);
    SetCancelButton(StopButton);

    RangeRadios = new TRadioGroup(QStringLiteral("Range"),
                                  {QStringLiteral("±12V"), QStringLiteral("±5V"),
                                   QStringLiteral("±2.5V"), QStringLiteral("±1.25V"),
                                   QStringLiteral("±.625V"), QStringLiteral("±.3125V"),
                                   QStringLiteral("(reserved)"), QStringLiteral("±10V")},
                                  Panel1);
    RangeRadios->SetItemIndex(1);

    auto* panel1Layout = new QVBoxLayout(Panel1);
    panel1Layout->setContentsMargins(0, 0, 0, 0);
    panel1Layout->setSpacing(0);
    panel1Layout->addWidget(GroupBox1);
    panel1Layout->addWidget(RangeRadios, 1);
    panel1Layout->addWidget(Panel2);

    VoltsList = new TVoltsList(VoltsLineHeight, this);
    VoltsList->setFont(Application::FixedPitchFont(11));
    for (int n = 0; n < quenmore::ScanChannelCount; ++n) {
        VoltsList->addItem(QStringLiteral("CH %1").arg(n));
    }

    auto* formLayout = new QHBoxLayout(this);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(0);
    formLayout->addWidget(Panel1);
    formLayout->addWidget(VoltsList, 1);

    PollTime = new QTimer(this);
    PollTime->setInterval(PollInterval);
    QObject::connect(PollTime, &QTimer::timeout, this,
                     [this] { Application::Guarded([this] { PollTimeTimer(PollTime); }); });

    OnClick(GoButton, this, &TMainForm::GoButtonClick);
    OnClick(StopButton, this, &TMainForm::StopButtonClick);

    resize(381, 240); // client area
    move(304, 80);

    FormCreate(this);
}

void TMainForm::FormCreate(QObject* /*Sender*/) {
    FillBoardList(DeviceCombo);
}

void TMainForm::GoButtonClick(QObject* /*Sender*/) {
    StopButton->setEnabled(true);
    PollTime->start();
    GoButton->setEnabled(false);
}

void TMainForm::StopButtonClick(QObject* /*Sender*/) {
    GoButton->setEnabled(true);
    PollTime->stop();
    StopButton->setEnabled(false);
}

void TMainForm::PollTimeTimer(QObject* /*Sender*/) {
    // Board and range are read afresh at every tick, so a change while
    // polling takes effect at the next one. Both go to the library as they
    // are (-1 for an empty board list); it decides what it accepts.
    const std::int64_t deviceIndex = DeviceCombo->currentIndex();
    const auto rangeCode = static_cast<std::uint32_t>(RangeRadios->ItemIndex());
    quenmore::TScanResult scan; // every channel 0.0 until the scan fills it
    scan.Code = ADC_GetImmediateScanV(deviceIndex, scan.Volts.data(), rangeCode);
    const quenmore::TTickOutcome outcome = quenmore::TickOutcome(scan);

    if (outcome.StopPolling) {
        VoltsList->clear();
        VoltsList->addItem(QString::fromStdString(outcome.Lines.front()));
        // Runs the handler as a click of the button would, whatever its state.
        StopButtonClick(StopButton);
        return;
    }
    while (VoltsList->count() < static_cast<int>(outcome.Lines.size())) {
        VoltsList->addItem(QString());
    }
    for (std::size_t n = 0; n < outcome.Lines.size(); ++n) {
        VoltsList->item(static_cast<int>(n))->setText(QString::fromStdString(outcome.Lines[n]));
    }
}
