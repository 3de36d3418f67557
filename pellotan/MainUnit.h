// The digital I/O panel: the 16 lines of the chosen board as level pictures
// that a click toggles, and one "Out" button per port that makes the port an
// output while it is down. A 1 ms timer reads the lines and redraws the
// pictures whose level changed.
#pragma once

#include "LevelImage.h"
#include "platform/forms.h"

#include <QPushButton>

#include <array>
#include <cstdint>
#include <memory>

class QComboBox;
class QGroupBox;
class QLabel;
class QTimer;

// A toggle button with a Tag (the port it serves) that, like a speed button,
// never takes the keyboard focus.
class TSpeedButton final : public QPushButton {
public:
    TSpeedButton(const QString& caption, int tag, QWidget* parent);
    int Tag() const { return FTag; }

private:
    int FTag;
};

// The panel's state (one window per program).
extern int64_t DeviceIndex; // the board in use: the board list's position
extern uint32_t LevelBits;  // last value read from or written to the line register
extern bool bRefreshAll;    // the next tick redraws all 16 pictures
extern std::array<TLevelImage*, 16> BitImages;               // by line number (= Tag)
extern std::array<TSpeedButton*, 2> OutButtons;              // by port number (= Tag)
extern std::array<std::unique_ptr<QPixmap>, 2> LevelBitmaps; // by level: 0 low, 1 high

// Sets the down state of OutButtons[PortIndex] (down when Value is nonzero)
// without running its click handler, so nothing is written to the board.
void SetOutButtonDown(int PortIndex, uint32_t Value);

class TMainForm final : public TForm {
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;
    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    // Controls, as laid out at design time.
    QGroupBox* GroupBox1;
    QComboBox* DeviceCombo;
    QGroupBox* GroupBox2;
    QGroupBox* GroupBox3;
    std::array<QLabel*, 16> BitLabel;        // by line: BitLabelA0..A7, BitLabelB0..B7
    std::array<TLevelImage*, 16> LevelImage; // by line: LevelImage0..LevelImage15
    TSpeedButton* OutButtonA;
    TSpeedButton* OutButtonB;
    QTimer* ReadTime;

    // Event handlers.
    void FormCreate(QObject* Sender);
    void FormDestroy(QObject* Sender);
    void DeviceComboChange(QObject* Sender);
    void OutButtonClick(QObject* Sender);
    void LevelImageClick(QObject* Sender);
    void ReadTimeTimer(QObject* Sender);

private:
    QGroupBox* MakePortBox(const QString& caption, int height, int port);
};
