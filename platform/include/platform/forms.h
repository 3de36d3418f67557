// Windows and their messages on Qt Widgets.
//
// A TForm has a window handle that any thread may post messages to; each
// message is delivered on the window's own thread, in posting order, and
// dispatched to the handler registered for its number. TForm also gives a
// window its default (Enter) and cancel (Esc) buttons. Application holds the
// message loop helpers and the default handler that shows an exception
// raised by an event handler, so that no exception crosses Qt's event loop.
#pragma once

#include "platform/kernel.h"
#include "platform/messages.h"
#include "platform/winuser.h"

#include <QAbstractButton>
#include <QFont>
#include <QGroupBox>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QButtonGroup;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

class TForm : public QWidget {
public:
    explicit TForm(QWidget* parent = nullptr);
    ~TForm() override;

    // The handle that threads post to. Valid for the life of the window (on
    // Windows the window's native handle: its parent and window flags stay
    // as they are made, since changing them would make a new one).
    HWND Handle() const { return FMessages.Handle(); }
    // Handles now every message posted to the window so far.
    void DeliverPostedMessages() { FMessages.DeliverPosted(); }

protected:
    using MessageHandler = TMessageTarget::MessageHandler;
    // Binds a message number to its handler.
    void SetMessageHandler(UINT message, MessageHandler handler) {
        FMessages.SetMessageHandler(message, std::move(handler));
    }

    // Enter clicks the default button (unless the focused control takes
    // Enter itself, or is a button, which is then clicked); Esc clicks the
    // cancel button. Disabled buttons are not clicked. The default button is
    // drawn with the default frame, which tells the user that Enter clicks it.
    void SetDefaultButton(QPushButton* button);
    void SetCancelButton(QPushButton* button) { FCancelButton = button; }

    bool event(QEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    TMessageTarget FMessages;
    QPushButton* FDefaultButton = nullptr;
    QPushButton* FCancelButton = nullptr;
};

// A group box of radio buttons, one column, with ItemIndex -1 for none.
class TRadioGroup : public QGroupBox {
public:
    TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent = nullptr);
    int ItemIndex() const;
    void SetItemIndex(int index);
    int Count() const { return static_cast<int>(FButtons.size()); }
    QRadioButton* Button(int index) const { return FButtons.at(static_cast<std::size_t>(index)); }

private:
    QButtonGroup* FGroup;
    std::vector<QRadioButton*> FButtons;
};

namespace Application {

// Handles every pending event of the calling (main) thread, then returns.
void ProcessMessages();

// Shows the exception now being handled (call from a catch block) with the
// presenter: by default a message box over the active window.
void HandleException();
void ShowException(const std::string& message);

// Replaces the presenter (tests read the message instead of blocking on a
// dialog). Returns the previous one.
using ExceptionPresenter = std::function<void(const std::string& message)>;
ExceptionPresenter SetExceptionPresenter(ExceptionPresenter presenter);

// The windows' fonts, at a character height in pixels: "MS Sans Serif" for
// their text and "Lucida Console" for columns of figures where the system
// has them, else the first it has of like fonts (Windows' own, then
// Debian's DejaVu), else the system's choice for the kind. A missing font
// never falls to the system's default face, which may be a serif one (it is
// under wine).
QFont DialogFont(int pixelSize);
QFont FixedPitchFont(int pixelSize);

// Runs a handler; an exception that leaves it goes to HandleException.
template <class F> void Guarded(F&& handler) {
    try {
        handler();
    } catch (...) {
        HandleException();
    }
}

} // namespace Application

// Connects a button's click to a handler taking the sender, guarded.
template <class Form>
void OnClick(QAbstractButton* button, Form* form, void (Form::*handler)(QObject*)) {
    QObject::connect(button, &QAbstractButton::clicked, form, [form, handler, button] {
        Application::Guarded([&] { (form->*handler)(button); });
    });
}
