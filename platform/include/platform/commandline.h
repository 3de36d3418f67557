// The command line of a window program: --help and --version the way a Linux
// program answers them, plus whatever options the program adds.
//
//     QCoreApplication::setApplicationName(...);     // shown by --version
//     QCoreApplication::setApplicationVersion(...);
//     QCommandLineParser parser;                      // description, options
//     Application::AnswerHelpAndVersion(parser, argc, argv);
//     QApplication application(argc, argv);
//     parser.process(application);
#pragma once

#include <QCommandLineParser>

namespace Application {

// Adds --help (-h), --help-all and --version (-v) to the parser. When the
// command line asks for --help or --version, prints the answer on standard
// output and ends the program with status 0 before any window system is
// opened, so both work on a terminal without a display (--help-all, which
// lists the window system's options too, is answered once the QApplication
// exists). Otherwise returns, and the program
// goes on to make its QApplication (which takes Qt's own options such as
// -platform off the command line) and to process the rest with the parser; an
// unknown option then ends the program with one line and status 1.
void AnswerHelpAndVersion(QCommandLineParser& parser, int argc, char** argv);

} // namespace Application
