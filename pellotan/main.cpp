// Pellotan: the digital I/O panel.
#include "DaqVersion.h"
#include "MainUnit.h"

#include "platform/commandline.h"
#include "platform/sysutils.h"

#include <QApplication>

// Starts the program, answers the command line and runs one panel in Qt's event loop, whose result
// is the exit code.
int main(int argc, char** argv) {
    rtl::InitFormatSettings();
    QApplication::setApplicationName("Pellotan");
    QApplication::setApplicationVersion(DaqToolsVersion);
    QApplication::setDesktopFileName("pellotan");

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Digital I/O: shows the board's 16 digital lines and sets them with a click.");
    Application::AnswerHelpAndVersion(parser, argc, argv);

    QApplication application(argc, argv);
    parser.process(application);
    // Declared after the QApplication and so destroyed before it, while widgets and pixmaps can
    // still be released.
    TMainForm form;
    form.show();
    return QApplication::exec();
}
