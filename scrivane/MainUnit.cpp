#include "MainUnit.h"

#include "RunControl.h"
#include "RunValues.h"
#include "formats/LogFormats.h"

#include "board/BoardList.h"
#include "board/Voxtrel.h"
#include "platform/sysutils.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TThreadPtr<TDataThread> DataThread;

namespace {

constexpr int ControlPanelWidth = 212;
// Longest pause between two passes of Stop's message loop.
constexpr DWORD StopPassMs = 10;

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

QLabel* NewCentredLabel(const QString& caption, QWidget* parent, const QRect& place) {
    auto* label = new QLabel(caption, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setGeometry(place);
    return label;
}

QWidget* NewStackedPanel(QVBoxLayout* stack, QWidget* panel, int height) {
    panel->setFixedHeight(height);
    stack->addWidget(panel);
    return panel;
}

void DisposeLogText(WPARAM /*wParam*/, LPARAM lParam) {
    rtl::StrDispose(reinterpret_cast<char*>(lParam));
}

} // namespace

TMainForm::TMainForm(QWidget* parent) : TForm(parent) {
    setWindowTitle("A/D Logging Demo");
    QFont font("MS Sans Serif");
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    setFont(font);
    move(304, 80);
    resize(364, 437);

    auto* windowLayout = new QHBoxLayout(this);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    windowLayout->setSpacing(0);
    LogMemo = new QPlainTextEdit(this);
    LogMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ControlPanel = new QWidget(this);
    ControlPanel->setFixedWidth(ControlPanelWidth);
    windowLayout->addWidget(LogMemo, 1);
    windowLayout->addWidget(ControlPanel);

    // The settings are stacked from the top of the panel, each as wide as it.
    auto* stack = new QVBoxLayout(ControlPanel);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    GroupBox1 = new QGroupBox("Device", ControlPanel);
    NewStackedPanel(stack, GroupBox1, 38);
    DeviceCombo = new QComboBox(GroupBox1);
    DeviceCombo->setGeometry(8, 14, 201, 21);

    RangeRadios = new TRadioGroup("Range",
                                  {QString::fromUtf8("±12V"), QString::fromUtf8("±5V"),
                                   QString::fromUtf8("±2.5V"), QString::fromUtf8("±1.25V"),
                                   QString::fromUtf8("±.625V"), QString::fromUtf8("±.3125V"),
                                   "reserved", QString::fromUtf8("±10V")},
                                  ControlPanel);
    RangeRadios->SetItemIndex(1);
    NewStackedPanel(stack, RangeRadios, 145);

    Panel3 = NewStackedPanel(stack, new QWidget(ControlPanel), 96);
    DifferentialCheck = new QCheckBox("Differential", Panel3);
    DifferentialCheck->setGeometry(8, 0, 196, 16);
    Label3 = NewCentredLabel("Channels", Panel3, QRect(0, 16, 212, 17));
    ChEdit = new QLineEdit("16", Panel3);
    ChEdit->setGeometry(8, 32, 196, 21);
    Label1 = NewCentredLabel("Speed per channel (Hz)", Panel3, QRect(0, 56, 212, 17));
    HzEdit = new QLineEdit("62500", Panel3);
    HzEdit->setGeometry(8, 72, 196, 21);

    LogFormatRadios =
        new TRadioGroup("Log Format", {"Raw (.bin)", "All Channels (.csv)"}, ControlPanel);
    LogFormatRadios->SetItemIndex(1);
    NewStackedPanel(stack, LogFormatRadios, 51);

    Panel2 = NewStackedPanel(stack, new QWidget(ControlPanel), 70);
    GoButton = new QPushButton("&Go", Panel2);
    GoButton->setGeometry(8, 8, 120, 24);
    StopButton = new QPushButton("&Stop", Panel2);
    StopButton->setGeometry(8, 40, 120, 24);
    StopButton->setEnabled(false);

    DepthLabel = new QLabel(ControlPanel);
    DepthLabel->setAlignment(Qt::AlignCenter);
    NewStackedPanel(stack, DepthLabel, 17);
    stack->addStretch(1);

    SetDefaultButton(GoButton);
    SetCancelButton(StopButton);
    // Tab reaches each radio group at its default item; the arrow keys move
    // within the group.
    QWidget* previous = DeviceCombo;
    for (QWidget* next : std::initializer_list<QWidget*>{RangeRadios->Button(1), DifferentialCheck,
                                                         ChEdit, HzEdit, LogFormatRadios->Button(1),
                                                         GoButton, StopButton, LogMemo}) {
        QWidget::setTabOrder(previous, next);
        previous = next;
    }

    OnClick(GoButton, this, &TMainForm::GoButtonClick);
    OnClick(StopButton, this, &TMainForm::StopButtonClick);
    OnClick(DifferentialCheck, this, &TMainForm::DifferentialCheckClick);
    connect(DeviceCombo, &QComboBox::activated, this,
            [this] { Application::Guarded([this] { DeviceComboChange(DeviceCombo); }); });

    SetMessageDisposer(WM_LOGTEXT, DisposeLogText);
    SetMessageHandler(WM_LOGDEPTH, [this](TMessage& message) { WMLogDepth(message); });
    SetMessageHandler(WM_LOGTEXT, [this](TMessage& message) { WMLogText(message); });
    MainFormHandle = Handle();

    FormCreate(this);
}

TMainForm::~TMainForm() {
    EndRun();
    if (MainFormHandle == Handle()) {
        MainFormHandle = 0;
    }
}

void TMainForm::FormCreate(QObject* /*Sender*/) {
    // The device list spans the group box at its top; the check box spans
    // its panel at the top.
    auto* deviceLayout = new QVBoxLayout(GroupBox1);
    deviceLayout->setContentsMargins(2, 0, 2, 2);
    deviceLayout->addWidget(DeviceCombo, 0, Qt::AlignTop);
    DifferentialCheck->setGeometry(0, 0, ControlPanelWidth, 16);

    FillBoardList(DeviceCombo);
    DeviceComboChange(nullptr);
}

void TMainForm::DeviceComboChange(QObject* /*Sender*/) {
    // The board is read from the list when Go runs.
}

void TMainForm::DifferentialCheckClick(QObject* /*Sender*/) {
    const auto text =
        ChannelTextForMode(ChEdit->text().toStdString(), DifferentialCheck->isChecked());
    if (text) {
        ChEdit->setText(Text(*text));
    }
}

void TMainForm::SetSettingsEnabled(bool Value) {
    DeviceCombo->setEnabled(Value);
    RangeRadios->setEnabled(Value);
    DifferentialCheck->setEnabled(Value);
    HzEdit->setEnabled(Value);
    GoButton->setEnabled(Value);
}

void TMainForm::SetStopEnabled(bool Value) {
    StopButton->setEnabled(Value);
}

void TMainForm::AddLine(const QString& text) {
    LogMemo->appendPlainText(text);
}

void TMainForm::GoButtonClick(QObject* /*Sender*/) {
    SetSettingsEnabled(false);
    DeviceIndex = DeviceCombo->currentIndex();
    BRD_Reset(DeviceIndex);

    std::uint32_t rangeCode = 0;
    bool differential = false;
    std::uint32_t channels = 0;
    double rate = 0;
    std::uint8_t format = lfRaw;
    try {
        rangeCode = static_cast<std::uint32_t>(RangeRadios->ItemIndex());
        differential = DifferentialCheck->isChecked();
        const std::int32_t count = rtl::StrToInt(ChEdit->text().toStdString());
        CheckChannelCount(count, differential);
        channels = static_cast<std::uint32_t>(count);
        const std::string rateText = HzEdit->text().toStdString();
        rate = rtl::StrToFloat(rateText);
        CheckRate(rate, rateText);
        const int formatIndex = LogFormatRadios->ItemIndex();
        if (formatIndex == 0) {
            format = lfRaw;
        } else if (formatIndex == 1) {
            format = lfAllCSV;
        } else {
            throw rtl::Exception("Invalid log format #" + rtl::IntToStr(formatIndex) + ".");
        }
    } catch (...) {
        SetSettingsEnabled(true);
        throw; // the default handler shows the message
    }

    // Stop whatever DMA an earlier run left going.
    std::uint32_t error = SendDMAControl(DeviceIndex, DMA_STOP);
    if (error != 0 && error != 1229) {
        AddLine("Error " + Text(rtl::UIntToStr(error)) + " stopping.");
        SetSettingsEnabled(true);
        return;
    }
    if (DataThread) {
        TThreadPtr<TDataThread> previous = std::move(DataThread);
        previous.reset(); // ends and waits for a thread left by a failed stop
    }
    // Nothing of an earlier run reads these any more.
    LogFormat = format;
    RunRangeCode = rangeCode;

    Sleep(1);
    BRD_Reset(DeviceIndex);
    Sleep(1);
    PIO_Out32(DeviceIndex, RegDMABufferSize, 0xF00);
    DMADataSize = PIO_In32(DeviceIndex, RegDMABufferSize) << 3;
    AddLine("DMADataSize = " + Text(rtl::IntToHex(DMADataSize, 1)));
    if (DMADataSize < MinDMADataSize) {
        AddLine("DMADataSize is too small.");
        SetSettingsEnabled(true);
        return;
    }
    if (DMADataSize > MaxDMADataSize) {
        AddLine("DMADataSize is too large.");
        SetSettingsEnabled(true);
        return;
    }

    ADC_SetRange1(DeviceIndex, 0, 0xFFFFFFFFu, rangeCode);
    ADC_SetRange1(DeviceIndex, 1, 0xFFFFFFFFu, rangeCode);
    ADC_SetRate(DeviceIndex, 0, rate);
    const std::uint16_t word = ControlWord(channels, differential);

    error = SendDMAControl(DeviceIndex, DMA_START);
    if (error != 0) {
        AddLine("Error " + Text(rtl::UIntToStr(error)) + " starting.");
    }

    DataThread.reset(CreateDataThread());
    DataThread->hDataWnd = Handle();
    DataThread->FNSuffix = FileNameSuffix(rate, rangeCode, differential);
    DataThread->Start();
    Sleep(1);

    AddLine("Start/Stop = " + Text(rtl::IntToHex(word | 1u, 4)) + "/" +
            Text(rtl::IntToHex(word & 0xFFFEu, 4)));
    PIO_Out32(DeviceIndex, RegStart1, 0x10);
    PIO_Out32(DeviceIndex, RegStart2, word | 0x20000u);
    PIO_Out32(DeviceIndex, RegStart3, word | 0x30000u);
    SetStopEnabled(true);
}

void TMainForm::StopButtonClick(QObject* /*Sender*/) {
    SetStopEnabled(false);
    PIO_Out32(DeviceIndex, RegStart1, 0);
    PIO_Out32(DeviceIndex, RegStart3, 0xFCEE);
    PIO_PollForIRQ(DeviceIndex, 0);
    const std::uint32_t error = SendDMAControl(DeviceIndex, DMA_STOP);
    if (error != 0) {
        AddLine("Error " + Text(rtl::UIntToStr(error)) + " stopping.");
        SetSettingsEnabled(true);
        return; // the thread is left running; the next Go ends it
    }
    if (DataThread) {
        DataThread->Terminate();
        // The threads' messages keep arriving while the run drains; between
        // passes the window's thread sleeps on the done event.
        do {
            Application::ProcessMessages();
        } while (!DataThread->WaitDone(StopPassMs));
        // The thread's last messages were posted before it set its done
        // event; show them before "Done.".
        Application::ProcessMessages();
    }
    DataThread.reset();
    SetSettingsEnabled(true);
    AddLine("Done.");
}

void TMainForm::WMLogDepth(TMessage& Message) {
    Message.Result = 0;
    const LPARAM depth = Message.LParam;
    DepthLabel->setText(depth != 0 ? "Backed Up " + QString::number(depth) : QString());
    if (depth >= 256 && StopButton->isEnabled()) {
        AddLine("Logging too backed up, risk of memory overflow. Halting.");
        AddLine("May need to use a smaller log format(raw is smallest), or log to a faster drive.");
        StopButton->click();
    }
}

void TMainForm::WMLogText(TMessage& Message) {
    Message.Result = 0;
    auto* text = reinterpret_cast<char*>(Message.LParam);
    AddLine(QString::fromUtf8(text));
    rtl::StrDispose(text);
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (StopButton->isEnabled()) {
        StopButton->click();
    }
    event->accept();
}

// A run left behind (a failed stop) is ended when the window goes; the
// thread stops DMA on its own board and is waited for.
void TMainForm::EndRun() {
    DataThread.reset();
}
