#include "MainUnit.h"
#include "QtPrinters.h"
#include "WorkFolder.h"
#include "run/LogMessages.h"

#include "platform/kernel.h"
#include "platform/sysutils.h"
#include "platform/winuser.h"
#include "simboard/VoxtrelSim.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <cstdint>

namespace {

const char* const HaltLine1 = "Logging too backed up, risk of memory overflow. Halting.";
const char* const HaltLine2 =
    "May need to use a smaller log format(raw is smallest), or log to a faster drive.";

class MainFormTest : public ::testing::Test {
protected:
    MainFormTest() {
        // The presenter is shared by the whole program and this one captures the fixture, so the
        // earlier one is kept to be put back.
        previousPresenter = Application::SetExceptionPresenter(
            [this](const std::string& message) { shown.push_back(message); });
    }
    // This body runs before the members are destroyed, so the lambda is out of use before its list
    // is gone.
    ~MainFormTest() override { Application::SetExceptionPresenter(previousPresenter); }

    // The usual order of the two parameters is swapped so that wParam, the run's number in a halt
    // message, can be left out for texts.
    void Post(UINT message, LPARAM lParam, WPARAM wParam = 0) {
        PostMessageW(form.Handle(), message, wParam, lParam);
        form.DeliverPostedMessages();
    }
    // An empty memo gives one empty line, not none, since splitting an empty text yields one empty
    // part.
    QStringList Lines() const { return form.LogMemo->toPlainText().split('\n'); }

    // Declared before the form, so the folder exists first and is destroyed after it.
    WorkFolder folder;
    TMainForm form;
    std::vector<std::string> shown;
    Application::ExceptionPresenter previousPresenter;
};

TEST_F(MainFormTest, StartsWithTheDefaults) {
    EXPECT_EQ(form.windowTitle(), "A/D Logging Demo");
    EXPECT_EQ(form.RangeRadios->ItemIndex(), 1);
    EXPECT_EQ(form.RangeRadios->Button(6)->text(), "reserved");
    EXPECT_EQ(form.ChEdit->text(), "16");
    EXPECT_EQ(form.HzEdit->text(), "62500");
    EXPECT_FALSE(form.DifferentialCheck->isChecked());
    EXPECT_EQ(form.LogFormatRadios->ItemIndex(), 1);
    EXPECT_TRUE(form.GoButton->isEnabled());
    EXPECT_FALSE(form.StopButton->isEnabled());
    EXPECT_EQ(form.DepthLabel->text(), "");
    EXPECT_GE(form.DeviceCombo->count(), 1);
    EXPECT_EQ(form.DeviceCombo->currentIndex(), 0);
    EXPECT_EQ(form.ControlPanel->width(), 212);
}

TEST_F(MainFormTest, HaltOfTheRunStopsItOnceThenOnlyShows) {
    form.LogFormatRadios->SetItemIndex(0);
    form.GoButton->click();
    ASSERT_TRUE(form.StopButton->isEnabled());
    // Go has already written its start lines; counting them lets the test look only at what the
    // halt adds.
    const int startLines = static_cast<int>(Lines().size());
    // The stop runs to its end inside this call: all four lines and the buttons' states are
    // checked without further waiting.
    Post(WM_LOGHALT, 256, form.Run().Number());
    QStringList lines = Lines().mid(startLines);
    // The note about priority depends on the user's rights, so it is dropped wherever it appears.
    lines.removeIf([](const QString& line) {
        return line.startsWith(QString::fromStdString(NoRaisedPriorityText));
    });
    EXPECT_EQ(lines, (QStringList{HaltLine1, HaltLine2, "Worker thread was stopped.", "Done."}));
    EXPECT_FALSE(form.StopButton->isEnabled());
    EXPECT_TRUE(form.GoButton->isEnabled());
    EXPECT_EQ(form.DepthLabel->text(), "");

    const auto linesAfterTheHalt = Lines().size();
    Post(WM_LOGHALT, 300, form.Run().Number()); // no run: nothing
    EXPECT_EQ(Lines().size(), linesAfterTheHalt);
}

// A run whose thread ends by itself (here the board completes its second
// transfer with error 5) returns the window to idle as a Stop does, its
// lines in the same order, without Stop pressed.
TEST_F(MainFormTest, RunThatEndsByItselfReturnsToIdle) {
    ASSERT_EQ(VoxtrelSim_Configure("board0.completion=2:5", nullptr, 0), 0u);
    form.LogFormatRadios->SetItemIndex(0);
    form.GoButton->click();
    ASSERT_TRUE(form.StopButton->isEnabled());
    const auto startLines = Lines().size();
    // The thread's messages, until its end has been taken (bounded).
    const std::uint64_t end = GetTickCount64() + 10000;
    while (!form.GoButton->isEnabled() && GetTickCount64() < end) {
        form.DeliverPostedMessages();
        Sleep(1);
    }
    form.DeliverPostedMessages();
    VoxtrelSim_Reset();
    EXPECT_TRUE(form.GoButton->isEnabled());
    EXPECT_FALSE(form.StopButton->isEnabled());
    QStringList lines = Lines().mid(startLines);
    lines.removeIf([](const QString& line) {
        return line.startsWith(QString::fromStdString(NoRaisedPriorityText));
    });
    EXPECT_EQ(lines, (QStringList{"Worker thread exiting with 5.", "Done."}));
    EXPECT_EQ(form.DepthLabel->text(), "");
}

TEST_F(MainFormTest, StatusTextsBecomeLinesIncludingEmptyOnes) {
    // The text travels as a pointer in lParam. The test keeps no pointer to the copy, so only the
    // receiver can free it.
    Post(WM_LOGTEXT, reinterpret_cast<LPARAM>(rtl::StrNew("first")));
    Post(WM_LOGTEXT, reinterpret_cast<LPARAM>(rtl::StrNew("")));
    Post(WM_LOGTEXT, reinterpret_cast<LPARAM>(rtl::StrNew("third")));
    EXPECT_EQ(Lines(), (QStringList{"first", "", "third"}));
}

TEST_F(MainFormTest, DifferentialCheckSetsTheChannelCount) {
    form.ChEdit->setText("16");
    form.DifferentialCheck->click();
    EXPECT_EQ(form.ChEdit->text(), "8");
    form.DifferentialCheck->click();
    EXPECT_EQ(form.ChEdit->text(), "16");
    // Text that is not a number must survive the click and raise no message. This third click
    // turns the box on again.
    form.ChEdit->setText("x");
    form.DifferentialCheck->click();
    EXPECT_EQ(form.ChEdit->text(), "x");
    EXPECT_TRUE(shown.empty());
}

TEST_F(MainFormTest, EnterRunsGoAndEscRunsStopOnlyWhileEnabled) {
    form.show();
    form.ChEdit->setText("7"); // Go reports it, so we see that Go ran
    form.HzEdit->setFocus();
    QTest::keyClick(form.HzEdit, Qt::Key_Return);
    ASSERT_EQ(shown, std::vector<std::string>{"Can't acquire odd number of channels."});
    EXPECT_TRUE(form.GoButton->isEnabled()); // settings usable again

    QTest::keyClick(form.HzEdit, Qt::Key_Escape); // Stop is disabled
    // The memo is still empty, so neither the refused Go nor this Esc wrote a line.
    EXPECT_EQ(form.LogMemo->toPlainText(), "");

    form.ChEdit->setText("16");
    QTest::keyClick(form.HzEdit, Qt::Key_Return);
    ASSERT_TRUE(form.StopButton->isEnabled());
    QTest::keyClick(form.HzEdit, Qt::Key_Escape);
    // Stop finishes within the key press, so its last line is there at once.
    EXPECT_EQ(Lines().last(), "Done.");

    form.GoButton->setEnabled(false);
    QTest::keyClick(form.HzEdit, Qt::Key_Return);
    EXPECT_EQ(shown.size(), 1u);
}

// Qt presses a button whose caption marks an access key when Alt and that
// key are pressed (checked by hand under a real X server: Alt+G starts a
// run, Alt+S stops it); here we check that the keys are bound.
TEST_F(MainFormTest, AccessKeysAreAltGAndAltS) {
    // Qt sets this shortcut from the ampersand in the caption, and does so again whenever the
    // caption changes, so a new caption without the mark would lose the key.
    EXPECT_EQ(form.GoButton->shortcut(), QKeySequence(Qt::ALT | Qt::Key_G));
    EXPECT_EQ(form.StopButton->shortcut(), QKeySequence(Qt::ALT | Qt::Key_S));
}

} // namespace
