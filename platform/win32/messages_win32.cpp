// Window handles and their messages on Windows: the handles are real
// windows, messages are the system's (PostMessageW), queued for the thread
// that made the window and dispatched by Qt's event loop, which runs that
// queue. A window's messages reach it through Qt's nativeEvent(); a target
// without a window has a message-only window whose procedure hands them on.
#include "platform/messages.h"
#include "platform/sysutils.h"

#include <QByteArray>

#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using Disposer = void (*)(WPARAM, LPARAM);

struct DisposerRegistry {
    std::mutex lock;
    std::unordered_map<UINT, Disposer> disposers;
};

DisposerRegistry& Disposers() {
    static DisposerRegistry registry;
    return registry;
}

Disposer DisposerOf(UINT message) {
    DisposerRegistry& registry = Disposers();
    std::lock_guard<std::mutex> guard(registry.lock);
    const auto found = registry.disposers.find(message);
    return found == registry.disposers.end() ? nullptr : found->second;
}

std::vector<std::pair<UINT, Disposer>> AllDisposers() {
    DisposerRegistry& registry = Disposers();
    std::lock_guard<std::mutex> guard(registry.lock);
    return {registry.disposers.begin(), registry.disposers.end()};
}

// What Qt calls the system's messages in nativeEvent().
constexpr char NativeMessageType[] = "windows_generic_MSG";

constexpr wchar_t MessageWindowClass[] = L"DaqMessageWindow";

LRESULT CALLBACK MessageWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* target = reinterpret_cast<TMessageTarget*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (target != nullptr) {
        MSG posted{};
        posted.hwnd = window;
        posted.message = message;
        posted.wParam = wParam;
        posted.lParam = lParam;
        qintptr result = 0;
        if (target->DeliverNative(QByteArray(NativeMessageType), &posted, &result)) {
            return static_cast<LRESULT>(result);
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// A message-only window of the calling thread, whose messages go to target.
HWND NewMessageWindow(TMessageTarget* target) {
    static const ATOM windowClass = [] {
        WNDCLASSW info{};
        info.lpfnWndProc = MessageWindowProc;
        info.hInstance = GetModuleHandleW(nullptr);
        info.lpszClassName = MessageWindowClass;
        return RegisterClassW(&info);
    }();
    if (windowClass == 0) {
        return nullptr;
    }
    HWND window = CreateWindowExW(0, MessageWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (window != nullptr) {
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(target));
    }
    return window;
}

} // namespace

void SetMessageDisposer(UINT message, void (*dispose)(WPARAM, LPARAM)) {
    DisposerRegistry& registry = Disposers();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.disposers[message] = dispose;
}

TMessageTarget::TMessageTarget(QObject* receiver, HandlerGuard guard)
    : FReceiver(receiver), FGuard(std::move(guard)) {
    FHandle = NewMessageWindow(this);
    if (FHandle == nullptr) {
        const DWORD code = GetLastError();
        throw rtl::Exception("Cannot make a message window. " + rtl::SysErrorMessage(code));
    }
}

TMessageTarget::TMessageTarget(QObject* receiver, HandlerGuard guard,
                               const NativeWindow& nativeWindow)
    : FReceiver(receiver), FGuard(std::move(guard)), FOwnHandle(false) {
    // Made now, so the window has its handle for its whole life. (A widget
    // keeps its native window unless its parent or window flags change.)
    FHandle = reinterpret_cast<HWND>(nativeWindow());
}

TMessageTarget::~TMessageTarget() {
    // The system drops what is still queued for a window when the window
    // goes, LParam and all: take out the messages whose LParam is owned
    // first, and dispose of it.
    MSG message;
    for (const auto& [number, dispose] : AllDisposers()) {
        while (PeekMessageW(&message, FHandle, number, number, PM_REMOVE | PM_NOYIELD)) {
            dispose(message.wParam, message.lParam);
        }
    }
    if (FOwnHandle) {
        SetWindowLongPtrW(FHandle, GWLP_USERDATA, 0);
        DestroyWindow(FHandle);
    }
}

void TMessageTarget::DeliverPosted() {
    MSG message;
    while (PeekMessageW(&message, FHandle, WM_USER, 0xFFFF, PM_REMOVE)) {
        DispatchMessageW(&message);
    }
}

bool TMessageTarget::Deliver(QEvent* /*event*/) {
    return false;
}

bool TMessageTarget::DeliverNative(const QByteArray& eventType, void* message, qintptr* result) {
    if (eventType != NativeMessageType) {
        return false;
    }
    const MSG& native = *static_cast<const MSG*>(message);
    if (native.hwnd != FHandle || FHandle == nullptr) {
        return false;
    }
    const auto found = FHandlers.find(native.message);
    if (found != FHandlers.end()) {
        TMessage posted{native.message, native.wParam, native.lParam, 0};
        FGuard([&] { found->second(posted); });
        *result = posted.Result;
        return true;
    }
    // A message with an owned LParam that nothing handles still has it
    // released.
    if (const Disposer dispose = DisposerOf(native.message); dispose != nullptr) {
        dispose(native.wParam, native.lParam);
        *result = 0;
        return true;
    }
    return false;
}
