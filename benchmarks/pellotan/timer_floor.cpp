// A window of Pellotan's size with a 1 ms timer whose handler does nothing:
// what the platform's timer alone costs, for comparison with Pellotan idle.
#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Timer floor"));
    window.resize(224, 256);
    window.show();
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, &window, [] {});
    timer.start();
    return QApplication::exec();
}
