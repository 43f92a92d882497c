#include <QApplication>
#include <QTextCodec>

#include "programgrop.h"

int main(int argc, char *argv[])
{
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("System"));
    QApplication app(argc, argv);
    ProgramGrop launcher;
    launcher.show();
    return app.exec();
}
