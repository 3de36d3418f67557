// The log viewer's spectrum window: the spectra of the shown lanes between
// the cursors, each in its lane's colour with its peak's frequency and
// level beside the plot, a window function to choose, a linear or
// logarithmic frequency axis, and the frequency and level under the
// pointer. The main window measures; this one shows what it is given.
#pragma once

#include "SelectionMeasure.h"
#include "SpectrumRenderer.h"

#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;

namespace logview {

// The plot itself.
class TSpectrumView : public QWidget {
public:
    explicit TSpectrumView(QWidget* parent);
    void SetPicture(TSpectrumPicture picture);
    const TSpectrumPicture& Picture() const { return FPicture; }
    const TSpectrumFrame& Frame() const { return FFrame; }
    // The frequency and level under the pointer, as text, or empty.
    std::function<void(const QString& text)> OnPointer;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    TSpectrumPicture FPicture;
    TSpectrumFrame FFrame;
};

class TSpectrumWindow : public QWidget {
public:
    explicit TSpectrumWindow(QWidget* parent);

    analysis::TWindow Window() const;
    void SetWindow(analysis::TWindow window);
    bool LogFrequency() const;

    // Shows the measurements (none: nothing measured) and a status line
    // (measuring N %, no cursors, a failure) in place of the line that says
    // what was measured: while a new selection is measured the last one
    // stays drawn.
    void Show(std::shared_ptr<const TSelectionMeasurement> measurement, const TViewSource* source,
              const QString& status);

    // Called when the user picks another window function, and when this
    // window is shown or hidden (whether the main window should measure).
    std::function<void()> OnWindowChange;
    std::function<void()> OnVisibility;

    QComboBox* WindowBox;
    QCheckBox* LogFrequencyBox;
    QLabel* InfoLine;
    TSpectrumView* View;
    QLabel* PointerLine;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void Redraw();
    std::shared_ptr<const TSelectionMeasurement> FMeasurement;
    QString FTitle;
    QString FUnit = QStringLiteral("dBV");
    QString FStatus;
};

} // namespace logview
