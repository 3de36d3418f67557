#include "LogSettingsDialog.h"

#include "logread/LogRead.h"
#include "logread/SettingsText.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QVBoxLayout>

#include <stdexcept>

namespace logview {

TLogSettingsDialog::TLogSettingsDialog(QWidget* parent, const QString& path,
                                       const TRunDescription& current, const QString& why)
    : QDialog(parent), FCurrent(current) {
    setWindowTitle(QStringLiteral("Log Settings"));
    setMinimumWidth(480);
    auto* layout = new QVBoxLayout(this);
    auto* name = new QLabel(QFileInfo(path).fileName(), this);
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    layout->addWidget(name);
    if (!why.isEmpty()) {
        auto* reason = new QLabel(why, this);
        reason->setWordWrap(true);
        layout->addWidget(reason);
    }

    auto* form = new QFormLayout();
    // The format is a label and not a field, because opening a log goes by the format of its
    // content.
    auto* format = new QLabel(
        QStringLiteral("%1 (from its content)").arg(LogFormatTitle(current.Format.value_or(lfRaw))),
        this);
    form->addRow(QStringLiteral("Format:"), format);
    RateEdit = new QLineEdit(this);
    RateEdit->setPlaceholderText(QStringLiteral("Hz per channel, such as 62500"));
    if (current.Rate) {
        // The C locale writes the decimal point that ParseRate reads back, whatever the system's
        // own settings are.
        RateEdit->setText(QLocale::c().toString(*current.Rate, 'g', 12));
    }
    form->addRow(QStringLiteral("&Rate (Hz):"), RateEdit);
    RangeBox = new QComboBox(this);
    // The items are added in code order, so an item's index is its range code; Description reads
    // the code back from the index.
    for (std::uint32_t code = 0; code < logread::RangeCodeCount; ++code) {
        RangeBox->addItem(RangeTitle(code));
    }
    // With no range known the box starts at code 1, which is then the answer if the user does not
    // change it.
    RangeBox->setCurrentIndex(static_cast<int>(current.RangeCode.value_or(1)));
    form->addRow(QStringLiteral("R&ange:"), RangeBox);
    BufferSizeEdit = new QLineEdit(this);
    BufferSizeEdit->setPlaceholderText(QStringLiteral("not known (optional)"));
    if (current.BufferSize) {
        BufferSizeEdit->setText(QString::number(*current.BufferSize));
    }
    BufferSizeEdit->setToolTip(
        QStringLiteral("The run's DMA buffer size in bytes, or hexadecimal with 0x: the logger's "
                       "memo shows \"DMADataSize = 7800\", which is 0x7800. With it, short "
                       "transfers and a partial last buffer are told exactly."));
    form->addRow(QStringLiteral("DMA &buffer size (bytes):"), BufferSizeEdit);
    layout->addLayout(form);

    ErrorLine = new QLabel(this);
    ErrorLine->setWordWrap(true);
    ErrorLine->setStyleSheet(QStringLiteral("color: #c00000"));
    ErrorLine->hide();
    layout->addWidget(ErrorLine);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accept ends in the virtual done, so the check there applies to the OK button and to the
    // Enter key alike.
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    RateEdit->setFocus();
}

TRunDescription TLogSettingsDialog::Description() const {
    TRunDescription description = FCurrent;
    if (RateEdit->text().trimmed().isEmpty()) {
        throw std::invalid_argument(
            "Give the run's rate: its scans per second per channel, in Hz.");
    }
    description.Rate = ParseRate(RateEdit->text());
    description.RangeCode = static_cast<std::uint32_t>(RangeBox->currentIndex());
    description.BufferSize.reset();
    if (!BufferSizeEdit->text().trimmed().isEmpty()) {
        description.BufferSize = logread::BufferSizeFromText(BufferSizeEdit->text());
    }
    return description;
}

// Accepting parses the fields and drops the result; the parse is there for its exception. On a
// failure the method returns without calling QDialog::done, which keeps the dialog open with the
// typed text in place. Cancel skips the check, so wrong input cannot hold the user in the dialog.
void TLogSettingsDialog::done(int result) {
    if (result == QDialog::Accepted) {
        try {
            (void)Description();
        } catch (const std::invalid_argument& error) {
            ErrorLine->setText(QString::fromStdString(error.what()));
            ErrorLine->show();
            return;
        }
    }
    QDialog::done(result);
}

std::optional<TRunDescription> TLogSettingsDialog::Ask(QWidget* parent, const QString& path,
                                                       const TRunDescription& current,
                                                       const QString& why) {
    TLogSettingsDialog dialog(parent, path, current, why);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    // The fields still exist after exec, as the dialog lives until this function returns. done has
    // already parsed the same texts, so this second parse does not throw.
    return dialog.Description();
}

} // namespace logview
