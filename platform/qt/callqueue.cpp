#include "platform/callqueue.h"

#include <QCoreApplication>
#include <QEvent>

#include <utility>

// Qt hands posted events from thread to thread under locks of its own that
// the thread sanitizer cannot see (Qt is not built for it); tell it that a
// call's event is released by its poster and acquired by the queue.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#define ANNOTATE_HANDOFF_RELEASE(address) __tsan_release(address)
#define ANNOTATE_HANDOFF_ACQUIRE(address) __tsan_acquire(address)
#else
#define ANNOTATE_HANDOFF_RELEASE(address) static_cast<void>(address)
#define ANNOTATE_HANDOFF_ACQUIRE(address) static_cast<void>(address)
#endif

namespace {

QEvent::Type CallEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

class TCallEvent final : public QEvent {
public:
    explicit TCallEvent(std::function<void()> call)
        : QEvent(CallEventType()), Call(std::move(call)) {}
    std::function<void()> Call;
};

} // namespace

TCallQueue::TCallQueue() = default;

TCallQueue::~TCallQueue() = default;

void TCallQueue::Post(std::function<void()> call) {
    auto* event = new TCallEvent(std::move(call));
    ANNOTATE_HANDOFF_RELEASE(event);
    QCoreApplication::postEvent(this, event);
}

bool TCallQueue::event(QEvent* event) {
    ANNOTATE_HANDOFF_ACQUIRE(event);
    if (event->type() != CallEventType()) {
        return QObject::event(event);
    }
    static_cast<TCallEvent*>(event)->Call();
    return true;
}
