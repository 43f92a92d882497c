// The printer lost, the same in both monitors: one warning per absence, the
// status command and the toner asked anew once the printer is back, and a
// toner view that says why it shows nothing.
#include "krv610mx.h"

#include "status_catalogue.h"

#include "ui_krv610mx.h"

#include <QProgressBar>

using namespace krv::monitor;

void KRV610MX::showLinkLost(const QString &warning, const QString &tonerText) {
    if (linkErrorShown == 0) {
        showMessageOnWindow(kError, QStringLiteral("警告"), warning);
    }
    statusReportingOn = 0;
    linkErrorShown = 1;
    tonerKnown = 0;
    ui->label_k->setText(tonerText);
    ui->progressBar->setValue(0);
}
