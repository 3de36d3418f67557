#include "MainUnit.h"

#include "run/LogMessages.h"

#include "board/BoardList.h"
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
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int ControlPanelWidth = 212;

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

} // namespace

TMainForm::TMainForm(QWidget* parent) : TForm(parent) {
    setWindowTitle("A/D Logging Demo");
    setFont(Application::DialogFont(11));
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
    FRun = std::make_unique<TRun>(
        Handle(), TRunEvents{[this](const std::string& line) { ShowRunLine(line); },
                             [this] { StopHaltedRun(); }, [this] { EndRunThatEnded(); }});
    for (const UINT message : TRun::RunMessages) {
        SetMessageHandler(message, [this](TMessage& Message) {
            Message.Result = 0;
            FRun->HandleMessage(Message.Msg, Message.WParam, Message.LParam);
        });
    }
    FBacklogTimer = new QTimer(this);
    FBacklogTimer->setInterval(BacklogRefreshMs);
    connect(FBacklogTimer, &QTimer::timeout, this, [this] { RefreshBacklog(); });

    FormCreate(this);
}

// A run left behind by a Stop that failed ends with the run object.
TMainForm::~TMainForm() = default;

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
    const std::int64_t device = DeviceCombo->currentIndex();
    TRun::ResetBoard(device); // before any check: a click with bad settings resets it too
    TRunSettings settings;
    try {
        settings = CheckedRunSettings(device, static_cast<std::uint32_t>(RangeRadios->ItemIndex()),
                                      DifferentialCheck->isChecked(), ChEdit->text().toStdString(),
                                      HzEdit->text().toStdString());
        settings.Format = LogFormatOfChoice(LogFormatRadios->ItemIndex());
    } catch (...) {
        SetSettingsEnabled(true);
        throw; // the default handler shows the message
    }
    if (!FRun->Start(settings)) {
        SetSettingsEnabled(true);
        return;
    }
    SetStopEnabled(true);
    FBacklogTimer->start();
}

void TMainForm::StopButtonClick(QObject* /*Sender*/) {
    SetStopEnabled(false);
    // Stop's wait handles the window's messages, so the threads' lines and
    // the backlog keep arriving while the run drains.
    FRun->Stop([] { Application::ProcessMessages(); });
    FBacklogTimer->stop();
    RefreshBacklog();
    SetSettingsEnabled(true);
}

void TMainForm::ShowRunLine(const std::string& line) {
    AddLine(QString::fromUtf8(line.c_str()));
}

void TMainForm::StopHaltedRun() {
    // Stop runs at once, inside the handler of the message that asked for
    // it; only while Stop may be pressed (not during a Stop).
    if (StopButton->isEnabled()) {
        StopButton->click();
    }
}

void TMainForm::EndRunThatEnded() {
    // A run whose thread ended by itself (a failure) is over: the window
    // returns to idle as after a Stop, whose sequence then completes at once
    // and says "Done.".
    StopHaltedRun();
}

void TMainForm::RefreshBacklog() {
    const std::int64_t depth = FRun->TakeBacklog();
    DepthLabel->setText(depth != 0 ? "Backed Up " + QString::number(depth) : QString());
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (StopButton->isEnabled()) {
        StopButton->click();
    }
    event->accept();
}
