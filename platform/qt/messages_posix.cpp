// Window handles and their messages on Qt's events, for systems without
// window handles of their own: the handles are ours, and a message travels
// as an event posted to its receiver.
#include "platform/messages.h"

#include "tsan_handoff.h"

#include <QCoreApplication>
#include <QEvent>

#include <mutex>
#include <string>
#include <unordered_map>

namespace {

// Live windows by handle. Handles are never reused, so a message posted to a
// window that has gone fails instead of reaching a newer window.
struct WindowRegistry {
    std::mutex lock;
    std::unordered_map<HWND, QObject*> windows;
    std::unordered_map<UINT, void (*)(WPARAM, LPARAM)> disposers;
    HWND nextHandle = 0x10000;
};

WindowRegistry& Registry() {
    static WindowRegistry registry;
    return registry;
}

QEvent::Type MessageEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

class TMessageEvent final : public QEvent {
public:
    explicit TMessageEvent(const TMessage& message)
        : QEvent(MessageEventType()), message(message) {}
    ~TMessageEvent() override {
        ANNOTATE_HANDOFF_ACQUIRE(this);
        if (!delivered) {
            void (*dispose)(WPARAM, LPARAM) = nullptr;
            {
                WindowRegistry& registry = Registry();
                std::lock_guard<std::mutex> guard(registry.lock);
                const auto found = registry.disposers.find(message.Msg);
                if (found != registry.disposers.end()) {
                    dispose = found->second;
                }
            }
            if (dispose != nullptr) {
                dispose(message.WParam, message.LParam);
            }
        }
    }
    TMessageEvent(const TMessageEvent&) = delete;
    TMessageEvent& operator=(const TMessageEvent&) = delete;

    TMessage message;
    bool delivered = false;
};

} // namespace

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    const auto found = registry.windows.find(window);
    if (found == registry.windows.end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Posted under the lock, so the window cannot go away in between; Qt
    // keeps the order of events posted to one receiver.
    auto* event = new TMessageEvent(TMessage{message, wParam, lParam, 0});
    ANNOTATE_HANDOFF_RELEASE(event);
    QCoreApplication::postEvent(found->second, event);
    return TRUE;
}

void SetMessageDisposer(UINT message, void (*dispose)(WPARAM, LPARAM)) {
    WindowRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.disposers[message] = dispose;
}

TMessageTarget::TMessageTarget(QObject* receiver, HandlerGuard guard)
    : FReceiver(receiver), FGuard(std::move(guard)) {
    WindowRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.lock);
    FHandle = registry.nextHandle;
    registry.nextHandle += 4;
    registry.windows.emplace(FHandle, receiver);
}

TMessageTarget::TMessageTarget(QObject* receiver, HandlerGuard guard,
                               const NativeWindow& /*nativeWindow*/)
    : TMessageTarget(receiver, std::move(guard)) {}

TMessageTarget::~TMessageTarget() {
    {
        WindowRegistry& registry = Registry();
        std::lock_guard<std::mutex> lock(registry.lock);
        registry.windows.erase(FHandle);
    }
    // Messages still queued are dropped (and their LParam disposed of) here,
    // while the receiver is whole.
    QCoreApplication::removePostedEvents(FReceiver, MessageEventType());
}

void TMessageTarget::DeliverPosted() {
    QCoreApplication::sendPostedEvents(FReceiver, MessageEventType());
}

bool TMessageTarget::DeliverNative(const QByteArray& /*eventType*/, void* /*message*/,
                                   qintptr* /*result*/) {
    return false;
}

bool TMessageTarget::Deliver(QEvent* event) {
    ANNOTATE_HANDOFF_ACQUIRE(event);
    if (event->type() != MessageEventType()) {
        return false;
    }
    auto* posted = static_cast<TMessageEvent*>(event);
    const auto found = FHandlers.find(posted->message.Msg);
    if (found != FHandlers.end()) {
        posted->delivered = true;
        FGuard([&] { found->second(posted->message); });
    }
    return true;
}
