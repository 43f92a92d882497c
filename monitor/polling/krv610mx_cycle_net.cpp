// status-monitor-net's link: every checkTimer tick a new TCP connection to
// the printer's port 9100 at the address the setup tool recorded; the status
// and maintenance commands go out on it, the answer comes back through
// readSocket, which closes the connection again.
#include "krv610mx.h"

#include "krv_paths.h"
#include "printer_commands.h"
#include "printer_replies.h"
#include "reply_collector.h"
#include "status_catalogue.h"

#include "ui_krv610mx.h"

#include <QDebug>
#include <QProgressBar>
#include <QTcpSocket>

using namespace krv::monitor;

namespace {

void debugLine(const QString &text) { qDebug("%s", qUtf8Printable(text)); }

constexpr int kConnectWaitMs = 1000;

// The socket errors the log names; others pass without a line.
struct SocketErrorName {
    QAbstractSocket::SocketError error;
    const char *name;
};
constexpr SocketErrorName kSocketErrorNames[] = {
    {QAbstractSocket::UnknownSocketError, "UnknownSocketError"},
    {QAbstractSocket::ConnectionRefusedError, "ConnectionRefusedError"},
    {QAbstractSocket::RemoteHostClosedError, "RemoteHostClosedError"},
    {QAbstractSocket::HostNotFoundError, "HostNotFoundError"},
    {QAbstractSocket::SocketTimeoutError, "SocketTimeoutError"},
    {QAbstractSocket::NetworkError, "NetworkError"},
    {QAbstractSocket::AddressInUseError, "AddressInUseError"},
};

}  // namespace

QString KRV610MX::readNetIpInfo() { return readAddressFile(QString::fromLocal8Bit(krv::paths::kNetIpInfo)); }

void KRV610MX::printerStateCheck() {
    if (!replyCollector) {
        replyCollector = new ReplyCollector(this, [this](const QByteArray &reply) {
            execReturnMsg(reply);
            readcartridgeState(reply);
            socket->disconnectFromHost();
            socket->close();
            socketOpen = 0;
        });
        // The printer closing the connection ends its reply.
        connect(socket, &QTcpSocket::disconnected, replyCollector, [this]() {
            replyCollector->take(socket);
            replyCollector->finish();
        });
    }
    // What the last connection brought and did not finish is its reply.
    replyCollector->finish();
    if (socketConnected == 1) {
        // The printer did not answer on the last connection.
        socket->disconnectFromHost();
        socket->close();
    }
    if (socket->state() != QAbstractSocket::UnconnectedState) {
        // Still flushing or still connecting: no connection outlives its cycle.
        socket->abort();
    }
    if (linkErrorShown == 1) {
        printerIp = readNetIpInfo();  // the setup tool may have set a new address
    }
    socket->connectToHost(printerIp, krv::cmd::kTcpPort, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    socket->waitForConnected(kConnectWaitMs);

    if (socketConnected == 0) {
        debugLine(QStringLiteral("socket link to device error"));
        socketOpen = 0;
        showLinkLost(QStringLiteral("网络连接错误！\n请检查打印机和电脑的网线连接状态"),
                     QStringLiteral("网络连接错误！无法查询碳粉量\n"));
        return;
    }

    ++connectCount;
    readPrintJobInfo();
    linkErrorShown = 0;
    socketOpen = 1;
    if (statusReportingOn == 0) {
        showMessageOnWindow(kNormal, QStringLiteral("连接成功！"), QStringLiteral("状态监视器连接打印机成功！"));
        const QString rule(46, QLatin1Char('+'));
        debugLine(rule);
        socket->write(cmdStatusOn);
        const qint64 sent = socket->write(cartridgeInfo);
        debugLine(QStringLiteral("send1 %1").arg(sent));
        debugLine(rule);
        statusReportingOn = 1;
    }
    if (tonerKnown == 0) {
        const qint64 sent = socket->write(cartridgeInfo);
        debugLine(QStringLiteral("send2 %1").arg(sent));
    }
}

void KRV610MX::readSocket() {
    debugLine(QStringLiteral("read socket"));
    if (socket->bytesAvailable() > 0) {
        // Presented once the reply is whole (replyCollector).
        debugLine(QStringLiteral("receive something"));
        replyCollector->take(socket);
        return;
    }
    if (replyCollector->collecting()) {
        return;
    }
    debugLine(QStringLiteral("byte_read = %1").arg(0));
    for (int shown = noReplyFallback(balloonMessage, readyCount, NoReplyStep::Network); shown > 0; --shown) {
        showMessageOnWindow(kNormal, QStringLiteral("打印机准备就绪"), QStringLiteral("打印机准备就绪，等待打印任务"));
    }
    socket->disconnectFromHost();
    socket->close();
    socketOpen = 0;
}

void KRV610MX::socketConnectedOK() {
    debugLine(QStringLiteral("socket connected ok"));
    socketConnected = 1;
}

void KRV610MX::socketDisconnected() {
    const QString rule(69, QLatin1Char('-'));
    debugLine(QStringLiteral("socket disconnected on slot socketDisconnected()"));
    debugLine(rule);
    debugLine(QStringLiteral("connect time = %1").arg(connectCount));
    debugLine(rule);
    socketConnected = 0;
}

void KRV610MX::socketErrors(QAbstractSocket::SocketError socketError) {
    // The next good connection starts over with the status command.
    statusReportingOn = 0;
    for (const SocketErrorName &e : kSocketErrorNames) {
        if (e.error == socketError) {
            debugLine(QString::fromLatin1(e.name));
        }
    }
}

void KRV610MX::readcartridgeState(const QByteArray &reply) {
    const QList<TonerPiece> pieces = tonerPieces(QString::fromUtf8(reply));
    debugLine(QStringLiteral("================readcartridgeState==============size=%1").arg(pieces.size()));
    for (const TonerPiece &piece : pieces) {
        debugLine(QStringLiteral("artridgeStateList.at(i)=") + piece.text);
        if (piece.level) {
            cartridgeValue = *piece.level;
            qDebug("returnk = %d , cartridgeValue =%d", *piece.level, cartridgeValue);
        }
    }
    // A reply without a toner field keeps the level shown, but asks again.
    ui->progressBar->setValue(cartridgeValue);
    ui->label_k->setText(QStringLiteral("黑色墨盒碳粉量：%1%").arg(cartridgeValue));
    debugLine(QStringLiteral("returnLine = ") + ui->label_k->text());
    tonerKnown = isKnownTonerLevel(lastTonerLevel(pieces).value_or(0)) ? 1 : 0;
    debugLine(QStringLiteral("readcartridgeState ready exit"));
}
