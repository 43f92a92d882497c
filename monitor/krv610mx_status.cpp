// Presenting the printer's status codes on the window, the title colour and
// the tray balloon.
#include "krv610mx.h"

#include "printer_commands.h"
#include "printer_replies.h"
#include "status_catalogue.h"

#include "ui_krv610mx.h"

#include <QDebug>
#include <QPalette>
#include <QPixmap>
#include <QTimer>

using namespace krv::monitor;

namespace {
const QString kRule = QString(46, QLatin1Char('='));
}

void KRV610MX::execReturnMsg(const QByteArray &reply) {
#ifdef KRV_NET_BUILD
    qDebug().noquote() << "receive = " + QString::fromUtf8(reply);
#else
    qDebug().noquote() << "receive execReturnMsg = " + QString::fromUtf8(reply);
#endif
    // Status lines end in CR; a piece keeps the LF that follows the CR before it.
    qDebug().noquote() << kRule;
    for (const QByteArray &line : statusLines(reply)) {
        showMessageState(line);
    }
    qDebug().noquote() << kRule;
}

void KRV610MX::showMessageState(const QByteArray &line) {
    const int code = statusCodeOfLine(line);
    qDebug().noquote() << QStringLiteral("MY CODE = %1").arg(code);
#ifndef KRV_NET_BUILD
    // A code is presented once until another one arrives; the polling cycle
    // resets lastStatusCode whenever it opens the device itself.
    if (code == lastStatusCode) {
        return;
    }
    lastStatusCode = code;
#endif
    const auto entry = lookupStatus(code, paperSizeText, kThisBuild);
    if (!entry) {
        return;
    }
    // The filter's own failure codes matter only while the user cannot see the
    // window; while it is up they stay silent.
    if (entry->onlyWhileHidden && windowHidden != 1) {
        return;
    }
    showMessageOnWindow(entry->kind, entry->title, entry->message);
    if (code == krv::cmd::kCodePrinting) {
        readPrintJobInfo();
    }
}

void KRV610MX::justStatusCodeShow(int code) {
    showMessageState(QStringLiteral("CODE=%1").arg(code).toLatin1());
}

void KRV610MX::showMessageOnWindow(int kind, const QString &title, const QString &message) {
    const auto look = lookOfKind(kind, kThisBuild);
    if (look) {
        QPalette palette = ui->printer_state->palette();
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            palette.setColor(group, QPalette::WindowText, look->titleColour);
        }
        ui->printer_state->setPalette(palette);
        if (look->balloon) {
            triggerBubbleOn(kind, title, message);
        }
        if (look->window == WindowAction::Show) {
            showWindow();
        } else if (look->window == WindowAction::Hide) {
            hide();
        }
        closeTimer->start(look->closeDelayMs);
        if (look->clearsHidden) {
            windowHidden = 0;
        }
    }
    ui->printer_img->setPixmap(look ? QPixmap(look->picture) : QPixmap());
    ui->printer_state->setText(title);
    ui->printer_help->setText(message);
    fitStatusTexts();
}
