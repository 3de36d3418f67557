// The dialog that asks what a log's name does not tell (a renamed log), or
// lets the user correct it: the run's rate, its input range and, optionally,
// its DMA buffer size. The format comes from the log's content.
#pragma once

#include "LogOpener.h"

#include <QDialog>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;

namespace logview {

class TLogSettingsDialog : public QDialog {
public:
    // current: what is known (the name's or the last given values); why:
    // a line above the fields, empty for none.
    TLogSettingsDialog(QWidget* parent, const QString& path, const TRunDescription& current,
                       const QString& why);

    // What the fields say; raises std::invalid_argument with the line for
    // the user.
    TRunDescription Description() const;

    // Asks; none when the user cancels.
    static std::optional<TRunDescription> Ask(QWidget* parent, const QString& path,
                                              const TRunDescription& current, const QString& why);

    QLineEdit* RateEdit;
    QComboBox* RangeBox;
    QLineEdit* BufferSizeEdit;
    QLabel* ErrorLine;

    void done(int result) override;

private:
    TRunDescription FCurrent;
};

} // namespace logview
