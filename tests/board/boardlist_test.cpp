// The board list on the simulated board.
#include "SimBoard.h"

#include "board/BoardList.h"

#include <QComboBox>
#include <QSignalSpy>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

using testing::ElementsAre;

namespace {

// Runs FillBoardList on a bare combo box against the simulated driver and compares the lines, the
// selection or the driver calls that come out. Board counts, names, reported name lengths and
// injected faults are set before the fill, since the list is built from the driver's state at that
// moment. The last test does without the fixture and calls BoardListLine, which makes the text of
// a single line, on a buffer of its own.
class BoardListTest : public SimBoardTest {
protected:
    QStringList Lines() {
        QStringList lines;
        for (int i = 0; i < Combo.count(); ++i) {
            lines << Combo.itemText(i);
        }
        return lines;
    }
    // A failed ASSERT_EQ returns from this helper only; the calling test goes on.
    void SetName(std::int64_t board, const std::string& name) {
        ASSERT_EQ(
            VoxtrelSim_SetBoardName(board, name.data(), static_cast<std::uint32_t>(name.size())),
            0u);
    }

    QComboBox Combo;
};

} // namespace

TEST_F(BoardListTest, OneLinePerBoardAndTheFirstSelected) {
    Combo.addItems({"stale", "lines"});
    // The expectation below matches the whole call record, so calls made before the fill have to
    // go first.
    VoxtrelSim_ClearCalls();
    FillBoardList(&Combo);
    EXPECT_EQ(Lines(), QStringList({"[0] Simulated DAQ board 0", "[1] Simulated DAQ board 1"}));
    EXPECT_EQ(Combo.currentIndex(), 0);
    EXPECT_THAT(
        voxtrelsim::CallTexts(),
        ElementsAre("BRD_GetHighestBoardIndex()", "BRD_GetNameA(0, 260)", "BRD_GetNameA(1, 260)"));
}

TEST_F(BoardListTest, NoBoardLeavesTheListEmptyWithNothingSelected) {
    Combo.addItem("stale");
    VoxtrelSim_SetBoardCount(0);
    FillBoardList(&Combo);
    EXPECT_EQ(Combo.count(), 0);
    EXPECT_EQ(Combo.currentIndex(), -1);
    // The cast must keep -1 and not turn it into 4294967295.
    EXPECT_EQ(static_cast<std::int64_t>(Combo.currentIndex()), -1) << "widened with its sign";
}

TEST_F(BoardListTest, NegativeHighestIndexOtherThanMinusOne) {
    // 0x80000000 read as a signed 32-bit index is -2147483648, which a check for -1 alone would
    // let through.
    VoxtrelSim_InjectFault(VOXTREL_SIM_ANY_BOARD, VOXTREL_SIM_OP_BRD_GetHighestBoardIndex, 1,
                           0x80000000u, 1);
    FillBoardList(&Combo);
    EXPECT_EQ(Combo.count(), 0);
}

TEST_F(BoardListTest, NameFailuresKeepTheirLine) {
    VoxtrelSim_SetBoardCount(3);
    VoxtrelSim_InjectFault(1, VOXTREL_SIM_OP_BRD_GetNameA, 1, 31, 1);
    // 2147483649 has its top bit set: printed as a signed number it would read -2147483647.
    VoxtrelSim_InjectFault(2, VOXTREL_SIM_OP_BRD_GetNameA, 1, 2147483649u, 1);
    FillBoardList(&Combo);
    EXPECT_EQ(Lines(), QStringList({"[0] Simulated DAQ board 0", "[1] <Error 31 from BRD_GetName>",
                                    "[2] <Error 2147483649 from BRD_GetName>"}));
    EXPECT_EQ(Combo.currentIndex(), 0);
}

TEST_F(BoardListTest, ErrorLineZeroIsSelectedToo) {
    VoxtrelSim_InjectFault(0, VOXTREL_SIM_OP_BRD_GetNameA, 1, 5, 1);
    FillBoardList(&Combo);
    EXPECT_EQ(Combo.itemText(0), "[0] <Error 5 from BRD_GetName>");
    EXPECT_EQ(Combo.currentIndex(), 0);
}

TEST_F(BoardListTest, ReportedLengthDecidesTheName) {
    struct Case {
        const char* what;
        std::string name;
        std::uint32_t length;
        QString line;
    };
    // The reported length cuts the name, but the 260-byte buffer and a zero byte inside it bound
    // it too: 4000 gives "Bench" where a zero ends the name, and 260 characters where none does.
    const Case cases[] = {
        {"length 0", "Bench", 0, "[0] "},
        {"shorter length", "Bench rig", 5, "[0] Bench"},
        {"longer than the buffer, short name", "Bench", 4000, "[0] Bench"},
        {"longer than the buffer, buffer full", std::string(300, 'N'), 4000,
         "[0] " + QString(260, 'N')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetName(0, c.name);
        VoxtrelSim_SetNameLength(0, c.length);
        FillBoardList(&Combo);
        EXPECT_EQ(Combo.itemText(0), c.line);
    }
}

TEST_F(BoardListTest, IndexOfTenAndMoreKeepsAllItsDigits) {
    // 101 boards have the indexes 0 to 100, so one, two and three digits all occur.
    VoxtrelSim_SetBoardCount(101);
    FillBoardList(&Combo);
    ASSERT_EQ(Combo.count(), 101);
    EXPECT_EQ(Combo.itemText(10), "[10] Simulated DAQ board 10");
    EXPECT_EQ(Combo.itemText(100), "[100] Simulated DAQ board 100");
}

TEST_F(BoardListTest, NamesAreDecodedFromTheAnsiCodePage) {
    SetName(0, "Rig \x80\x97\xE9\x93x\x94");
    FillBoardList(&Combo);
    EXPECT_EQ(Combo.itemText(0), QString::fromUtf8("[0] Rig €—é“x”"));
}

TEST_F(BoardListTest, FillingRaisesNoChangeSignal) {
    Combo.addItem("stale");
    // The spies are made after the stale item, because adding the first item to an empty box
    // changes its index and would be counted.
    QSignalSpy changed(&Combo, &QComboBox::currentIndexChanged);
    QSignalSpy activated(&Combo, &QComboBox::activated);
    FillBoardList(&Combo);
    FillBoardList(&Combo);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(activated.count(), 0);
    EXPECT_EQ(Combo.currentIndex(), 0);
}

TEST(BoardListLine, NeverReadsPastTheBuffer) {
    // A buffer of exactly the size given, no zero byte in it: asan would
    // catch any read past its end.
    auto buffer = std::make_unique<char[]>(8);
    std::memset(buffer.get(), 'x', 8);
    // The reported lengths go from far too long, over one too many, to exactly the buffer's size.
    EXPECT_EQ(BoardListLine(3, 0, buffer.get(), 8, 0xFFFFFFFFu), "[3] xxxxxxxx");
    EXPECT_EQ(BoardListLine(3, 0, buffer.get(), 8, 9), "[3] xxxxxxxx");
    EXPECT_EQ(BoardListLine(3, 0, buffer.get(), 8, 8), "[3] xxxxxxxx");
    // With an error code the name is not needed, so a null buffer of size 0 must do.
    EXPECT_EQ(BoardListLine(-1, 0x80000000u, nullptr, 0, 0),
              "[-1] <Error 2147483648 from BRD_GetName>");
}
