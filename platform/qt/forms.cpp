#include "platform/forms.h"

#include <QApplication>
#include <QButtonGroup>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <mutex>
#include <unordered_map>

// Qt hands posted events from thread to thread under locks of its own that
// the thread sanitizer cannot see (Qt is not built for it); tell it that a
// message event is released by its poster and acquired by its window.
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

Application::ExceptionPresenter& Presenter() {
    static Application::ExceptionPresenter presenter = [](const std::string& message) {
        QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationDisplayName(),
                              QString::fromStdString(message));
    };
    return presenter;
}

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

TForm::TForm(QWidget* parent) : QWidget(parent) {
    WindowRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    FHandle = registry.nextHandle;
    registry.nextHandle += 4;
    registry.windows.emplace(FHandle, this);
}

TForm::~TForm() {
    {
        WindowRegistry& registry = Registry();
        std::lock_guard<std::mutex> guard(registry.lock);
        registry.windows.erase(FHandle);
    }
    // Messages still queued are dropped (and their LParam disposed of) here,
    // while the window is whole.
    QCoreApplication::removePostedEvents(this, MessageEventType());
}

void TForm::SetMessageHandler(UINT message, MessageHandler handler) {
    FHandlers[message] = std::move(handler);
}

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
    ANNOTATE_HANDOFF_ACQUIRE(event);
    if (event->type() == MessageEventType()) {
        auto* posted = static_cast<TMessageEvent*>(event);
        const auto found = FHandlers.find(posted->message.Msg);
        if (found != FHandlers.end()) {
            posted->delivered = true;
            Application::Guarded([&] { found->second(posted->message); });
        }
        return true;
    }
    return QWidget::event(event);
}

void TForm::keyPressEvent(QKeyEvent* event) {
    // Only keys that the focused control did not take arrive here.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            auto* focused = qobject_cast<QPushButton*>(focusWidget());
            QPushButton* target = focused != nullptr ? focused : FDefaultButton;
            if (target != nullptr && target->isEnabled() && target->isVisible()) {
                target->click();
            }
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
        FGroup->addButton(button, index++);
        layout->addWidget(button);
        FButtons.push_back(button);
    }
}

int TRadioGroup::ItemIndex() const {
    return FGroup->checkedId();
}

void TRadioGroup::SetItemIndex(int index) {
    if (index >= 0 && index < Count()) {
        Button(index)->setChecked(true);
        return;
    }
    FGroup->setExclusive(false);
    for (QRadioButton* button : FButtons) {
        button->setChecked(false);
    }
    FGroup->setExclusive(true);
}

namespace Application {

void ProcessMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void ShowException(const std::string& message) {
    // Copy first: a presenter may be replaced while it runs.
    const ExceptionPresenter presenter = Presenter();
    if (presenter) {
        presenter(message);
    }
}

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

ExceptionPresenter SetExceptionPresenter(ExceptionPresenter presenter) {
    ExceptionPresenter previous = std::move(Presenter());
    Presenter() = std::move(presenter);
    return previous;
}

} // namespace Application
