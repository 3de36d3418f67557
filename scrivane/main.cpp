// Scrivane, the A/D logger.
#include "DaqVersion.h"
#include "LogFolder.h"
#include "MainUnit.h"

#include "platform/commandline.h"
#include "platform/filestream.h"
#include "platform/sysutils.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    rtl::InitFormatSettings();
    rtl::ReportFileSizeLimitAsError();
    QApplication::setApplicationName("Scrivane");
    QApplication::setApplicationVersion(DaqToolsVersion);
    QApplication::setDesktopFileName("scrivane");

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "A/D Logging Demo: logs the board's analog inputs to a file in the current folder.");
    const QCommandLineOption logToDocuments(
        "log-to-documents", "Log into the user's documents folder (XDG_DOCUMENTS_DIR, else the "
                            "home folder) instead of the current folder, as the menu entry does.");
    parser.addOption(logToDocuments);
    // Gets the raw arguments because no QApplication exists yet; the name and version are already
    // set above.
    Application::AnswerHelpAndVersion(parser, argc, argv);

    QApplication application(argc, argv);
    // An unknown option ends the process here, before the folder is changed or a window made.
    parser.process(application);
    if (parser.isSet(logToDocuments)) {
        // Has to come before the form is shown, since logs go into the current folder. A non-empty
        // text means failure, and the program then ends with 1 instead of logging elsewhere.
        const std::string error = EnterLogFolder(DocumentsLogFolder());
        if (!error.empty()) {
            std::fprintf(stderr, "Scrivane: %s\n", error.c_str());
            Application::ShowException(error);
            return 1;
        }
    }

    // Declared after the application and so destroyed before it, as Qt requires of its windows.
    TMainForm MainForm;
    MainForm.show();
    return QApplication::exec();
}
