// Quenmore: the immediate voltmeter.
#include "DaqVersion.h"
#include "MainUnit.h"

#include "platform/commandline.h"
#include "platform/sysutils.h"

#include <QApplication>

int main(int argc, char** argv) {
    rtl::InitFormatSettings();
    QApplication::setApplicationName("Quenmore");
    QApplication::setApplicationVersion(DaqToolsVersion);
    QApplication::setDesktopFileName("quenmore");

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Quenmore: a voltmeter that reads the board's 16 analog inputs every 100 ms.");
    // Takes argc and argv itself, because the application that process() gets its arguments from
    // does not exist yet.
    Application::AnswerHelpAndVersion(parser, argc, argv);

    QApplication application(argc, argv);
    parser.process(application);
    // The window is built inside the try, so an exception from its constructor also ends in
    // HandleException and status 1.
    try {
        TMainForm mainForm;
        mainForm.show();
        return QApplication::exec();
    } catch (...) {
        Application::HandleException();
        return 1;
    }
}
