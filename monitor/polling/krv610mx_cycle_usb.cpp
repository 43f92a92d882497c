// status-monitor-usb's polling cycle: every checkTimer tick, either present
// what the printing filter records in printerState, or open the printer over
// USB, read what it reports and release it again.
#include "krv610mx.h"

#include "krv_paths.h"
#include "queue_listing.h"
#include "printer_replies.h"
#include "process_scan.h"
#include "status_catalogue.h"

#include "ui_krv610mx.h"

#include <QDebug>
#include <QProgressBar>
#include <QTimer>

using namespace krv::monitor;

namespace {

// Developer lines reach the log exactly as written.
void debugLine(const QString &text) { qDebug("%s", qUtf8Printable(text)); }

unsigned char *bytes(QByteArray &buffer) { return reinterpret_cast<unsigned char *>(buffer.data()); }

// An opened printer whose interface cannot be claimed (another program holds
// it) gives no connection: the handle is closed at once and the cycle goes on
// as for a printer not found.
int claimedOrClosed(usb_communicate &usb, int opened) {
    if (opened != UsbOk || usb.claimInterface()) {
        return opened;
    }
    usb.dropDevice();
    debugLine(QStringLiteral("claim interface error, device closed"));
    return UsbNoPrinter;
}

}  // namespace

// One cycle: the device left open by the last one released, then either the
// filter's printerState presented (a job holds the printer) or the printer
// opened, asked and released.
void KRV610MX::printerStateCheck() {
    checkPrintingProcess();
    releaseLeftOpen();
    int r = UsbNotReleased;
    if (!filterRunning) {
        r = claimedOrClosed(usb, usb.initDevice());
        lastStatusCode = 0;  // whatever the printer says now is news
    }
    debugLine(QStringLiteral("i = %1").arg(r));

    if (r == UsbNoPrinter) {
        debugLine(QStringLiteral("find device error"));
        readyCount = 0;
        usbOpen = 0;
        showLinkLost(QStringLiteral("USB连接错误！\n请检查打印机和电脑的USB连接状态"),
                     QStringLiteral("USB连接错误！无法查询碳粉量\n"));
        return;
    }
    if (r == UsbNotReleased) {
        presentFiltersState();
        return;
    }
    startConversation();
    // A printer that let one read wait out its timeout is not asked again in
    // this cycle: each further read would block the window for as long.
    bool timedOut = false;
    if (tonerKnown == 0) {
        readcartridgeState();
        debugLine(QStringLiteral("read cartridgeState exit"));
        timedOut = usb.lastReadTimedOut();
    }
    presentReplies(timedOut);
    if (usb.releaseDevice() != UsbOk) {
        // Still open: Quit tries again (closeTrigger).
        debugLine(QStringLiteral("release device error"));
    } else {
        usbOpen = 0;
        debugLine(QStringLiteral("release device ok"));
    }
}

// The last cycle could not release the device. It is released now or closed
// all the same: a handle left open holds the interface against every later
// claim, the print filter's included, and its descriptors until the monitor
// ends.
void KRV610MX::releaseLeftOpen() {
    if (usbOpen != 1) {
        return;
    }
    if (usb.releaseDevice() == UsbOk) {
        debugLine(QStringLiteral("release device ok"));
    } else {
        usb.dropDevice();
        debugLine(QStringLiteral("release device error, device closed"));
    }
    usbOpen = 0;
}

// The device is the filter's: its status comes through printerState.
void KRV610MX::presentFiltersState() {
    usbOpen = 0;
    linkErrorShown = 0;
    readyCount = 0;
    if (usb.checkUSBPrinter() == 0 && windowHidden == 1) {
        showMessageOnWindow(kError, QStringLiteral("警告"),
                            QStringLiteral("打印队列非空，但USB连接错误！\n请检查打印机和电脑的USB连接状态"));
        return;
    }
    readPrintJobInfo();
    debugLine(QStringLiteral("get----device-----error"));
    execReturnMsg(readPrinterState().toLatin1());
}

// The printer is open: said once per attachment, with the printer asked to
// report its status, whether or not it takes it.
void KRV610MX::startConversation() {
    debugLine(QStringLiteral("connect ok"));
    linkErrorShown = 0;
    if (statusReportingOn == 0) {
        showMessageOnWindow(kNormal, QStringLiteral("连接成功！"), QStringLiteral("状态监视器连接打印机成功！"));
    }
    usbOpen = 1;
    if (!checkTimer->isActive()) {
        checkTimer->start();
    }
    if (statusReportingOn == 0) {
        const QString rule(46, QLatin1Char('+'));
        debugLine(rule);
        const int sent = usb.SendCmd(bytes(cmdStatusOn), unsigned(cmdStatusOn.size()));
        debugLine(QStringLiteral("send1 %1").arg(sent));
        debugLine(rule);
        statusReportingOn = 1;
    }
}

// Two reads of what the printer reports. Its replies are presented only while
// the USB queue exists; otherwise the window stays hidden.
void KRV610MX::presentReplies(bool timedOut) {
    const bool usbQueue = checkPrinterLink();
    auto noReply = [this](NoReplyStep step) {
        debugLine(QStringLiteral("byte_read = %1").arg(0));
        for (int shown = noReplyFallback(balloonMessage, readyCount, step); shown > 0; --shown) {
            showMessageOnWindow(kNormal, QStringLiteral("打印机准备就绪"), QStringLiteral("打印机准备就绪，等待打印任务"));
        }
    };
    QByteArray buffer(kReplyBufferSize, '\0');
    // A read left out counts as one that timed out: a failure, no reply.
    auto read = [&]() {
        buffer.fill('\0');
        if (timedOut) {
            debugLine(QStringLiteral("read skipped: the printer did not answer"));
            return int(UsbReadFailed);
        }
        const int n = usb.ReadCmd(bytes(buffer), kReplyBufferSize);
        timedOut = usb.lastReadTimedOut();
        return n;
    };
    int n = read();
    if (!usbQueue) {
        showMessageOnWindow(kNormalHidden, QStringLiteral("连接成功！"), QStringLiteral("状态监视器连接打印机成功！"));
        noReply(NoReplyStep::UsbFirstRead);
    } else if (n != 0) {
        execReturnMsg(replyOfBuffer(bytes(buffer), kReplyBufferSize));
    } else {
        noReply(NoReplyStep::UsbFirstRead);
    }

    n = read();
    if (n != 0) {
        execReturnMsg(replyOfBuffer(bytes(buffer), kReplyBufferSize));
    } else {
        noReply(NoReplyStep::UsbSecondRead);
    }
}

void KRV610MX::checkPrintingProcess() {
    // Only the process table can tell: neither the filter nor the printer
    // application leaves another sign that a job holds the device right now.
    if (const std::optional<bool> found = scanForPrintJob(procRoot())) {
        filterRunning = *found;
    }
}

bool KRV610MX::checkPrinterLink() {
    const QueueCounts counts = countQueues(runQueueListing());
    qDebug("usbPrinter = %d, netPrinter = %d", counts.usb, counts.net);
    return usbQueueInstalled(counts);
}

QString KRV610MX::readPrinterState() { return readStatusFile(QString::fromLocal8Bit(krv::paths::kUsbPrinterState)); }

void KRV610MX::readcartridgeState() {
    const QString rule(31, QLatin1Char('-'));
    debugLine(QStringLiteral("-------------------------------cartridgeInfo.length()=%1").arg(cartridgeInfo.length()));
    debugLine(rule);
    QByteArray buffer(kReplyBufferSize, '\0');

    const int sent = usb.SendCmd(bytes(cartridgeInfo), unsigned(cartridgeInfo.size()));
    debugLine(rule + QLatin1Char('='));
    debugLine(QStringLiteral("send exit %1").arg(sent));

    auto read = [&]() {
        const int n = usb.ReadCmd(bytes(buffer), kReplyBufferSize);
        debugLine(QStringLiteral("read %1").arg(n));
        debugLine(QString::fromUtf8(replyOfBuffer(bytes(buffer), kReplyBufferSize)));
        return n;
    };
    int n = read();
    // A read that waited out its timeout is not repeated: the printer is silent.
    for (int repeat = 0; repeat < kTonerReadRepeats && tonerReadBroughtNothing(n) && !usb.lastReadTimedOut();
         ++repeat) {
        n = read();
    }
    // Still nothing: no level this time, the next cycle asks again.
    const QByteArray reply = tonerReadBroughtNothing(n) ? QByteArray() : replyOfBuffer(bytes(buffer), kReplyBufferSize);

    execReturnMsg(reply);

    const QList<TonerPiece> pieces = tonerPieces(QString::fromUtf8(reply));
    for (const TonerPiece &piece : pieces) {
        debugLine(piece.text + QLatin1Char('\n'));
        if (piece.level) {
            qDebug("returnk = %d", *piece.level);
        }
    }
    const int level = lastTonerLevel(pieces).value_or(0);

    ui->progressBar->setValue(level);
    ui->label_k->setText(QStringLiteral("黑色墨盒碳粉量：%1%\n").arg(level));
    debugLine(QStringLiteral("returnLine = ") + ui->label_k->text());
    tonerKnown = isKnownTonerLevel(level) ? 1 : 0;
    debugLine(QStringLiteral("readcartridgeState ready exit"));
}
