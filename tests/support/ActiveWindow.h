// The window that keys go to in a window test.
#pragma once

#include <QApplication>
#include <QWidget>

// Makes window Qt's active one, which keys, shortcuts and a style's look of
// the active window go to, without waiting for the system to agree: on a
// shared desktop (the Windows suites run in parallel on one under wine)
// another test's window may take the activation at any time. It holds until
// the event loop runs again.
inline void MakeActiveWindow(QWidget* window) {
    QApplication::setActiveWindow(window);
}
