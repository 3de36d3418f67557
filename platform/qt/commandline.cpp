#include "platform/commandline.h"

#include <QCoreApplication>
#include <QStringList>

namespace Application {

void AnswerHelpAndVersion(QCommandLineParser& parser, int argc, char** argv) {
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();

    QStringList arguments;
    for (int index = 0; index < argc; ++index) {
        arguments << QString::fromLocal8Bit(argv[index]);
    }
    // A command line the parser refuses may hold Qt's own options: the
    // program's QApplication takes those off before the parser judges it.
    // --help-all lists the window system's options too, so it waits for the
    // QApplication as well.
    if (!parser.parse(arguments) || !(parser.isSet(help) || parser.isSet(version))) {
        return;
    }
    // The window-less application object names the program in the usage
    // line; process() prints the answer and exits.
    int count = argc;
    const QCoreApplication application(count, argv);
    parser.process(application);
}

} // namespace Application
