// scrivane-cli, the A/D logger's command-line companion.
#include "CommandLine.h"

#include "DaqVersion.h"

#include "platform/filestream.h"
#include "platform/sysutils.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    rtl::InitFormatSettings();
    rtl::ReportFileSizeLimitAsError();
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName("scrivane-cli");
    QCoreApplication::setApplicationVersion(DaqToolsVersion);
    return RunCommandLine(QCoreApplication::arguments());
}
