#include "platform/callqueue.h"

#include "tsan_handoff.h"

#include <QCoreApplication>
#include <QEvent>

#include <utility>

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
