// Window handles and their messages on Qt, without widgets.
//
// A handle names a Qt object that any thread may post messages to; each
// message is delivered on the object's own thread, in posting order, and
// dispatched to the handler bound to its number. TForm (forms.h) is a window
// with such a handle; TMessageWindow is a handle with no window at all, for
// programs without one (a command-line program's run reports to it).
//
// On Windows (win32/messages_win32.cpp) a handle is a real window's: a
// window's own native handle, or for TMessageWindow a message-only window;
// messages go through the system's queue of the window's thread, which Qt's
// event loop runs. Elsewhere (qt/messages_posix.cpp) handles are ours and
// messages travel as Qt events.
#pragma once

#include "platform/kernel.h"
#include "platform/winuser.h"

#include <QObject>

#include <functional>
#include <map>

class QByteArray;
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
    // Gives a window's native handle (QWidget::winId()).
    using NativeWindow = std::function<quintptr()>;

    // A receiver that shows nothing: the handle is the target's own (on
    // Windows a message-only window of the calling thread).
    TMessageTarget(QObject* receiver, HandlerGuard guard);
    // A window: on Windows the handle is the window's own native handle,
    // asked of nativeWindow here, and the window passes the system's messages
    // to DeliverNative. Elsewhere as above (nativeWindow is not called).
    TMessageTarget(QObject* receiver, HandlerGuard guard, const NativeWindow& nativeWindow);
    // Unregisters the handle; messages still queued are dropped, and their
    // LParam disposed of.
    ~TMessageTarget();
    TMessageTarget(const TMessageTarget&) = delete;
    TMessageTarget& operator=(const TMessageTarget&) = delete;

    HWND Handle() const { return FHandle; }
    void SetMessageHandler(UINT message, MessageHandler handler);
    // Handles now, on the receiver's thread, every message posted to the
    // handle so far (numbered WM_USER and up on Windows, where the lower
    // numbers are the system's).
    void DeliverPosted();
    // For the receiver's event(): true when the event was a message (and has
    // been dispatched).
    bool Deliver(QEvent* event);
    // For a window's nativeEvent(): true when the system's message was posted
    // to the handle and has been dispatched to its handler, or disposed of
    // for want of one. Always false where messages are Qt events.
    bool DeliverNative(const QByteArray& eventType, void* message, qintptr* result);

private:
    QObject* FReceiver;
    HandlerGuard FGuard;
    HWND FHandle{};
    bool FOwnHandle = true; // made (and released) by the target, not a window's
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
    // Handles now every message posted to the handle so far.
    void DeliverPosted() { FTarget.DeliverPosted(); }

protected:
    bool event(QEvent* event) override;

private:
    TMessageTarget FTarget;
};
