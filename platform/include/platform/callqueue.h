// Calls handed from any thread to the thread of a Qt object, to run there in
// the order they were posted: what a worker uses to tell a window or a
// program's main loop that it has news.
#pragma once

#include <QObject>

#include <functional>

class QEvent;

class TCallQueue : public QObject {
public:
    // The calls run on the thread that makes the queue (its event loop).
    TCallQueue();
    // Calls still queued are dropped. Make sure no thread posts any more.
    ~TCallQueue() override;
    TCallQueue(const TCallQueue&) = delete;
    TCallQueue& operator=(const TCallQueue&) = delete;

    // From any thread, while the queue lives: call runs on the queue's
    // thread, and must raise nothing (an error is the caller's to show). (Unlike a functor queued
    // through QMetaObject::invokeMethod, the call is handed over in a way the thread sanitizer
    // sees: Qt's own locks are out of its sight.)
    void Post(std::function<void()> call);

protected:
    bool event(QEvent* event) override;
};
