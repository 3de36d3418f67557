/*
 * Builds the panel and carries line levels between the board's registers and the screen. The
 * constructor lays out and connects the controls, then FormCreate draws the pictures, fills the
 * global tables, reads the port directions and starts the timer. Each tick reads the line register
 * into LevelBits and redraws what changed. A click changes LevelBits, writes it to the board at
 * once and leaves the drawing to the next tick through bRefreshAll. Ticks and clicks run in the
 * same event loop, so the shared globals need no lock.
 */
#include "MainUnit.h"

#include "DigitalLines.h"
#include "board/BoardList.h"
#include "board/Voxtrel.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

using namespace DigitalLines;

int64_t DeviceIndex = 0;
uint32_t LevelBits = 0;
bool bRefreshAll = false;
std::array<TLevelImage*, 16> BitImages{};
std::array<TSpeedButton*, 2> OutButtons{};
std::array<std::unique_ptr<QPixmap>, 2> LevelBitmaps;

namespace {

// Design-time geometry of a port box: bit 7 of the port at the left.
constexpr int CellLeft = 8;
constexpr int CellWidth = 24;
constexpr int LabelTop = 16;
constexpr int LabelHeight = 16;
constexpr int PictureTop = 32;

constexpr int ClientWidth = 224;
constexpr int ClientHeight = 256;

// Runs a handler from Qt's event loop without letting an exception through.
template <class Handler> auto Guard(TMainForm* form, Handler handler, QObject* sender) {
    // The outer lambda outlives this call and so copies its captures; the inner one may use
    // references because it runs within the outer one.
    return [form, handler, sender] { Application::Guarded([&] { (form->*handler)(sender); }); };
}

} // namespace

TSpeedButton::TSpeedButton(const QString& caption, int tag, QWidget* parent)
    : QPushButton(caption, parent), FTag(tag) {
    // A speed button never takes the keyboard focus, so no key can flip it.
    setFocusPolicy(Qt::NoFocus);
    setCheckable(true);
    setChecked(false);
}

void SetOutButtonDown(int PortIndex, uint32_t Value) {
    // at() throws for a port other than 0 or 1. OutButtons must already be filled, as a null entry
    // would be dereferenced below.
    TSpeedButton* button = OutButtons.at(static_cast<std::size_t>(PortIndex));
    const QSignalBlocker noClick(button);
    button->setChecked(Value != 0);
}

TMainForm::TMainForm(QWidget* parent) : TForm(parent) {
    setWindowTitle(QStringLiteral("Digital I/O"));
    setFont(Application::DialogFont(11));
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    // The client area is fixed: nothing inside, a long board name included,
    // may widen it, and the user cannot resize it.
    setFixedSize(ClientWidth, ClientHeight);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    GroupBox1 = new QGroupBox(QStringLiteral("Device"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setFixedHeight(38);
    DeviceCombo = new QComboBox(GroupBox1);
    DeviceCombo->setObjectName(QStringLiteral("DeviceCombo"));
    // The list's width is the box's, never its lines': a long name shows cut,
    // and only the opened list may be wider.
    DeviceCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    DeviceCombo->setMinimumContentsLength(0);
    DeviceCombo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // A starting position only: the layout that FormCreate adds to GroupBox1 places the list from
    // then on.
    DeviceCombo->setGeometry(8, 16, 208, DeviceCombo->sizeHint().height());
    stack->addWidget(GroupBox1);

    GroupBox2 = MakePortBox(QStringLiteral("Port A"), 96, 0);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    stack->addWidget(GroupBox2);
    GroupBox3 = MakePortBox(QStringLiteral("Port B"), 105, 1);
    GroupBox3->setObjectName(QStringLiteral("GroupBox3"));
    stack->addWidget(GroupBox3);
    // The boxes take 38 + 96 + 105 = 239 of the 256 pixels; the stretch takes the other 17, so the
    // boxes stay together at the top.
    stack->addStretch(1);

    OutButtonA = new TSpeedButton(QStringLiteral("Out"), 0, GroupBox2);
    OutButtonA->setObjectName(QStringLiteral("OutButtonA"));
    OutButtonB = new TSpeedButton(QStringLiteral("Out"), 1, GroupBox3);
    OutButtonB->setObjectName(QStringLiteral("OutButtonB"));
    for (TSpeedButton* button : {OutButtonA, OutButtonB}) {
        button->setGeometry(8, 64, 192, 24);
        OnClick(button, this, &TMainForm::OutButtonClick);
    }

    ReadTime = new QTimer(this);
    ReadTime->setObjectName(QStringLiteral("ReadTime"));
    ReadTime->setInterval(1);

    // activated reports only a choice made by the user, so setting the index in code does not run
    // the handler.
    connect(DeviceCombo, &QComboBox::activated, this,
            Guard(this, &TMainForm::DeviceComboChange, DeviceCombo));
    // Both MakePortBox calls must come first: together they fill the 16 entries, which have no
    // value before that.
    for (TLevelImage* image : LevelImage) {
        connect(image, &TLevelImage::clicked, this,
                Guard(this, &TMainForm::LevelImageClick, image));
    }
    connect(ReadTime, &QTimer::timeout, this, Guard(this, &TMainForm::ReadTimeTimer, ReadTime));

    // Comes after all controls exist, because it copies their pointers into the global tables and
    // starts the timer.
    FormCreate(this);

    // Centred once the list is filled, when nothing changes the size any more.
    if (const QScreen* display = screen(); display != nullptr) {
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(),
                                        display->availableGeometry()));
    }
}

TMainForm::~TMainForm() {
    FormDestroy(this);
}

QGroupBox* TMainForm::MakePortBox(const QString& caption, int height, int port) {
    auto* box = new QGroupBox(caption, this);
    box->setFixedHeight(height);
    const QChar portLetter = port == 0 ? QLatin1Char('A') : QLatin1Char('B');
    for (int bit = LinesPerPort - 1; bit >= 0; --bit) {
        const int line = LinesPerPort * port + bit;
        const int left = CellLeft + CellWidth * (LinesPerPort - 1 - bit);

        auto* label = new QLabel(QString::number(bit), box);
        label->setObjectName(QStringLiteral("BitLabel%1%2").arg(portLetter).arg(bit));
        label->setAlignment(Qt::AlignCenter);
        label->setGeometry(left, LabelTop, CellWidth, LabelHeight);
        BitLabel[static_cast<std::size_t>(line)] = label;

        auto* image = new TLevelImage(line, box);
        image->setGeometry(left, PictureTop, PictureSize, PictureSize);
        LevelImage[static_cast<std::size_t>(line)] = image;
    }
    return box;
}

void TMainForm::FormCreate(QObject* /*Sender*/) {
    LevelBitmaps[0] = std::make_unique<QPixmap>(DrawLevelPicture(false));
    LevelBitmaps[1] = std::make_unique<QPixmap>(DrawLevelPicture(true));

    // The list spans the inner width of its box, at the top.
    auto* top = new QVBoxLayout(GroupBox1);
    top->setContentsMargins(2, 0, 2, 0);
    top->addWidget(DeviceCombo, 0, Qt::AlignTop);

    // Both tables must be filled before DeviceComboChange runs below, since it sets the buttons
    // through OutButtons.
    BitImages = LevelImage;
    OutButtons = {OutButtonA, OutButtonB};

    FillBoardList(DeviceCombo);
    if (DeviceCombo->count() > 0) {
        DeviceCombo->setCurrentIndex(0);
        // Called directly because setCurrentIndex does not emit activated; without it the buttons
        // would not show the first board's directions.
        DeviceComboChange(DeviceCombo);
    }

    // The labels have no picture yet, so the first tick has to draw all of them, whatever the
    // levels are.
    bRefreshAll = true;
    ReadTime->start();
}

// The bitmaps are globals and would otherwise live until after main has returned, when the
// QApplication that pixmaps need is gone.
void TMainForm::FormDestroy(QObject* /*Sender*/) {
    LevelBitmaps[0].reset();
    LevelBitmaps[1].reset();
}

// Only the buttons are set from the new board here; its line levels arrive with the next tick,
// which compares them with the last value of the board before.
void TMainForm::DeviceComboChange(QObject* /*Sender*/) {
    DeviceIndex = DeviceCombo->currentIndex();
    const uint32_t direction = PIO_In32(DeviceIndex, DirectionRegister);
    SetOutButtonDown(0, direction & 1u);
    SetOutButtonDown(1, direction & 2u);
}

void TMainForm::OutButtonClick(QObject* Sender) {
    // TSpeedButton has no Q_OBJECT macro, so qobject_cast cannot identify it and dynamic_cast is
    // used.
    const auto* button = dynamic_cast<const TSpeedButton*>(Sender);
    if (button == nullptr || button->Tag() < 0 || button->Tag() >= PortCount ||
        OutButtons[static_cast<std::size_t>(button->Tag())] != button) {
        return;
    }
    // A checkable button changes state before it reports the click, so isChecked() already gives
    // the new direction. The register is read first to keep its other bits.
    const uint32_t direction =
        WithPortDirections(PIO_In32(DeviceIndex, DirectionRegister), OutButtons[0]->isChecked(),
                           OutButtons[1]->isChecked());
    // All eight lines of the clicked port go to 1, whichever way the button went: for port B,
    // 0x0012 becomes 0xFF12. The levels are written before the direction, so a port that becomes
    // an output starts from these levels and not from older ones.
    LevelBits = PortLinesHigh(LevelBits, button->Tag());
    PIO_Out32(DeviceIndex, LineRegister, LevelBits);
    PIO_Out32(DeviceIndex, DirectionRegister, direction);
    bRefreshAll = true;
}

void TMainForm::LevelImageClick(QObject* Sender) {
    const auto* image = qobject_cast<const TLevelImage*>(Sender);
    if (image == nullptr || image->Tag() < 0 || image->Tag() >= LineCount ||
        BitImages[static_cast<std::size_t>(image->Tag())] != image) {
        return;
    }
    LevelBits = ToggleLine(LevelBits, image->Tag());
    PIO_Out32(DeviceIndex, LineRegister, LevelBits);
    bRefreshAll = true;
}

void TMainForm::ReadTimeTimer(QObject* /*Sender*/) {
    // The last value may come from a click that no tick has drawn. The value read back can then
    // equal it and the comparison finds no change, which is why writes set bRefreshAll.
    const uint32_t previous = LevelBits;
    LevelBits = PIO_In32(DeviceIndex, LineRegister);
    const uint32_t redraw = LinesToRedraw(previous, LevelBits, bRefreshAll);
    bRefreshAll = false;
    if ((redraw & 0xFFFFu) == 0) {
        return;
    }
    for (int line = 0; line < LineCount; ++line) {
        if (((redraw >> line) & 1u) != 0) {
            const std::size_t level = (LevelBits >> line) & 1u;
            BitImages[static_cast<std::size_t>(line)]->SetPicture(*LevelBitmaps[level]);
        }
    }
}
