#include "SpectrumWindow.h"

#include "Units.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "platform/forms.h"

namespace logview {

namespace {

struct TWindowItem {
    const char* Title;
    analysis::TWindow Window;
};

const TWindowItem WindowItems[] = {
    {"Hann", analysis::TWindow::Hann},
    {"Rectangular", analysis::TWindow::Rectangular},
    {"Blackman-Harris", analysis::TWindow::BlackmanHarris},
    {"Flat top (true levels between bins)", analysis::TWindow::FlatTop},
};

} // namespace

TSpectrumView::TSpectrumView(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setMinimumSize(400, 250);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TSpectrumView::SetPicture(TSpectrumPicture picture) {
    FPicture = std::move(picture);
    update();
}

void TSpectrumView::paintEvent(QPaintEvent* /*event*/) {
    Application::Guarded([this] {
        QPainter painter(this);
        FFrame = TSpectrumRenderer::Paint(painter, size(), FPicture);
    });
}

void TSpectrumView::mouseMoveEvent(QMouseEvent* event) {
    Application::Guarded([this, event] {
        if (!OnPointer) {
            return;
        }
        const QPointF at = event->position();
        if (FPicture.Curves.empty() || !FFrame.Plot.contains(at.toPoint())) {
            OnPointer(QString());
            return;
        }
        OnPointer(QStringLiteral("%1, %2 %3")
                      .arg(SiText(FFrame.FrequencyAt(at.x()), QStringLiteral("Hz")),
                           FixedText(FFrame.LevelAt(at.y()), 1), FPicture.Unit));
    });
}

void TSpectrumView::leaveEvent(QEvent* /*event*/) {
    Application::Guarded([this] {
        if (OnPointer) {
            OnPointer(QString());
        }
    });
}

TSpectrumWindow::TSpectrumWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("Spectrum - Log Viewer"));
    setFont(Application::DialogFont(11));

    auto* windowLabel = new QLabel(QStringLiteral("&Window function:"), this);
    WindowBox = new QComboBox(this);
    for (const TWindowItem& item : WindowItems) {
        WindowBox->addItem(QString::fromLatin1(item.Title));
    }
    windowLabel->setBuddy(WindowBox);
    LogFrequencyBox = new QCheckBox(QStringLiteral("&Logarithmic frequency axis"), this);
    InfoLine = new QLabel(this);
    InfoLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    InfoLine->setWordWrap(true);
    View = new TSpectrumView(this);
    PointerLine = new QLabel(this);
    View->OnPointer = [this](const QString& text) { PointerLine->setText(text); };

    auto* controls = new QHBoxLayout;
    controls->addWidget(windowLabel);
    controls->addWidget(WindowBox);
    controls->addSpacing(16);
    controls->addWidget(LogFrequencyBox);
    controls->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 4);
    layout->addLayout(controls);
    layout->addWidget(InfoLine);
    layout->addWidget(View, 1);
    layout->addWidget(PointerLine);

    QObject::connect(WindowBox, &QComboBox::currentIndexChanged, this, [this] {
        Application::Guarded([this] {
            if (OnWindowChange) {
                OnWindowChange();
            }
        });
    });
    QObject::connect(LogFrequencyBox, &QCheckBox::toggled, this,
                     [this] { Application::Guarded([this] { Redraw(); }); });
    resize(1000, 620);
}

analysis::TWindow TSpectrumWindow::Window() const {
    const int index = std::max(WindowBox->currentIndex(), 0);
    return WindowItems[index].Window;
}

void TSpectrumWindow::SetWindow(analysis::TWindow window) {
    for (int index = 0; index < WindowBox->count(); ++index) {
        if (WindowItems[index].Window == window) {
            WindowBox->setCurrentIndex(index);
        }
    }
}

bool TSpectrumWindow::LogFrequency() const {
    return LogFrequencyBox->isChecked();
}

void TSpectrumWindow::Show(std::shared_ptr<const TSelectionMeasurement> measurement,
                           const TViewSource* source, const QString& status) {
    QString title;
    QString unit = QStringLiteral("dBV");
    if (source != nullptr) {
        unit = LevelUnit(*source);
        title = measurement ? SelectionLine(*measurement, *source) : QString();
    }
    if (measurement == FMeasurement && status == FStatus && title == FTitle && unit == FUnit) {
        return;
    }
    FMeasurement = std::move(measurement);
    FStatus = status;
    FTitle = title;
    FUnit = unit;
    Redraw();
}

void TSpectrumWindow::Redraw() {
    InfoLine->setText(FStatus.isEmpty() ? FTitle : FStatus);
    TSpectrumPicture picture;
    picture.LogFrequency = LogFrequency();
    picture.Unit = FUnit;
    picture.Message = FStatus;
    if (FMeasurement) {
        for (const TLaneMeasurement& lane : FMeasurement->Lanes) {
            if (lane.Values.Spectrum) {
                picture.Curves.push_back({lane.Channel, &*lane.Values.Spectrum});
            }
        }
        if (picture.Curves.empty() && FStatus.isEmpty()) {
            picture.Message = analysis::SpectrumAvailable()
                                  ? QStringLiteral("No spectrum: the selection holds fewer than "
                                                   "two scans.")
                                  : QStringLiteral("No spectrum: this build has no FFT library.");
        }
    }
    View->SetPicture(std::move(picture));
}

void TSpectrumWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Application::Guarded([this] {
        if (OnVisibility) {
            OnVisibility();
        }
    });
}

void TSpectrumWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    Application::Guarded([this] {
        if (OnVisibility) {
            OnVisibility();
        }
    });
}

} // namespace logview
