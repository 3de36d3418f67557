// The digital I/O window on the simulated board: what each handler reads and
// writes, in which order, and which pictures a timer tick redraws.
#include "MainUnit.h"

#include "ActiveWindow.h"
#include "QtPrinters.h"
#include "SimBoard.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using Counts = std::array<int, 16>;

class PellotanWindow : public SimBoardTest {
protected:
    void SetUp() override {
        // The panel's state is process-wide: back to its values at start.
        DeviceIndex = 0;
        LevelBits = 0;
        bRefreshAll = false;
    }
    void TearDown() override { Form.reset(); }

    // Creates the window; the tests run the timer handler themselves. The
    // old window goes first: its FormDestroy frees the shared pictures.
    TMainForm& Open() {
        Form.reset();
        Form = std::make_unique<TMainForm>();
        Form->ReadTime->stop();
        return *Form;
    }

    void Tick() { Form->ReadTimeTimer(Form->ReadTime); }

    // The board calls since the last look, as text, e.g. "PIO_Out32(0, 68, 0xFF)"
    // or "PIO_In32(0, 72)".
    static std::vector<std::string> TakeCalls() { return voxtrelsim::TakeCallTexts(); }

    static Counts PictureCounts() {
        Counts counts{};
        for (std::size_t line = 0; line < counts.size(); ++line) {
            counts[line] = BitImages[line]->PictureCount();
        }
        return counts;
    }
    static Counts CountsPlus(Counts counts, std::initializer_list<int> lines) {
        for (const int line : lines) {
            ++counts[static_cast<std::size_t>(line)];
        }
        return counts;
    }
    static Counts AllPlusOne(Counts counts) {
        for (int& count : counts) {
            ++count;
        }
        return counts;
    }

    // The levels the 16 pictures show, as bits; a picture that shows
    // neither level fails the test.
    static uint32_t ShownLevels() {
        uint32_t levels = 0;
        for (std::size_t line = 0; line < BitImages.size(); ++line) {
            const qint64 key = BitImages[line]->pixmap().cacheKey();
            if (key == LevelBitmaps[1]->cacheKey()) {
                levels |= 1u << line;
            } else {
                EXPECT_EQ(key, LevelBitmaps[0]->cacheKey()) << "line " << line << " shows no level";
            }
        }
        return levels;
    }

    static void SetDirections(int64_t board, uint32_t value) { PIO_Out32(board, 72, value); }

    std::unique_ptr<TMainForm> Form;
};

TEST_F(PellotanWindow, CreateSelectsTheFirstBoardAndShowsItsDirections) {
    SetDirections(0, 1); // port A output, port B input
    SetDirections(1, 2);
    VoxtrelSim_ClearCalls();

    Form = std::make_unique<TMainForm>();
    EXPECT_TRUE(Form->ReadTime->isActive());
    EXPECT_EQ(Form->ReadTime->interval(), 1);
    Form->ReadTime->stop();

    EXPECT_EQ(Form->windowTitle(), "Digital I/O");
    EXPECT_EQ(Form->DeviceCombo->count(), 2);
    EXPECT_EQ(Form->DeviceCombo->currentIndex(), 0);
    EXPECT_EQ(DeviceIndex, 0);
    EXPECT_TRUE(Form->OutButtonA->isChecked());
    EXPECT_FALSE(Form->OutButtonB->isChecked());
    EXPECT_TRUE(bRefreshAll);
    EXPECT_EQ(PictureCounts(), Counts{}) << "no picture before the first tick";
    for (std::size_t line = 0; line < 16; ++line) {
        EXPECT_EQ(BitImages[line], Form->LevelImage[line]);
        EXPECT_EQ(BitImages[line]->Tag(), static_cast<int>(line));
    }
    EXPECT_EQ(OutButtons[0], Form->OutButtonA);
    EXPECT_EQ(OutButtons[1], Form->OutButtonB);

    // Only reads: the board list, then the direction register of board 0.
    const std::vector<std::string> calls = TakeCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "PIO_In32(0, 72)");
    for (const std::string& call : calls) {
        EXPECT_EQ(call.find("PIO_Out32"), std::string::npos) << call;
    }
}

TEST_F(PellotanWindow, FirstTickDrawsAll16FromTheFirstReading) {
    SetDirections(0, 1);
    PIO_Out32(0, 68, 0x5A);                          // port A drives 0101 1010
    VoxtrelSim_SetExternalLevels(0, 0xFF00, 0xC300); // port B reads 1100 0011
    Open();

    Tick();
    EXPECT_EQ(LevelBits & 0xFFFF, 0xC35Au);
    EXPECT_EQ(PictureCounts(), AllPlusOne(Counts{}));
    EXPECT_EQ(ShownLevels(), 0xC35Au);
    EXPECT_FALSE(bRefreshAll);

    Tick();
    EXPECT_EQ(PictureCounts(), AllPlusOne(Counts{})) << "nothing changed, nothing redrawn";
}

TEST_F(PellotanWindow, ATickRedrawsOnlyTheLinesThatChanged) {
    VoxtrelSim_SetExternalLevels(0, 0xFFFF, 0x0000);
    Open();
    Tick();
    const Counts first = PictureCounts();

    // Line 9 rises at the board between two ticks.
    VoxtrelSim_SetExternalLevels(0, 0xFFFF, 0x0200);
    Tick();
    EXPECT_EQ(PictureCounts(), CountsPlus(first, {9}));
    EXPECT_EQ(ShownLevels(), 0x0200u);

    // Line 4 rises and falls again between two ticks: nothing to redraw.
    VoxtrelSim_SetExternalLevels(0, 0xFFFF, 0x0210);
    VoxtrelSim_SetExternalLevels(0, 0xFFFF, 0x0200);
    Tick();
    EXPECT_EQ(PictureCounts(), CountsPlus(first, {9}));

    // Several lines at once, in both ports.
    VoxtrelSim_SetExternalLevels(0, 0xFFFF, 0x8001);
    Tick();
    EXPECT_EQ(PictureCounts(), CountsPlus(first, {0, 9, 9, 15}));
    EXPECT_EQ(ShownLevels(), 0x8001u);
}

TEST_F(PellotanWindow, APictureClickWritesTheLineRegisterAndTheNextTickRedrawsAll) {
    SetDirections(0, 2); // port B output
    Open();
    Tick();
    const uint32_t before = LevelBits;
    const Counts drawn = PictureCounts();
    TakeCalls();

    QTest::mouseClick(Form->LevelImage[9], Qt::LeftButton, {}, QPoint(12, 12));
    EXPECT_EQ(LevelBits, before ^ 0x200u);
    char expected[64];
    std::snprintf(expected, sizeof expected, "PIO_Out32(0, 68, 0x%X)", before ^ 0x200u);
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{expected}) << "one write, no read";
    EXPECT_TRUE(bRefreshAll);
    EXPECT_EQ(PictureCounts(), drawn) << "the click itself draws nothing";

    Tick();
    EXPECT_EQ(PictureCounts(), AllPlusOne(drawn));
    EXPECT_EQ(ShownLevels(), (before ^ 0x200u) & 0xFFFF) << "port B drives what was written";
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"PIO_In32(0, 68)"});
}

struct OutCase {
    const char* name;
    bool aDown, bDown;       // the buttons before the click
    int clicked;             // port whose button is clicked
    uint32_t levels;         // LevelBits before the click
    uint32_t direction;      // the direction register as read
    uint32_t expectedLevels; // written to the line register first
    uint32_t expectedDirection;
};

TEST_F(PellotanWindow, OutButtonsWriteLinesThenDirectionsWithBothButtonsApplied) {
    const OutCase cases[] = {
        // Port B made an output while port A already is one.
        {"B out with A out", true, false, 1, 0x00001234, 0xA5A5A5A5, 0x0000FF34, 0xA5A5A5A7},
        // Port A made an input: its lines still go to 1 first.
        {"A in", true, false, 0, 0x00000F00, 0x5A5A5A59, 0x00000FFF, 0x5A5A5A58},
        // The register says B is an input, its button says output: the button wins.
        {"A out with B down", false, true, 0, 0xFFFF0000, 0xFFFFFFFC, 0xFFFF00FF, 0xFFFFFFFF},
        // Both released, the register says both out: both bits cleared.
        {"B in with A up", false, true, 1, 0x80000001, 0x00000003, 0x8000FF01, 0x00000000},
    };
    for (const OutCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Open();
        SetOutButtonDown(0, c.aDown ? 1u : 0u);
        SetOutButtonDown(1, c.bDown ? 1u : 0u);
        SetDirections(0, c.direction);
        LevelBits = c.levels;
        bRefreshAll = false;
        TakeCalls();

        QTest::mouseClick(OutButtons[static_cast<std::size_t>(c.clicked)], Qt::LeftButton);

        char lines[64], directions[64];
        std::snprintf(lines, sizeof lines, "PIO_Out32(0, 68, 0x%X)", c.expectedLevels);
        std::snprintf(directions, sizeof directions, "PIO_Out32(0, 72, 0x%X)", c.expectedDirection);
        EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"PIO_In32(0, 72)", lines, directions}));
        EXPECT_EQ(LevelBits, c.expectedLevels);
        EXPECT_TRUE(bRefreshAll);
        EXPECT_EQ(Form->OutButtonA->isChecked(), c.aDown != (c.clicked == 0));
        EXPECT_EQ(Form->OutButtonB->isChecked(), c.bDown != (c.clicked == 1));
    }
}

TEST_F(PellotanWindow, SetOutButtonDownNeverRunsTheClickHandler) {
    Open();
    bRefreshAll = false;
    TakeCalls();
    SetOutButtonDown(1, 2);
    EXPECT_TRUE(Form->OutButtonB->isChecked());
    SetOutButtonDown(1, 0);
    EXPECT_FALSE(Form->OutButtonB->isChecked());
    SetOutButtonDown(0, 0x80000000u);
    EXPECT_TRUE(Form->OutButtonA->isChecked());
    EXPECT_FALSE(bRefreshAll);
    EXPECT_TRUE(TakeCalls().empty());

    // The handler is still attached afterwards.
    QTest::mouseClick(Form->OutButtonA, Qt::LeftButton);
    EXPECT_FALSE(Form->OutButtonA->isChecked());
    EXPECT_EQ(TakeCalls().size(), 3u);
}

TEST_F(PellotanWindow, ChoosingAnotherBoardSetsTheButtonsFromItsDirectionsWithoutWriting) {
    SetDirections(0, 1); // board 0 reads 0x3C5A: port A drives 0x5A, port B reads 0x3C
    PIO_Out32(0, 68, 0x5A);
    VoxtrelSim_SetExternalLevels(0, 0xFF00, 0x3C00);
    SetDirections(1, 2); // board 1 reads 0xA50F: port A reads 0x0F, port B drives 0xA5
    PIO_Out32(1, 68, 0xA500);
    VoxtrelSim_SetExternalLevels(1, 0x00FF, 0x000F);
    Open();
    Tick();
    const uint32_t board0Levels = LevelBits;
    const Counts drawn = PictureCounts();
    TakeCalls();

    // The user picks board 1 (the keyboard moves the closed list).
    Form->DeviceCombo->setFocus();
    QTest::keyClick(Form->DeviceCombo, Qt::Key_Down);
    ASSERT_EQ(Form->DeviceCombo->currentIndex(), 1);
    EXPECT_EQ(DeviceIndex, 1);
    EXPECT_FALSE(Form->OutButtonA->isChecked());
    EXPECT_TRUE(Form->OutButtonB->isChecked());
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"PIO_In32(1, 72)"});
    EXPECT_EQ(LevelBits, board0Levels) << "the levels carry over";
    EXPECT_FALSE(bRefreshAll);

    // The next tick redraws the lines where board 1 differs from board 0.
    Tick();
    EXPECT_EQ(board0Levels & 0xFFFF, 0x3C5Au);
    EXPECT_EQ(LevelBits & 0xFFFF, 0xA50Fu);
    const uint32_t differ = (LevelBits ^ board0Levels) & 0xFFFF;
    Counts expected = drawn;
    for (int line = 0; line < 16; ++line) {
        expected[static_cast<std::size_t>(line)] += ((differ >> line) & 1u) != 0 ? 1 : 0;
    }
    EXPECT_EQ(PictureCounts(), expected);
    EXPECT_EQ(ShownLevels(), LevelBits & 0xFFFF);

    // A selection made by the program runs nothing.
    TakeCalls();
    Form->DeviceCombo->setCurrentIndex(0);
    EXPECT_EQ(DeviceIndex, 1);
    EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(PellotanWindow, WithNoBoardTheTimerAndClicksGoToBoard0) {
    VoxtrelSim_SetBoardCount(0);
    Open();
    EXPECT_EQ(Form->DeviceCombo->count(), 0);
    EXPECT_EQ(DeviceIndex, 0);
    EXPECT_FALSE(Form->OutButtonA->isChecked());
    EXPECT_FALSE(Form->OutButtonB->isChecked());
    EXPECT_TRUE(bRefreshAll);
    std::vector<std::string> calls = TakeCalls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& call) { return call.rfind("PIO_", 0) == 0; }),
              0)
        << "no direction read without a board";

    Tick();
    QTest::mouseClick(Form->LevelImage[3], Qt::LeftButton, {}, QPoint(12, 12));
    QTest::mouseClick(Form->OutButtonB, Qt::LeftButton);
    calls = TakeCalls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].rfind("PIO_In32(0, 68)", 0), 0u) << calls[0];
    EXPECT_EQ(calls[1].rfind("PIO_Out32(0, 68, ", 0), 0u) << calls[1];
    EXPECT_EQ(calls[2].rfind("PIO_In32(0, 72)", 0), 0u) << calls[2];
    EXPECT_EQ(calls[3].rfind("PIO_Out32(0, 68, ", 0), 0u) << calls[3];
    EXPECT_EQ(calls[4].rfind("PIO_Out32(0, 72, ", 0), 0u) << calls[4];
    EXPECT_EQ(PictureCounts(), AllPlusOne(Counts{}));
}

TEST_F(PellotanWindow, PortAClicksShowOnPortBLoopedBack) {
    VoxtrelSim_SetLoopback(0, 1);
    Open();
    Tick();
    QTest::mouseClick(Form->OutButtonA, Qt::LeftButton); // port A drives 1111 1111
    Tick();
    EXPECT_EQ(ShownLevels(), 0xFFFFu);

    for (const int line : {0, 5, 7}) {
        QTest::mouseClick(Form->LevelImage[static_cast<std::size_t>(line)], Qt::LeftButton, {},
                          QPoint(12, 12));
    }
    Tick();
    EXPECT_EQ(ShownLevels(), 0x5E5Eu) << "port B reads what port A drives";

    // Clicking an input line writes it, but the board keeps reading the source.
    QTest::mouseClick(Form->LevelImage[9], Qt::LeftButton, {}, QPoint(12, 12));
    Tick();
    EXPECT_EQ(ShownLevels(), 0x5E5Eu);
}

// Board names of growing length, up to what the board list's 260-byte buffer
// takes: the window keeps its designed client area, centred, and the list
// spans the Device box; a long name is cut in the box, and only the opened
// list may grow wider.
TEST_F(PellotanWindow, LongBoardNamesKeepTheWindowAtItsSize) {
    const QSize designed(224, 256);
    int designedComboWidth = -1;
    for (const int length : {21, 25, 40, 120, 259}) {
        SCOPED_TRACE(length);
        std::string name;
        while (name.size() < static_cast<std::size_t>(length)) {
            name += "Wide bench board MWM ";
        }
        name.resize(static_cast<std::size_t>(length));
        Form.reset();
        ASSERT_EQ(VoxtrelSim_SetBoardName(0, name.data(), static_cast<uint32_t>(name.size())), 0u);
        Open();
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        QApplication::processEvents();

        EXPECT_EQ(Form->DeviceCombo->currentText().toStdString(), "[0] " + name);
        EXPECT_EQ(Form->size(), designed);
        EXPECT_EQ(Form->minimumSize(), designed) << "the window cannot be made narrower";
        EXPECT_EQ(Form->maximumSize(), designed) << "nor wider";
        const QPoint centre = Form->screen()->availableGeometry().center();
        EXPECT_LE((Form->geometry().center() - centre).manhattanLength(), 1)
            << "the client area " << testing::PrintToString(Form->geometry())
            << " is not centred on " << testing::PrintToString(centre);

        EXPECT_EQ(Form->GroupBox1->width(), designed.width());
        const QRect combo = Form->DeviceCombo->geometry();
        EXPECT_TRUE(Form->GroupBox1->contentsRect().contains(combo))
            << "the list " << testing::PrintToString(combo) << " lies inside the box";
        EXPECT_GE(combo.width(), Form->GroupBox1->contentsRect().width() - 4)
            << "and spans its inner width";
        if (designedComboWidth < 0) {
            designedComboWidth = combo.width();
        }
        EXPECT_EQ(combo.width(), designedComboWidth) << "the same for every name";

        if (length >= 120) {
            Form->DeviceCombo->showPopup();
            const QWidget* popup = Form->DeviceCombo->view()->window();
            EXPECT_TRUE(popup->isVisible());
            EXPECT_GT(popup->width(), combo.width()) << "the opened list shows more of the name";
            Form->DeviceCombo->hidePopup();
            EXPECT_EQ(Form->size(), designed);
        }
    }
}

// The Out buttons stand for toggle buttons that never take the keyboard
// focus: Tab passes them by, a click leaves the focus where it was, and Space
// or Enter can never flip a port's direction.
TEST_F(PellotanWindow, OutButtonsNeverTakeTheKeyboardFocus) {
    Open();
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    MakeActiveWindow(Form.get());
    ASSERT_EQ(QApplication::activeWindow(), Form.get());
    QWindow* window = Form->windowHandle();

    Form->DeviceCombo->setFocus();
    for (int n = 0; n < 4; ++n) {
        QTest::keyClick(window, Qt::Key_Tab);
        const QWidget* focused = QApplication::focusWidget();
        EXPECT_NE(focused, Form->OutButtonA) << "Tab " << n;
        EXPECT_NE(focused, Form->OutButtonB) << "Tab " << n;
    }
    EXPECT_FALSE(Form->OutButtonA->isChecked());
    EXPECT_FALSE(Form->OutButtonB->isChecked());

    for (TSpeedButton* button : {Form->OutButtonA, Form->OutButtonB}) {
        SCOPED_TRACE(button->objectName().toStdString());
        Form->DeviceCombo->clearFocus();
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(button->isChecked());
        EXPECT_NE(QApplication::focusWidget(), button) << "the click took the focus";
        TakeCalls();
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(window, key);
        }
        EXPECT_TRUE(button->isChecked()) << "a key flipped it";
        EXPECT_TRUE(TakeCalls().empty()) << "a key wrote to the board";
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_FALSE(button->isChecked());
    }
}

} // namespace
