#include "programgrop.h"

#include "krv_paths.h"
#include "netipset.h"
#include "queue_install.h"
#include "ui_programgrop.h"

ProgramGrop::ProgramGrop(QWidget *parent)
    : QMainWindow(parent), ui(new Ui::ProgramGrop)
{
    ui->setupUi(this);
}

ProgramGrop::~ProgramGrop()
{
    delete ui;
}

void ProgramGrop::on_pushButton_clicked()
{
    // Opening the window already queries the printer. The launcher keeps no
    // reference: the window deletes itself once it is closed.
    auto *window = new netIpSet();
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowModality(Qt::ApplicationModal);
    window->setWindowFlags(Qt::Dialog);
    window->show();
}

void ProgramGrop::on_pushButton_2_clicked()
{
    // The launcher stays blocked until the reader is closed, however long the
    // user reads; its outcome is not examined.
    krv::setup::runCommand({QString::fromUtf8(krv::paths::kPdfReader), {QString::fromUtf8(krv::paths::kGuide)}},
                           -1);
}
