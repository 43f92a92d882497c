#include <QApplication>
#include <QTextCodec>

#include "gui_start.h"
#include "programgrop.h"

int main(int argc, char *argv[])
{
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("System"));
    krv::gui::GlIntegrationOff noGl;
    QApplication app(argc, argv);
    noGl.end();
    ProgramGrop launcher;
    launcher.show();
    return app.exec();
}
