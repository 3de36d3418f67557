// Window handles and their messages on Qt, without widgets.
//
// A handle names a Qt object that any thread may post messages to; each
// message is delivered on the object's own thread, in posting order, and
// dispatched to the handler bound to its number. TForm (forms.h) is a window
// with such a handle; TMessageWindow is a handle with no window at all, for
// programs without one (a command-line program's run reports to it).
#pragma once

#include "platform/kernel.h"
#include "platform/winuser.h"

#include <QObject>

#include <functional>
#include <map>

class QEvent;

struct TMessage {
    UINT Msg;
    WPARAM WParam;
    LPARAM LParam;
    LRESULT Result;
};

// The messages of one handle: its registration and its handlers. Owned by
// the object that receives the messages, and destroyed with it.
class TMessageTarget {
public:
    using MessageHandler = std::function<void(TMessage&)>;
    // Runs a handler; what it does with an exception is the owner's choice.
    using HandlerGuard = std::function<void(const std::function<void()>&)>;

    TMessageTarget(QObject* receiver, HandlerGuard guard);
    // Unregisters the handle; messages still queued are dropped, and their
    // LParam disposed of.
    ~TMessageTarget();
    TMessageTarget(const TMessageTarget&) = delete;
    TMessageTarget& operator=(const TMessageTarget&) = delete;

    HWND Handle() const { return FHandle; }
    void SetMessageHandler(UINT message, MessageHandler handler);
    // For the receiver's event(): true when the event was a message (and has
    // been dispatched).
    bool Deliver(QEvent* event);

private:
    QObject* FReceiver;
    HandlerGuard FGuard;
    HWND FHandle;
    std::map<UINT, MessageHandler> FHandlers;
};

// A handle that receives messages and shows nothing. A handler that raises
// ends the program's event loop with the error's message on standard error
// and exit code 1: there is no window to show it in.
class TMessageWindow : public QObject {
public:
    TMessageWindow();
    ~TMessageWindow() override;

    HWND Handle() const { return FTarget.Handle(); }
    void SetMessageHandler(UINT message, TMessageTarget::MessageHandler handler) {
        FTarget.SetMessageHandler(message, std::move(handler));
    }

protected:
    bool event(QEvent* event) override;

private:
    TMessageTarget FTarget;
};
