// scrivane-cli, the A/D logger's command-line companion.
#include "CommandLine.h"

#include "DaqVersion.h"

#include "platform/console.h"
#include "platform/filestream.h"
#include "platform/sysutils.h"

#include <QCoreApplication>

namespace {

// Qt's own warnings go out as everything else the program writes.
void PrintQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    rtl::WriteText(stderr, qFormatLogMessage(type, context, message).toStdString() + "\n");
}

} // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(PrintQtMessage);
    rtl::InitFormatSettings();
    rtl::ReportFileSizeLimitAsError();
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName("scrivane-cli");
    QCoreApplication::setApplicationVersion(DaqToolsVersion);
    return RunCommandLine(CommandLineArguments(argc, argv));
}
