// The parts of window handles and their messages that are the same on every
// system (messages_posix.cpp, messages_win32.cpp hold the rest).
#include "platform/messages.h"

#include <QCoreApplication>
#include <QEvent>

#include <cstdio>
#include <exception>

void TMessageTarget::SetMessageHandler(UINT message, MessageHandler handler) {
    FHandlers[message] = std::move(handler);
}

TMessageWindow::TMessageWindow()
    : FTarget(this, [](const std::function<void()>& handler) {
          try {
              handler();
          } catch (const std::exception& error) {
              std::fprintf(stderr, "%s\n", error.what());
              QCoreApplication::exit(1);
          } catch (...) {
              std::fprintf(stderr, "Unknown exception.\n");
              QCoreApplication::exit(1);
          }
      }) {}

TMessageWindow::~TMessageWindow() = default;

bool TMessageWindow::event(QEvent* event) {
    return FTarget.Deliver(event) || QObject::event(event);
}
