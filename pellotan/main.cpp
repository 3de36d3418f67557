// Pellotan: the digital I/O panel.
#include "MainUnit.h"

#include "platform/sysutils.h"

#include <QApplication>

int main(int argc, char** argv) {
    rtl::InitFormatSettings();
    QApplication application(argc, argv);
    TMainForm form;
    form.show();
    return QApplication::exec();
}
