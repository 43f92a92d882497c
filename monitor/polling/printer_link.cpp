/*
 * Asks lpstat for the print queues and counts the printer's names in its output; the text from
 * runQueueListing goes through countQueues to usbQueueInstalled.
 */
#include "printer_link.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>

namespace krv::monitor {

QueueCounts countQueues(const QString &listing) {
    return {listing.count(QLatin1String("KRV610MX"), Qt::CaseInsensitive),
            listing.count(QLatin1String("KRV610MX-net"), Qt::CaseInsensitive)};
}

// A listing with only "KRV610MX-net" counts 1 and 1, which gives false.
bool usbQueueInstalled(const QueueCounts &counts) { return counts.usb > counts.net; }

QString runQueueListing(int timeoutMs) {
    QProcess lpstat;
    lpstat.setProcessChannelMode(QProcess::SeparateChannels);
    lpstat.setStandardInputFile(QProcess::nullDevice());
    lpstat.start(QStringLiteral("lpstat"), {QStringLiteral("-a")}, QIODevice::ReadOnly);
    // waitForFinished also returns false when the command never started, so the state tells
    // whether there is anything to kill.
    if (!lpstat.waitForFinished(timeoutMs) && lpstat.state() != QProcess::NotRunning) {
        lpstat.kill();
        lpstat.waitForFinished(-1);
    }
    QByteArray out = lpstat.readAllStandardOutput();
    const int zero = out.indexOf('\0');
    if (zero >= 0) {
        out.truncate(zero);
    }
    return QString::fromLocal8Bit(out);
}

}  // namespace krv::monitor
