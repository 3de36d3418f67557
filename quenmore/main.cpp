// Quenmore: the immediate voltmeter.
#include "MainUnit.h"

#include "platform/sysutils.h"

#include <QApplication>

int main(int argc, char** argv) {
    rtl::InitFormatSettings();
    QApplication application(argc, argv);
    try {
        TMainForm mainForm;
        mainForm.show();
        return QApplication::exec();
    } catch (...) {
        Application::HandleException();
        return 1;
    }
}
