// Test entry point: an application object on Qt's offscreen platform (unless
// the environment names another), so window tests run headless. On Windows
// the windows are the system's own, whose handles receive the threads'
// messages: the tests need a display there (a virtual X server under wine).
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
#ifndef _WIN32
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
#endif
    testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
