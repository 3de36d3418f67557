// scrivane-view: the log viewer.
#include "DaqVersion.h"
#include "ImageCommand.h"
#include "MainUnit.h"

#include "platform/commandline.h"
#include "platform/sysutils.h"

#include <QApplication>

#include <stdexcept>

int main(int argc, char** argv) {
    rtl::InitFormatSettings();
    QApplication::setApplicationName("scrivane-view");
    QApplication::setApplicationVersion(DaqToolsVersion);
    QApplication::setApplicationDisplayName("Log Viewer");
    QApplication::setDesktopFileName("scrivane-view");

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Log Viewer: shows the A/D logger's logs, whole or sample by sample, measures between two "
        "cursors (values, timing, spectrum) and follows a log while it is written. With --image, "
        "draws a log into an image file and exits, without a window; --measure writes the "
        "measurements of a part of it as a report, --spectrum draws its spectrum.");
    const TImageOptions options(parser);
    Application::AnswerHelpAndVersion(parser, argc, argv);

    // Drawing into a file needs no display.
    if (TImageOptions::Requested(argc, argv)) {
        return RunImageCommand(parser, options, argc, argv);
    }

    QApplication application(argc, argv);
    parser.process(application);
    const QStringList logs = parser.positionalArguments();
    if (logs.size() > 1) {
        ReportCommandLineError("give one log to show");
        return 1;
    }
    logview::TRunDescription given;
    try {
        given = options.RunDescription(parser);
    } catch (const std::invalid_argument& error) {
        ReportCommandLineError(QString::fromStdString(error.what()));
        return 1;
    }
    try {
        TMainForm mainForm;
        mainForm.show();
        if (!logs.isEmpty()) {
            mainForm.OpenLog(logs.front(), given);
        }
        return QApplication::exec();
    } catch (...) {
        Application::HandleException();
        return 1;
    }
}
