/*
 * Lets the command line be answered before any QApplication exists and returns that answer's exit
 * code; otherwise shows the launcher window and runs the event loop until the application ends.
 */
#include <QApplication>
#include <QTextCodec>

#include "gui_start.h"
#include "programgrop.h"

namespace {
const char kDescription[] =
    "Setup of the KRV610MX printer: help document, the printer's network address over USB, network queue.";
}

int main(int argc, char *argv[])
{
    if (const auto answered = krv::gui::answerCommandLine(argc, argv, kDescription))
        return *answered;
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("System"));
    krv::gui::ApplicationStart start;
    QApplication app(argc, argv);
    start.done();
    ProgramGrop launcher;
    launcher.show();
    return app.exec();
}
