#include "MainUnit.h"

#include "QtPrinters.h"
#include "SimBoard.h"
#include "platform/sysutils.h"

#include <QApplication>
#include <QBackingStore>
#include <QComboBox>
#include <QImage>
#include <QListWidget>
#include <QPaintEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::string> ListLines(const QListWidget* list) {
    std::vector<std::string> lines;
    for (int n = 0; n < list->count(); ++n) {
        lines.push_back(list->item(n)->text().toStdString());
    }
    return lines;
}

std::vector<VoxtrelSimCall> ScanCalls() {
    return voxtrelsim::Calls({{VOXTREL_SIM_OP_ADC_GetImmediateScanV}});
}

// A window over a freshly reset simulated board; the decimal separator is
// restored afterwards.
class QuenmoreWindow : public SimBoardTest {
protected:
    void SetUp() override {
        FSavedSeparator = rtl::FormatSettings.DecimalSeparator;
        rtl::FormatSettings.DecimalSeparator = '.';
    }
    void TearDown() override {
        Form.reset();
        rtl::FormatSettings.DecimalSeparator = FSavedSeparator;
    }
    TMainForm& Create() {
        Form = std::make_unique<TMainForm>();
        return *Form;
    }
    bool Polling() const {
        return !Form->GoButton->isEnabled() && Form->StopButton->isEnabled() &&
               Form->PollTime->isActive();
    }
    bool Stopped() const {
        return Form->GoButton->isEnabled() && !Form->StopButton->isEnabled() &&
               !Form->PollTime->isActive();
    }
    void Tick() { Form->PollTimeTimer(Form->PollTime); }

    std::unique_ptr<TMainForm> Form;

private:
    char FSavedSeparator = '.';
};

TEST_F(QuenmoreWindow, StartsStoppedWithTheDesignedWindow) {
    TMainForm& form = Create();
    form.show();
    EXPECT_EQ(form.windowTitle(), "Quenmore");
    EXPECT_EQ(form.size(), QSize(381, 240));
    EXPECT_EQ(form.pos(), QPoint(304, 80));
    EXPECT_TRUE(Stopped());
    EXPECT_EQ(form.PollTime->interval(), 100);
    EXPECT_TRUE(form.GoButton->isDefault()) << "Go is drawn as the default button";
    EXPECT_FALSE(form.StopButton->isDefault());

    std::vector<std::string> designed;
    for (int n = 0; n < 16; ++n) {
        designed.push_back("CH " + std::to_string(n));
    }
    EXPECT_EQ(ListLines(form.VoltsList), designed);

    const char* const ranges[] = {"±12V",   "±5V",     "±2.5V",      "±1.25V",
                                  "±.625V", "±.3125V", "(reserved)", "±10V"};
    ASSERT_EQ(form.RangeRadios->Count(), 8);
    for (int n = 0; n < 8; ++n) {
        EXPECT_EQ(form.RangeRadios->Button(n)->text().toStdString(), ranges[n]);
        // Every item lies inside the group, which lies inside the window.
        EXPECT_TRUE(form.RangeRadios->rect().contains(form.RangeRadios->Button(n)->geometry()))
            << n;
    }
    EXPECT_EQ(form.RangeRadios->ItemIndex(), 1);

    // The default simulated set-up has two boards; the first is selected.
    EXPECT_EQ(form.DeviceCombo->count(), 2);
    EXPECT_EQ(form.DeviceCombo->currentIndex(), 0);
    EXPECT_TRUE(ScanCalls().empty());
}

TEST_F(QuenmoreWindow, GoAndStopSwitchPollingWithButtonsAndKeys) {
    TMainForm& form = Create();
    form.show();

    form.GoButton->click();
    EXPECT_TRUE(Polling());
    EXPECT_TRUE(ScanCalls().empty()); // the first scan waits for the first tick
    form.StopButton->click();
    EXPECT_TRUE(Stopped());

    // Esc only while Stop is enabled, Enter only while Go is.
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_TRUE(Stopped());
    QTest::keyClick(&form, Qt::Key_Return);
    EXPECT_TRUE(Polling());
    QTest::keyClick(&form, Qt::Key_Return);
    EXPECT_TRUE(Polling());
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_TRUE(Stopped());
}

// Volts that the +-10 V range (RangeCode 7) converts without loss: whole
// counts of 10 V / 32768.
constexpr uint32_t Range10V = 7;
double CountsAt10V(int counts) {
    return counts * 10.0 / 32768.0;
}

struct ChannelCase {
    uint32_t channel;
    int counts;
    const char* line;
};
// Channels not named here read 0 V.
const ChannelCase ScanCases[] = {
    {1, 32767, "Ch  1:  9.9996948 V"},
    {2, -32768, "Ch  2: -10.0000000 V"}, // wider than ten columns, not cut
    {3, 4096, "Ch  3:  1.2500000 V"},
    {12, -1638, "Ch 12: -0.4998779 V"}, // the minus sign fills the ten columns
    {15, -4096, "Ch 15: -1.2500000 V"},
};

std::vector<std::string> ExpectedScanLines(char separator) {
    std::vector<std::string> lines;
    for (int n = 0; n < 16; ++n) {
        lines.push_back(std::string(n < 10 ? "Ch  " : "Ch ") + std::to_string(n) + ":  0" +
                        separator + "0000000 V");
    }
    for (const ChannelCase& c : ScanCases) {
        std::string line = c.line;
        std::replace(line.begin(), line.end(), '.', separator);
        lines[c.channel] = line;
    }
    return lines;
}

void SetScanSignals(int64_t board) {
    ASSERT_EQ(VoxtrelSim_SetDC(board, VOXTREL_SIM_ALL_CHANNELS, 0.0), 0u);
    for (const ChannelCase& c : ScanCases) {
        ASSERT_EQ(VoxtrelSim_SetDC(board, c.channel, CountsAt10V(c.counts)), 0u);
    }
}

TEST_F(QuenmoreWindow, SuccessfulTickWritesSixteenLines) {
    for (const char separator : {'.', ','}) {
        SCOPED_TRACE(separator);
        rtl::FormatSettings.DecimalSeparator = separator;
        SetScanSignals(0);
        TMainForm& form = Create();
        form.RangeRadios->SetItemIndex(static_cast<int>(Range10V));
        form.GoButton->click();
        Tick();
        EXPECT_EQ(ListLines(form.VoltsList), ExpectedScanLines(separator));
        EXPECT_TRUE(Polling());
        const std::vector<VoxtrelSimCall> calls = ScanCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].DeviceIndex, 0);
        EXPECT_EQ(calls[0].Args[0], Range10V);
        EXPECT_EQ(calls[0].Result, 0u);
        VoxtrelSim_ClearCalls();
    }
}

TEST_F(QuenmoreWindow, FailedScanShowsItsCodeUnsignedAndStopsPolling) {
    TMainForm& form = Create();
    form.GoButton->click();
    ASSERT_EQ(VoxtrelSim_InjectFault(VOXTREL_SIM_ANY_BOARD, VOXTREL_SIM_OP_ADC_GetImmediateScanV, 1,
                                     0x80000001u, 1),
              0u);
    Tick();
    EXPECT_EQ(ListLines(form.VoltsList), std::vector<std::string>{"Error 2147483649."});
    EXPECT_TRUE(Stopped());
}

TEST_F(QuenmoreWindow, SuccessAfterAnErrorRestoresSixteenLines) {
    SetScanSignals(0);
    TMainForm& form = Create();
    form.RangeRadios->SetItemIndex(static_cast<int>(Range10V));
    form.GoButton->click();
    ASSERT_EQ(VoxtrelSim_InjectFault(0, VOXTREL_SIM_OP_ADC_GetImmediateScanV, 1, 5, 1), 0u);
    Tick();
    ASSERT_EQ(ListLines(form.VoltsList), std::vector<std::string>{"Error 5."});
    ASSERT_TRUE(Stopped());

    form.GoButton->click();
    Tick();
    EXPECT_EQ(ListLines(form.VoltsList), ExpectedScanLines('.'));
    EXPECT_TRUE(Polling());
}

TEST_F(QuenmoreWindow, BoardAndRangeChosenWhilePollingReachTheNextScan) {
    TMainForm& form = Create();
    form.GoButton->click();
    Tick();

    form.DeviceCombo->setCurrentIndex(1);
    form.RangeRadios->Button(7)->click();
    EXPECT_EQ(ScanCalls().size(), 1u); // choosing calls nothing
    Tick();
    std::vector<VoxtrelSimCall> calls = ScanCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].DeviceIndex, 1);
    EXPECT_EQ(calls[1].Args[0], 7u);
    EXPECT_TRUE(Polling());

    // The reserved range is passed on; the library refuses it.
    form.RangeRadios->Button(6)->click();
    Tick();
    calls = ScanCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].Args[0], 6u);
    EXPECT_EQ(ListLines(form.VoltsList),
              std::vector<std::string>{"Error " + std::to_string(VOXTREL_SIM_ERROR_RESERVED_RANGE) +
                                       "."});
    EXPECT_TRUE(Stopped());
}

// Records the regions a widget is painted in.
class PaintRecorder final : public QObject {
public:
    explicit PaintRecorder(QWidget* widget) : FWidget(widget) { widget->installEventFilter(this); }
    ~PaintRecorder() override { FWidget->removeEventFilter(this); }
    PaintRecorder(const PaintRecorder&) = delete;
    PaintRecorder& operator=(const PaintRecorder&) = delete;

    std::vector<QRegion> Take() { return std::exchange(FRegions, {}); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == FWidget && event->type() == QEvent::Paint) {
            FRegions.push_back(static_cast<QPaintEvent*>(event)->region());
        }
        return false;
    }

private:
    QWidget* FWidget;
    std::vector<QRegion> FRegions;
};

// The list as the window shows it (what was painted so far) and as a fresh
// painting of its present lines draws it.
QImage ShownList(const TMainForm& form) {
    const QWidget* viewport = form.VoltsList->viewport();
    const auto* painted = dynamic_cast<const QImage*>(form.backingStore()->paintDevice());
    if (painted == nullptr) {
        ADD_FAILURE() << "the window is not painted into an image";
        return {};
    }
    return painted->copy(QRect(viewport->mapTo(&form, QPoint(0, 0)), viewport->size()))
        .convertToFormat(QImage::Format_RGB32);
}
QImage FreshList(const TMainForm& form) {
    return form.VoltsList->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Where two images of one size differ ("" when they are the same).
std::string Difference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) {
        return "sizes " + testing::PrintToString(a.size()) + " and " +
               testing::PrintToString(b.size());
    }
    QRect differ;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) {
                differ |= QRect(x, y, 1, 1);
            }
        }
    }
    return differ.isNull() ? std::string() : "pixels in " + testing::PrintToString(differ);
}

// A tick rewrites the lines in place: a line whose text changed is repainted,
// the list is not laid out and painted again as a whole, and what the window
// shows always equals a fresh painting of the lines, across an error and the
// restart after it.
TEST_F(QuenmoreWindow, ATickRepaintsOnlyTheLinesThatChanged) {
    ASSERT_EQ(VoxtrelSim_SetDC(0, VOXTREL_SIM_ALL_CHANNELS, 1.25), 0u);
    TMainForm& form = Create();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.GoButton->click();
    form.PollTime->stop();
    PaintRecorder painted(form.VoltsList->viewport());
    // A tick and the painting it causes; returns the regions painted.
    const auto tickAndPaint = [&] {
        Tick();
        // A new layout of the list (after its lines were replaced) waits for
        // a timer, and its painting for the next pass.
        for (int pass = 0; pass < 3; ++pass) {
            QApplication::processEvents();
        }
        std::vector<QRegion> regions = painted.Take();
        EXPECT_EQ(Difference(ShownList(form), FreshList(form)), "")
            << "the window does not show what a fresh painting shows";
        painted.Take(); // the fresh painting's
        return regions;
    };

    EXPECT_FALSE(tickAndPaint().empty()) << "the first scan replaced every line";
    EXPECT_TRUE(tickAndPaint().empty()) << "nothing changed, nothing painted";

    // Channel 3 from "Ch  3:  1.2500000 V" to "Ch  3:  2.5000000 V".
    ASSERT_EQ(VoxtrelSim_SetDC(0, 3, 2.5), 0u);
    const std::vector<QRegion> regions = tickAndPaint();
    ASSERT_EQ(regions.size(), 1u);
    const QRect line3 = form.VoltsList->visualItemRect(form.VoltsList->item(3));
    const QRect region = regions[0].boundingRect();
    EXPECT_EQ(region, line3) << "only line 3 is repainted";
    EXPECT_EQ(form.VoltsList->item(3)->text().toStdString(), "Ch  3:  2.5000000 V");

    // An error line, then all sixteen lines again, then one changed line.
    ASSERT_EQ(VoxtrelSim_InjectFault(0, VOXTREL_SIM_OP_ADC_GetImmediateScanV, 1, 5, 1), 0u);
    tickAndPaint();
    ASSERT_EQ(ListLines(form.VoltsList), std::vector<std::string>{"Error 5."});
    form.GoButton->click();
    form.PollTime->stop();
    tickAndPaint();
    ASSERT_EQ(form.VoltsList->count(), 16);
    ASSERT_EQ(VoxtrelSim_SetDC(0, 0, -1.25), 0u);
    tickAndPaint();
    EXPECT_EQ(form.VoltsList->item(0)->text().toStdString(), "Ch  0: -1.2500000 V");
}

TEST_F(QuenmoreWindow, EmptyBoardListPassesMinusOne) {
    ASSERT_EQ(VoxtrelSim_SetBoardCount(0), 0u);
    TMainForm& form = Create();
    EXPECT_EQ(form.DeviceCombo->count(), 0);
    form.GoButton->click();
    Tick();
    const std::vector<VoxtrelSimCall> calls = ScanCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].DeviceIndex, -1);
    EXPECT_EQ(
        ListLines(form.VoltsList),
        std::vector<std::string>{"Error " + std::to_string(VOXTREL_SIM_ERROR_NO_BOARD) + "."});
    EXPECT_TRUE(Stopped());
}

} // namespace
