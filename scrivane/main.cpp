// Scrivane, the A/D logger.
#include "MainUnit.h"

#include "platform/sysutils.h"

#include <QApplication>

int main(int argc, char** argv) {
    rtl::InitFormatSettings();
    QApplication application(argc, argv);
    QApplication::setApplicationName("Scrivane");
    TMainForm MainForm;
    MainForm.show();
    return QApplication::exec();
}
