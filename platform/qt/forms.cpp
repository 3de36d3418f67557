/*
 * Supplies the window behaviour shared by forms: key handling for default and cancel buttons, a
 * radio group addressed by index, font choice and the display of exceptions. A form offers each
 * event to FMessages first and passes it to QWidget only if it was not taken there. Exception text
 * flows from HandleException through ShowException to one replaceable presenter, which is shared
 * by the whole program.
 */
#include "platform/forms.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

Application::ExceptionPresenter& Presenter() {
    // Built on first use, so it is ready even for calls made during static initialisation. The
    // reference returned lets SetExceptionPresenter replace the stored function.
    static Application::ExceptionPresenter presenter = [](const std::string& message) {
        QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationDisplayName(),
                              QString::fromStdString(message));
    };
    return presenter;
}

// The first of families that the system has, else its choice for the kind.
QFont FirstFontOf(const QStringList& families, QFont::StyleHint kind, int pixelSize) {
    QFont font;
    // The hint matters when no family matches: Qt then picks a font of this kind.
    font.setStyleHint(kind);
    for (const QString& family : families) {
        if (QFontDatabase::hasFamily(family)) {
            font.setFamily(family);
            break;
        }
    }
    font.setPixelSize(pixelSize);
    return font;
}

} // namespace

// The window id is passed as a function, not a value, because winId() can create the native window
// and the id may change later.
TForm::TForm(QWidget* parent)
    : QWidget(parent),
      FMessages(
          this, [](const std::function<void()>& handler) { Application::Guarded(handler); },
          [this] { return static_cast<quintptr>(winId()); }) {}

TForm::~TForm() = default;

// The old button is cleared before the new one is set, so passing the same button again leaves it
// marked. Null leaves the form without a default button.
void TForm::SetDefaultButton(QPushButton* button) {
    if (FDefaultButton != nullptr) {
        FDefaultButton->setDefault(false);
    }
    FDefaultButton = button;
    if (FDefaultButton != nullptr) {
        FDefaultButton->setDefault(true);
    }
}

bool TForm::event(QEvent* event) {
    return FMessages.Deliver(event) || QWidget::event(event);
}

bool TForm::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
    return FMessages.DeliverNative(eventType, message, result) ||
           QWidget::nativeEvent(eventType, message, result);
}

// Return, Enter and Escape act only without modifiers; the keypad flag is let through because the
// keypad's Enter key carries it.
void TForm::keyPressEvent(QKeyEvent* event) {
    // Only keys that the focused control did not take arrive here.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            // A focused push button wins over the default one: with the focus on another button,
            // Enter clicks that button.
            auto* focused = qobject_cast<QPushButton*>(focusWidget());
            QPushButton* target = focused != nullptr ? focused : FDefaultButton;
            if (target != nullptr && target->isEnabled() && target->isVisible()) {
                target->click();
            }
            // Accepted even if no button could be clicked, so the key does not travel on to a
            // parent widget.
            event->accept();
            return;
        }
        if (event->key() == Qt::Key_Escape) {
            if (FCancelButton != nullptr && FCancelButton->isEnabled() &&
                FCancelButton->isVisible()) {
                FCancelButton->click();
            }
            event->accept();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent), FGroup(new QButtonGroup(this)) {
    // The items share the group's height evenly, however small it was made.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(0);
    int index = 0;
    for (const QString& item : items) {
        auto* button = new QRadioButton(item, this);
        button->setMinimumHeight(1);
        // Ids are given explicitly as 0, 1, 2 in item order, so the checked id is the item index.
        // Ids chosen by Qt would be negative.
        FGroup->addButton(button, index++);
        layout->addWidget(button);
        FButtons.push_back(button);
    }
}

// Gives -1 when no item is checked.
int TRadioGroup::ItemIndex() const {
    return FGroup->checkedId();
}

// An index outside the items, such as -1, clears the selection.
void TRadioGroup::SetItemIndex(int index) {
    if (index >= 0 && index < Count()) {
        Button(index)->setChecked(true);
        return;
    }
    // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted for the
    // loop and must be restored afterwards.
    FGroup->setExclusive(false);
    for (QRadioButton* button : FButtons) {
        button->setChecked(false);
    }
    FGroup->setExclusive(true);
}

namespace Application {

QFont DialogFont(int pixelSize) {
    return FirstFontOf({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                        QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")},
                       QFont::SansSerif, pixelSize);
}

QFont FixedPitchFont(int pixelSize) {
    return FirstFontOf({QStringLiteral("Lucida Console"), QStringLiteral("Courier New"),
                        QStringLiteral("DejaVu Sans Mono")},
                       QFont::Monospace, pixelSize);
}

// Handlers run inside this call, so a caller's state may have changed when it returns.
void ProcessMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void ShowException(const std::string& message) {
    // Copy first: a presenter may be replaced while it runs.
    const ExceptionPresenter presenter = Presenter();
    // An empty presenter is allowed and drops the message.
    if (presenter) {
        presenter(message);
    }
}

// Must be called while an exception is being handled: the bare throw raises it again to find its
// type, and without one it ends the program.
void HandleException() {
    std::string message;
    try {
        throw;
    } catch (const std::exception& error) {
        message = error.what();
    } catch (...) {
        message = "Unknown exception.";
    }
    ShowException(message);
}

// Hands back the previous presenter so that a caller can restore it later.
ExceptionPresenter SetExceptionPresenter(ExceptionPresenter presenter) {
    ExceptionPresenter previous = std::move(Presenter());
    Presenter() = std::move(presenter);
    return previous;
}

} // namespace Application
