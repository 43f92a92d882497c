// status-monitor-net's link against the simulated printer: the window of the
// real monitor, in this process, connecting on every cycle to port 9100 of
// the loopback address written in its address file, where the simulated
// printer's TCP face listens.
//
// Each cycle is started the way checkTimer starts it (its timeout signal,
// delivered by the event loop); the timer itself is slowed down so that no
// cycle runs unasked.
#include "gui_start.h"
#include "krv610mx.h"
#include "krv_paths.h"
#include "ui_krv610mx.h"

#include "cycle_support.h"
#include "printer_model.h"
#include "tcp_face.h"

#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <optional>

using namespace krv::monitor::testing;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

const QString kAddressFile = QString::fromLocal8Bit(krv::paths::kNetIpInfo);

// A loopback address of this run's own: the printer's port is fixed.
QString randomLoopback() {
    QRandomGenerator *r = QRandomGenerator::global();
    return QStringLiteral("127.%1.%2.%3").arg(r->bounded(1, 255)).arg(r->bounded(1, 255)).arg(r->bounded(2, 255));
}

}  // namespace

class KRV610MXTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void printerOffWarnsOnceAndShowsTheLinkError();
    void addressCorrectedWhileTheWarningStandsIsUsedAtTheNextCycle();
    void printerBackOnGetsTheCommandsAndItsReplyGoesToBothParsers();
    void printerClosingTheConnectionStartsOverWithTheStatusCommand();
    void printerThatNeverAnswersIsHungUpOnAtTheNextCycle();
    void quitHangsUpAnOpenConnection();
    void hostNameLineBeforeTheDottedLineIsPassedOver();
    void replyInPiecesIsPresentedWhole_data();
    void replyInPiecesIsPresentedWhole();

private:
    QStringList cycle();
    // A cycle, then the printer's answer through readSocket (or the time
    // for it running out).
    QStringList cycleAndAnswer(int timeoutMs = 3000);
    void writeAddressFile(const QByteArray &content);
    static QStringList titles(const QStringList &log) { return balloonTitles(log); }
    // The session of the monitor's last connection, if it made one.
    std::optional<krv::sim::SessionInfo> lastSession() {
        const auto id = model.lastSession();
        return id ? model.session(*id) : std::nullopt;
    }
    bool startPrinter();
    // Once the printer has no connection open any more.
    bool printerIdle(int timeoutMs = 3000);

    krv::sim::PrinterModel model;
    std::unique_ptr<krv::sim::TcpFace> printer;
    QString printerAddress;
    QString deadAddress;  // nothing listens there
    std::unique_ptr<KRV610MX> w;
    QByteArray savedAddressFile;
    bool hadAddressFile = false;
    QStringList lastLog;
};

bool KRV610MXTest::startPrinter() {
    printer = std::make_unique<krv::sim::TcpFace>(model);
    std::string error;
    if (printer->start(printerAddress.toStdString(), 9100, &error)) {
        return true;
    }
    qWarning("the printer cannot listen on %s:9100: %s", qPrintable(printerAddress), error.c_str());
    return false;
}

void KRV610MXTest::initTestCase() {
    EventLog::install();
    EventLog::setEcho(qEnvironmentVariableIsSet("KRV_TEST_VERBOSE"));

    QFile file(kAddressFile);
    hadAddressFile = file.open(QIODevice::ReadOnly);
    if (hadAddressFile) {
        savedAddressFile = file.readAll();
        file.close();
    }
    QDir().mkpath(QFileInfo(kAddressFile).absolutePath());

    // Another run may hold an address: pick again then.
    bool listening = false;
    for (int attempt = 0; attempt < 5 && !listening; ++attempt) {
        printerAddress = randomLoopback();
        listening = startPrinter();
    }
    QVERIFY(listening);
    do {
        deadAddress = randomLoopback();
    } while (deadAddress == printerAddress);

    writeAddressFile(deadAddress.toLatin1() + '\n');
    // As on a desktop with a tray: no start-up wait, hiding keeps it running.
    TrayCheck withTray;
    withTray.available = [] { return true; };
    w = std::make_unique<KRV610MX>(nullptr, withTray);
    w->findChild<QTimer *>(QStringLiteral("checkTimer"))->stop();
    w->findChild<QTimer *>(QStringLiteral("checkTimer"))->setInterval(3600 * 1000);
    QCOMPARE(w->state().printerIp, deadAddress);
    EventLog::watch(w->findChild<QLabel *>(QStringLiteral("printer_state")));
    EventLog::watch(w->findChild<QLabel *>(QStringLiteral("label_k")));
    EventLog::take();
}

void KRV610MXTest::cleanupTestCase() {
    w.reset();
    printer.reset();
    if (hadAddressFile) {
        writeAddressFile(savedAddressFile);
    } else {
        QFile::remove(kAddressFile);
    }
}

void KRV610MXTest::init() {
    w->show();
    w->state().windowHidden = 0;
    model.setSilent(false);
    model.setStatusCodes({10001});
    model.setMaintenanceOverride("");
    model.setTonerHex("5A");
}

void KRV610MXTest::cleanup() {
    if (QTest::currentTestFailed()) {
        std::fprintf(stderr, "--- the last cycle:\n%s\n---\n", qUtf8Printable(lastLog.join(QLatin1Char('\n'))));
    }
}

void KRV610MXTest::writeAddressFile(const QByteArray &content) {
    QFile file(kAddressFile);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

QStringList KRV610MXTest::cycle() {
    lastLog = runCycle(w->findChild<QTimer *>(QStringLiteral("checkTimer")), w->findChild<QTimer *>(QStringLiteral("closeTimer")), w->findChild<QLabel *>(QStringLiteral("printer_state")));
    return lastLog;
}

QStringList KRV610MXTest::cycleAndAnswer(int timeoutMs) {
    QStringList log = cycle();
    QElapsedTimer clock;
    clock.start();
    while (w->state().socketOpen == 1 && clock.elapsed() < timeoutMs) {
        QTest::qWait(10);
    }
    log += EventLog::take();
    lastLog = log;
    return log;
}

bool KRV610MXTest::printerIdle(int timeoutMs) {
    return model.waitUntil(
        [this] {
            for (const auto &s : model.sessions()) {
                if (s.open) {
                    return false;
                }
            }
            return true;
        },
        krv::sim::Millis(timeoutMs));
}

void KRV610MXTest::printerOffWarnsOnceAndShowsTheLinkError() {
    w->hide();
    QElapsedTimer clock;
    clock.start();
    const QStringList first = cycle();
    QVERIFY(clock.elapsed() < 1500);  // the connection wait is bounded
    QCOMPARE(titles(first), QStringList{u("警告")});
    QCOMPARE(w->findChild<QLabel *>(QStringLiteral("printer_help"))->text(), u("网络连接错误！\n请检查打印机和电脑的网线连接状态"));
    QCOMPARE(w->state().balloonType, 3);
    QVERIFY(w->isVisible());
    QCOMPARE(w->findChild<QLabel *>(QStringLiteral("label_k"))->text(), u("网络连接错误！无法查询碳粉量\n"));
    QCOMPARE(w->findChild<QProgressBar *>(QStringLiteral("progressBar"))->value(), 0);
    QCOMPARE(w->state().linkErrorShown, 1);
    QCOMPARE(w->state().statusReportingOn, 0);
    QCOMPARE(w->state().socketOpen, 0);
    QCOMPARE(w->state().tonerKnown, 0);
    QVERIFY(first.contains(QStringLiteral("debug: ConnectionRefusedError")));
    QVERIFY(first.contains(QStringLiteral("debug: socket link to device error")));

    for (int i = 0; i < 2; ++i) {
        const QStringList later = cycle();
        QVERIFY(titles(later).isEmpty());
        QVERIFY(later.contains(QStringLiteral("debug: socket link to device error")));
    }
    QVERIFY(model.sessions().empty());
}

void KRV610MXTest::addressCorrectedWhileTheWarningStandsIsUsedAtTheNextCycle() {
    QCOMPARE(w->state().linkErrorShown, 1);
    writeAddressFile(printerAddress.toLatin1() + '\n');

    const QStringList log = cycleAndAnswer();
    QCOMPARE(w->state().printerIp, printerAddress);
    QVERIFY(log.contains(QStringLiteral("debug: socket connected ok")));
    QCOMPARE(titles(log).value(0), u("连接成功！"));
    QCOMPARE(w->state().linkErrorShown, 0);
    QCOMPARE(w->state().connectCount, 1);

    // On that connection: the status command, the maintenance command, and
    // the maintenance command again while the level is not known.
    const auto session = lastSession();
    QVERIFY(session);
    QCOMPARE(session->statusCommands, 1u);
    QCOMPARE(session->maintenanceCommands, 2u);
    QVERIFY(log.contains(QStringLiteral("debug: send1 42")));
    QVERIFY(log.contains(QStringLiteral("debug: send2 42")));

    // The answer came through readSocket, which hung up.
    QVERIFY(log.contains(QStringLiteral("debug: read socket")));
    QVERIFY(printerIdle());
    QCOMPARE(w->state().socketOpen, 0);
    QCOMPARE(w->findChild<QLabel *>(QStringLiteral("label_k"))->text(), u("黑色墨盒碳粉量：90%"));
    QCOMPARE(w->findChild<QProgressBar *>(QStringLiteral("progressBar"))->value(), 90);
    QCOMPARE(w->state().tonerKnown, 1);

    // Known level, status reporting on: the next connection writes nothing.
    const QStringList next = cycleAndAnswer(500);
    QVERIFY(titles(next).isEmpty());
    QCOMPARE(lastSession()->receivedBytes, 0u);
    QCOMPARE(w->state().connectCount, 2);
}

void KRV610MXTest::printerBackOnGetsTheCommandsAndItsReplyGoesToBothParsers() {
    printer.reset();  // switched off
    const QStringList off = cycle();
    QCOMPARE(titles(off), QStringList{u("警告")});
    QCOMPARE(w->findChild<QLabel *>(QStringLiteral("label_k"))->text(), u("网络连接错误！无法查询碳粉量\n"));
    QCOMPARE(w->state().tonerKnown, 0);
    QVERIFY(titles(cycle()).isEmpty());

    // Back on, answering the maintenance command with status lines and the
    // maintenance data in one piece.
    model.setStatusCodes({});
    model.setMaintenanceOverride("CODE=40021\r\nCODE=10209\r\n" + krv::sim::maintenanceReply("3C"));
    QVERIFY(startPrinter());
    const QStringList log = cycleAndAnswer();
    QCOMPARE(titles(log).count(u("连接成功！")), 1);
    QCOMPARE(lastSession()->statusCommands, 1u);
    QCOMPARE(lastSession()->maintenanceCommands, 2u);

    // execReturnMsg and readcartridgeState get the same bytes, in this order.
    const int received = firstStartingWith(log, QStringLiteral("debug: receive = CODE=40021\r\nCODE=10209\r\n"));
    const int parsed = firstStartingWith(log, QStringLiteral("debug: ================readcartridgeState==============size="));
    QVERIFY(received >= 0);
    QVERIFY(parsed > received);
    // Every status line is presented (no repeat check in this build), then
    // the level is shown, and the connection is closed.
    const QStringList shown = titles(log);
    const int cover = shown.indexOf(u("前盖未闭合"));
    QVERIFY(cover >= 0 && shown.indexOf(u("墨粉不足"), cover) > cover);
    QCOMPARE(w->findChild<QLabel *>(QStringLiteral("label_k"))->text(), u("黑色墨盒碳粉量：60%"));
    QCOMPARE(w->findChild<QProgressBar *>(QStringLiteral("progressBar"))->value(), 60);
    QCOMPARE(w->state().cartridgeValue, 60);
    QCOMPARE(w->state().tonerKnown, 1);
    QVERIFY(printerIdle());
    QCOMPARE(w->state().socketOpen, 0);

    QVERIFY(!titles(cycleAndAnswer(500)).contains(u("连接成功！")));
}

void KRV610MXTest::printerClosingTheConnectionStartsOverWithTheStatusCommand() {
    QCOMPARE(w->state().statusReportingOn, 1);
    // A connection on which the monitor has nothing to ask stays open...
    cycleAndAnswer(300);
    QCOMPARE(w->state().socketOpen, 1);
    // ...until the printer restarts and drops it.
    printer.reset();
    QTRY_COMPARE(w->state().statusReportingOn, 0);
    QTRY_COMPARE(w->state().socketConnected, 0);
    QVERIFY(EventLog::take().contains(QStringLiteral("debug: RemoteHostClosedError")));

    // Back, it reports its status but not the toner this time.
    model.setStatusCodes({});
    model.setMaintenanceOverride("CODE=10001\r\n");
    QVERIFY(startPrinter());
    const QStringList back = cycleAndAnswer();
    QCOMPARE(titles(back).value(0), u("连接成功！"));
    QVERIFY(titles(back).contains(u("打印机准备就绪")));
    QCOMPARE(lastSession()->statusCommands, 1u);
    QCOMPARE(lastSession()->maintenanceCommands, 1u);  // the level was known
    // A reply without toner field: the level shown stays, but is asked again.
    QCOMPARE(w->findChild<QLabel *>(QStringLiteral("label_k"))->text(), u("黑色墨盒碳粉量：60%"));
    QCOMPARE(w->state().tonerKnown, 0);

    model.setMaintenanceOverride("");
    model.setTonerHex("32");
    cycleAndAnswer();
    QCOMPARE(lastSession()->statusCommands, 0u);
    QCOMPARE(lastSession()->maintenanceCommands, 1u);
    QCOMPARE(w->findChild<QLabel *>(QStringLiteral("label_k"))->text(), u("黑色墨盒碳粉量：50%"));
    QCOMPARE(w->state().tonerKnown, 1);
}

void KRV610MXTest::printerThatNeverAnswersIsHungUpOnAtTheNextCycle() {
    model.setSilent(true);
    const int before = w->state().connectCount;

    cycleAndAnswer(500);
    QCOMPARE(w->state().socketConnected, 1);
    QCOMPARE(w->state().socketOpen, 1);
    const auto first = model.lastSession();

    const QStringList second = cycle();
    // The old connection goes first, then a new one is made.
    const int hungUp = second.indexOf(QStringLiteral("debug: connect time = %1").arg(before + 1));
    const int connected = second.indexOf(QStringLiteral("debug: socket connected ok"));
    QVERIFY(hungUp >= 0 && connected > hungUp);
    QVERIFY(model.waitUntil([&] { return !model.session(*first)->open; }, krv::sim::Millis(2000)));
    QVERIFY(*model.lastSession() != *first);
    QVERIFY(titles(second).isEmpty());

    const QStringList third = cycle();
    QVERIFY(third.contains(QStringLiteral("debug: connect time = %1").arg(before + 2)));
    QCOMPARE(w->state().connectCount, before + 3);
}

void KRV610MXTest::quitHangsUpAnOpenConnection() {
    model.setSilent(true);
    cycleAndAnswer(300);
    QCOMPARE(w->state().socketOpen, 1);
    w->findChild<QSystemTrayIcon *>()->contextMenu()->actions().last()->trigger();  // hangs up, then asks the application to quit
    QVERIFY(printerIdle());
    QTRY_COMPARE(w->state().socketConnected, 0);
}

void KRV610MXTest::hostNameLineBeforeTheDottedLineIsPassedOver() {
    printer.reset();
    cycle();
    QCOMPARE(w->state().linkErrorShown, 1);
    QVERIFY(startPrinter());
    writeAddressFile("krv-printer.example\n" + printerAddress.toLatin1() + "\n");
    const QStringList log = cycleAndAnswer();
    QCOMPARE(w->state().printerIp, printerAddress);
    QVERIFY(log.contains(QStringLiteral("debug: socket connected ok")));
}

void KRV610MXTest::replyInPiecesIsPresentedWhole_data() {
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<bool>("closes");  // the printer hangs up after the last piece
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("presented");
    QTest::addColumn<bool>("cut");
    const QByteArray toner = "\"80,01,02,00\",\"81,01,04,3C\"\r\n";
    QTest::newRow("status code split") << QList<QByteArray>{"CODE=400", "21\r\n"} << false << u("前盖未闭合")
                                       << QString() << 1 << false;
    QTest::newRow("toner field split") << QList<QByteArray>{toner.left(17), toner.mid(17)} << false << QString()
                                       << u("黑色墨盒碳粉量：60%") << 0 << false;
    QTest::newRow("hung up after the pieces")
        << QList<QByteArray>{"CODE=40", "021\r\n\"81,01", ",04,3C\"\r\n"} << true << u("前盖未闭合")
        << u("黑色墨盒碳粉量：60%") << 1 << false;
    // A few lines of a flood are presented, the last one kept.
    QTest::newRow("flood") << QList<QByteArray>{QByteArray("CODE=10001\r\n").repeated(2000) + "CODE=40021\r\n"}
                           << false << u("前盖未闭合") << QString() << 8 << false;
    // What comes beyond 64 KiB is not even read.
    QTest::newRow("flood beyond the limit")
        << QList<QByteArray>{QByteArray("CODE=10001\r\n").repeated(6000), "CODE=40021\r\n"} << false
        << u("打印机准备就绪") << QString() << 8 << true;
}

void KRV610MXTest::replyInPiecesIsPresentedWhole() {
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(bool, closes);
    QFETCH(QString, title);
    QFETCH(QString, label);
    QFETCH(int, presented);
    QFETCH(bool, cut);
    // A printer of this case's own on the printer's address, writing its
    // answer in pieces 50 ms apart.
    printer.reset();
    QTcpServer scripted;
    QVERIFY(scripted.listen(QHostAddress(printerAddress), 9100));
    connect(&scripted, &QTcpServer::newConnection, &scripted, [&]() {
        QTcpSocket *peer = scripted.nextPendingConnection();
        for (int i = 0; i <= pieces.size(); ++i) {
            QTimer::singleShot(20 + 50 * i, peer, [peer, i, &pieces, closes]() {
                if (i < pieces.size()) {
                    peer->write(pieces[i]);
                } else if (closes) {
                    peer->disconnectFromHost();
                }
            });
        }
    });
    writeAddressFile(printerAddress.toLatin1() + '\n');
    w->state().printerIp = printerAddress;
    w->findChild<QLabel *>(QStringLiteral("label_k"))->setText(kUntouchedTitle);

    const QStringList log = cycleAndAnswer(3000);
    QCOMPARE(w->state().socketOpen, 0);
    QCOMPARE(entriesStartingWith(log, QStringLiteral("debug: receive = ")).size(), 1);
    QCOMPARE(entriesStartingWith(log, QStringLiteral("debug: MY CODE = ")).size(), presented);
    if (!title.isEmpty()) {
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("printer_state"))->text(), title);
    }
    QCOMPARE(w->findChild<QLabel *>(QStringLiteral("label_k"))->text(), label.isEmpty() ? u("黑色墨盒碳粉量：%1%").arg(w->state().cartridgeValue) : label);
    QCOMPARE(!entriesStartingWith(log, QStringLiteral("debug: reply longer than 65536 bytes")).isEmpty(), cut);
    scripted.close();
    QVERIFY(startPrinter());
}

int main(int argc, char **argv) {
    krv::gui::ApplicationStart start;
    QApplication app(argc, argv);
    start.done();
    KRV610MXTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "net_cycle_test.moc"
