// status-monitor-usb's polling cycle against the simulated USB printer: the
// window of the real monitor, in this process, with the umockdev testbed of
// the simulated printer (the test runs under umockdev-wrapper), its lpstat
// answered by a private CUPS scheduler, and a real pstopxl_610mx process for
// the printing cases.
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
#include "process_scan.h"
#include "tcp_face.h"
#include "usb_face.h"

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
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <dirent.h>
#include <unistd.h>

#include <memory>
#include <thread>

using namespace krv::monitor::testing;
using krv::sim::Answer;
using krv::sim::Millis;
using krv::sim::Send;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

const QString kUsbQueue = QStringLiteral("KRV610MX");
const QString kNetQueue = QStringLiteral("KRV610MX-net");
const QString kStatePath = QString::fromLocal8Bit(krv::paths::kUsbPrinterState);

PrivateCups *cups = nullptr;

// Open file descriptors of this process.
int openDescriptors() {
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
}

}  // namespace

class KRV610MXTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void unpluggedPrinterWarnsOnceAndResetsTheTonerView();
    void printerPluggedInAgainConnectsOnceAndAsksTheTonerUntilKnown();
    void tonerReplyIsShownAsLabelAndBar_data();
    void tonerReplyIsShownAsLabelAndBar();
    void tonerReplyWithAStatusLinePresentsItBeforeTheLevel();
    void onlyTheNetworkQueueKeepsTheWindowHidden();
    void floodOfStatusLinesIsPresentedAsAFew();
    void silentPrinterPresentsNothing_data();
    void silentPrinterPresentsNothing();
    void cancelledJobFallsBackToReadyAtTheFourthNoReplyStep();
    void failedDriverDetachIsTreatedLikeAPrintingFilter();
    void failedReleaseKeepsTheDeviceOpenUntilQuit();
    void failedReleaseIsRetriedBeforeTheDeviceIsOpenedAgain();
    void failedClaimIsAFailedConnection();
    void deviceThatCannotBeReleasedLeaksNothing_data();
    void deviceThatCannotBeReleasedLeaksNothing();
    void printingFilterKeepsTheMonitorOffTheDevice();
    void filterPrintingWhileUnpluggedWarnsWhenHidden();

private:
    // One cycle, started through checkTimer's signal; the entries it logged.
    QStringList cycle();
    // The printer unplugged for one cycle and plugged in again: every flag
    // of the attachment starts afresh.
    void reattach();
    // One cycle on a fresh attachment, the printer otherwise as configured.
    QStringList attachedCycle() {
        reattach();
        return cycle();
    }
    static QStringList titles(const QStringList &log) { return balloonTitles(log); }
    static QString title(const char *t) { return u(t); }
    krv::sim::SessionInfo usbSession() { return *model.session(*face->session()); }
    void writeState(const QByteArray &text);
    bool startPrintingJob();
    void endPrintingJob();
    // The pid of this test's own filter process (its job's device URI in its
    // environment), or 0.
    pid_t ownFilter() const;
    bool filterRunning() const { return ownFilter() != 0; }

    // The process folder the monitor scans: processes of this test only.
    QTemporaryDir procDir;

    krv::sim::PrinterModel model;
    std::unique_ptr<krv::sim::UsbFace> face;
    std::unique_ptr<KRV610MX> w;

    // The printer of the USB queue as CUPS sees it: the filter's job goes
    // there and waits, since it answers the lock query with "busy".
    krv::sim::PrinterModel queuePrinter;
    krv::sim::TcpFace queuePrinterFace{queuePrinter};
    QString queueUri;
    QString jobId;
    QStringList lastLog;
};

void KRV610MXTest::initTestCase() {
    EventLog::install();
    EventLog::setEcho(qEnvironmentVariableIsSet("KRV_TEST_VERBOSE"));

    QDir().mkpath(QFileInfo(kStatePath).absolutePath());
    writeState("CODE=10001");

    // The monitor sees one process that is not the filter, whatever else
    // this machine runs; the printing cases add their filter's entry.
    QVERIFY(procDir.isValid());
    QVERIFY(QDir(procDir.path()).mkdir(QStringLiteral("1")));
    QFile init(procDir.filePath(QStringLiteral("1/stat")));
    QVERIFY(init.open(QIODevice::WriteOnly));
    init.write("1 (init) S 0 1 1 0 -1 4194560\n");
    init.close();
    krv::monitor::setProcRoot(procDir.path().toStdString());

    face = std::make_unique<krv::sim::UsbFace>(model, false);
    model.setStatusCodes({10001});
    model.setTonerHex("5A");

    std::string error;
    queuePrinter.setLockAnswers({Answer{{Send{"CODE=2", Millis(0)}}}});
    QVERIFY2(queuePrinterFace.start("127.0.0.1", 0, &error), error.c_str());
    queueUri = QStringLiteral("socket://127.0.0.1:%1/?snmp=false").arg(queuePrinterFace.port());
    QVERIFY(cups->setQueues({kUsbQueue, kNetQueue}, queueUri));

    // As on a desktop with a tray: no start-up wait, hiding keeps it running.
    TrayCheck withTray;
    withTray.available = [] { return true; };
    w = std::make_unique<KRV610MX>(nullptr, withTray);
    // Cycles run only when a case asks for one.
    w->findChild<QTimer *>(QStringLiteral("checkTimer"))->stop();
    w->findChild<QTimer *>(QStringLiteral("checkTimer"))->setInterval(3600 * 1000);
    EventLog::watch(w->findChild<QLabel *>(QStringLiteral("printer_state")));
    EventLog::watch(w->findChild<QLabel *>(QStringLiteral("label_k")));
    EventLog::take();
}

void KRV610MXTest::cleanupTestCase() {
    endPrintingJob();
    w.reset();
    face.reset();
    queuePrinterFace.stop();
}

void KRV610MXTest::init() {
    w->show();
    w->state().windowHidden = 0;
    face->setKernelDriver(false);
    face->setDetachFails(false);
    face->setReleaseFails(false);
    face->setZeroLengthReads(0);
    if (!face->plugged()) {
        face->plug();
    }
    model.setSilent(false);
    model.setStatusCodes({10001});
    model.setMaintenanceOverride("");
    model.setTonerHex("5A");
    QVERIFY(cups->setQueues({kUsbQueue, kNetQueue}, queueUri));
}

void KRV610MXTest::cleanup() {
    if (QTest::currentTestFailed()) {
        std::fprintf(stderr, "--- the last cycle:\n%s\n---\n", qUtf8Printable(lastLog.join(QLatin1Char('\n'))));
    }
}

QStringList KRV610MXTest::cycle() {
    lastLog = runCycle(w->findChild<QTimer *>(QStringLiteral("checkTimer")), w->findChild<QTimer *>(QStringLiteral("closeTimer")), w->findChild<QLabel *>(QStringLiteral("printer_state")));
    return lastLog;
}

void KRV610MXTest::reattach() {
    face->unplug();
    cycle();
    face->plug();
}

void KRV610MXTest::writeState(const QByteArray &text) {
    QFile file(kStatePath);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    // The filter of the printing cases may run as another user (lp under a
    // root scheduler) and must still be able to rewrite the file.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup |
                        QFile::ReadOther | QFile::WriteOther);
}

void KRV610MXTest::unpluggedPrinterWarnsOnceAndResetsTheTonerView() {
    attachedCycle();
    QCOMPARE(w->state().tonerKnown, 1);
    QCOMPARE(w->findChild<QProgressBar *>(QStringLiteral("progressBar"))->value(), 90);
    w->hide();

    face->unplug();
    const QStringList first = cycle();
    QCOMPARE(titles(first), QStringList{title("警告")});
    QCOMPARE(w->findChild<QLabel *>(QStringLiteral("printer_help"))->text(), u("USB连接错误！\n请检查打印机和电脑的USB连接状态"));
    QCOMPARE(w->state().balloonType, 3);
    QCOMPARE(w->state().balloonMessage, u("USB连接错误！\n请检查打印机和电脑的USB连接状态"));
    QVERIFY(w->isVisible());
    QCOMPARE(w->findChild<QTimer *>(QStringLiteral("closeTimer"))->interval(), 600000);
    QCOMPARE(w->findChild<QLabel *>(QStringLiteral("label_k"))->text(), u("USB连接错误！无法查询碳粉量\n"));
    QCOMPARE(w->findChild<QProgressBar *>(QStringLiteral("progressBar"))->value(), 0);
    QCOMPARE(w->state().tonerKnown, 0);
    QCOMPARE(w->state().statusReportingOn, 0);
    QCOMPARE(w->state().usbOpen, 0);
    QCOMPARE(w->state().linkErrorShown, 1);
    QVERIFY(first.contains(QStringLiteral("debug: i = 252")));
    QVERIFY(first.contains(QStringLiteral("debug: find device error")));

    for (int i = 0; i < 2; ++i) {
        const QStringList later = cycle();
        QVERIFY2(titles(later).isEmpty(), qPrintable(later.join(QLatin1Char('\n'))));
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("printer_state"))->text(), kUntouchedTitle);
    }
}

void KRV610MXTest::printerPluggedInAgainConnectsOnceAndAsksTheTonerUntilKnown() {
    face->unplug();
    cycle();
    // An empty cartridge reads 0: not a level to stop asking at.
    model.setTonerHex("00");
    face->plug();

    const QStringList first = cycle();
    QCOMPARE(titles(first).value(0), title("连接成功！"));
    QVERIFY(first.contains(QStringLiteral("debug: connect ok")));
    QVERIFY(first.contains(QStringLiteral("debug: send1 0")));
    QVERIFY(first.contains(QStringLiteral("debug: release device ok")));
    QCOMPARE(usbSession().statusCommands, 1u);
    QCOMPARE(usbSession().maintenanceCommands, 1u);
    QCOMPARE(w->findChild<QLabel *>(QStringLiteral("label_k"))->text(), u("黑色墨盒碳粉量：0%\n"));
    QCOMPARE(w->state().tonerKnown, 0);
    QCOMPARE(w->state().statusReportingOn, 1);
    QCOMPARE(w->state().linkErrorShown, 0);
    QCOMPARE(w->state().usbOpen, 0);
    QVERIFY(!face->interfaceClaimed());
    // A cycle that opened the device keeps checkTimer going.
    QVERIFY(w->findChild<QTimer *>(QStringLiteral("checkTimer"))->isActive());

    const QStringList second = cycle();
    QVERIFY(!titles(second).contains(title("连接成功！")));
    QCOMPARE(usbSession().maintenanceCommands, 2u);
    QCOMPARE(w->state().tonerKnown, 0);

    model.setTonerHex("5A");
    const QStringList third = cycle();
    QVERIFY(!titles(third).contains(title("连接成功！")));
    QCOMPARE(usbSession().maintenanceCommands, 3u);
    QCOMPARE(w->state().tonerKnown, 1);
    QCOMPARE(w->findChild<QLabel *>(QStringLiteral("label_k"))->text(), u("黑色墨盒碳粉量：90%\n"));

    const QStringList fourth = cycle();
    QVERIFY(!fourth.contains(QStringLiteral("debug: read cartridgeState exit")));
    QCOMPARE(usbSession().maintenanceCommands, 3u);
    QCOMPARE(usbSession().statusCommands, 1u);  // once per attachment
}

void KRV610MXTest::tonerReplyIsShownAsLabelAndBar_data() {
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("bar");
    QTest::addColumn<int>("known");
    QTest::newRow("5A") << "5A" << u("黑色墨盒碳粉量：90%\n") << 90 << 1;
    QTest::newRow("00") << "00" << u("黑色墨盒碳粉量：0%\n") << 0 << 0;
    // Not a percentage: the label shows it, the bar stays where it was.
    QTest::newRow("FF") << "FF" << u("黑色墨盒碳粉量：255%\n") << 33 << 0;
    // Not two hexadecimal digits: no level, asked again.
    QTest::newRow("-32") << "-32" << u("黑色墨盒碳粉量：0%\n") << 0 << 0;
}

void KRV610MXTest::tonerReplyIsShownAsLabelAndBar() {
    QFETCH(QString, hex);
    QFETCH(QString, label);
    QFETCH(int, bar);
    QFETCH(int, known);
    model.setStatusCodes({});  // the toner reply alone
    model.setTonerHex(hex.toStdString());
    face->unplug();
    cycle();
    w->findChild<QProgressBar *>(QStringLiteral("progressBar"))->setValue(33);
    face->plug();

    const QStringList log = cycle();
    QVERIFY(log.contains(QStringLiteral("debug: read cartridgeState exit")));
    QCOMPARE(w->findChild<QLabel *>(QStringLiteral("label_k"))->text(), label);
    QCOMPARE(w->findChild<QProgressBar *>(QStringLiteral("progressBar"))->value(), bar);
    QCOMPARE(w->state().tonerKnown, known);
    // Asked again on the next cycle unless the level is known.
    cycle();
    QCOMPARE(usbSession().maintenanceCommands, known ? 1u : 2u);
}

void KRV610MXTest::tonerReplyWithAStatusLinePresentsItBeforeTheLevel() {
    model.setStatusCodes({});
    model.setMaintenanceOverride("CODE=10001\r\n" + krv::sim::maintenanceReply("5A"));
    face->unplug();
    cycle();
    face->plug();

    const QStringList log = cycle();
    const int ready = balloonAt(log, title("打印机准备就绪"));
    const int level = firstStartingWith(log, QStringLiteral("label_k: ") + u("黑色墨盒碳粉量：90%\n"));
    QVERIFY2(ready >= 0 && level > ready, qPrintable(log.join(QLatin1Char('\n'))));
    QCOMPARE(w->findChild<QLabel *>(QStringLiteral("printer_help"))->text(), u("打印机准备就绪，等待打印任务"));
    QCOMPARE(w->state().tonerKnown, 1);
}

void KRV610MXTest::onlyTheNetworkQueueKeepsTheWindowHidden() {
    attachedCycle();
    QCOMPARE(w->state().tonerKnown, 1);
    QVERIFY(cups->setQueues({kNetQueue}));
    w->show();
    const QString balloon = w->state().balloonMessage;

    for (int i = 0; i < 2; ++i) {
        const QStringList log = cycle();
        QVERIFY(log.contains(QStringLiteral("debug: usbPrinter = 1, netPrinter = 1")));
        QVERIFY(titles(log).isEmpty());  // no balloon for this kind
        QVERIFY(log.contains(QStringLiteral("printer_state: ") + u("连接成功！")));
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("printer_help"))->text(), u("状态监视器连接打印机成功！"));
        QVERIFY(!w->isVisible());
        QCOMPARE(w->state().windowHidden, 0);
        QCOMPARE(w->state().balloonMessage, balloon);
        QCOMPARE(w->findChild<QTimer *>(QStringLiteral("closeTimer"))->interval(), 4000);
        QVERIFY(log.contains(QStringLiteral("debug: byte_read = 0")));
    }
    // No queue at all, or lpstat without a scheduler: the same.
    QVERIFY(cups->setQueues({}));
    QVERIFY(cycle().contains(QStringLiteral("debug: usbPrinter = 0, netPrinter = 0")));
    QVERIFY(!w->isVisible());
}

void KRV610MXTest::floodOfStatusLinesIsPresentedAsAFew() {
    // Some 600 lines in one read, the last of them news.
    std::string flood;
    for (int i = 0; i < 600; ++i) {
        flood += "CODE=10001\r\n";
    }
    model.setStatusTextOverride(flood + "CODE=40021\r\n");
    const QStringList log = attachedCycle();
    model.setStatusTextOverride("");
    const int presented = entriesStartingWith(log, QStringLiteral("debug: MY CODE = ")).size();
    QVERIFY2(presented > 0 && presented <= 8 * 2, qPrintable(QString::number(presented)));
    QVERIFY(log.contains(QStringLiteral("debug: status lines: 8 of 601 presented")));
    QCOMPARE(w->findChild<QLabel *>(QStringLiteral("printer_state"))->text(), title("前盖未闭合"));
}

void KRV610MXTest::silentPrinterPresentsNothing_data() {
    QTest::addColumn<bool>("tonerKnown");
    QTest::addColumn<int>("skipped");
    // The toner query's read times out: neither status read follows.
    QTest::newRow("toner asked") << false << 2;
    // The first status read times out: the second does not follow.
    QTest::newRow("toner known") << true << 1;
}

void KRV610MXTest::silentPrinterPresentsNothing() {
    QFETCH(bool, tonerKnown);
    QFETCH(int, skipped);
    model.setTonerHex(tonerKnown ? "5A" : "00");
    attachedCycle();
    QCOMPARE(w->state().tonerKnown, tonerKnown ? 1 : 0);
    model.setSilent(true);
    face->resetIoctlCounts();

    const QStringList log = cycle();
    // One read waited out its timeout; nothing more was asked.
    QCOMPARE(entriesStartingWith(log, QStringLiteral("debug: read Error")).size(), 1);
    QCOMPARE(face->ioctlCounts().discard, 1ul);
    QCOMPARE(entriesStartingWith(log, QStringLiteral("debug: read skipped")).size(), skipped);
    // A timed-out read is a failed read, not an empty reply: no fallback.
    QVERIFY(entriesStartingWith(log, QStringLiteral("debug: byte_read")).isEmpty());
    QVERIFY2(titles(log).isEmpty(), qPrintable(log.join(QLatin1Char('\n'))));
    QCOMPARE(w->findChild<QLabel *>(QStringLiteral("printer_state"))->text(), kUntouchedTitle);
    QCOMPARE(w->state().usbOpen, 0);
    QCOMPARE(w->state().tonerKnown, tonerKnown ? 1 : 0);
    if (!tonerKnown) {
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("label_k"))->text(), u("黑色墨盒碳粉量：0%\n"));
    }

    // The printer speaks again: the next cycle asks the toner again (unless
    // known) and presents what the printer says.
    const unsigned asked = usbSession().maintenanceCommands;
    model.setSilent(false);
    model.setTonerHex("5A");
    model.setStatusCodes({40021});
    const QStringList back = cycle();
    QCOMPARE(usbSession().maintenanceCommands, asked + (tonerKnown ? 0u : 1u));
    QVERIFY2(titles(back).contains(title("前盖未闭合")), qPrintable(back.join(QLatin1Char('\n'))));
    QCOMPARE(w->state().tonerKnown, 1);
}

void KRV610MXTest::cancelledJobFallsBackToReadyAtTheFourthNoReplyStep() {
    model.setStatusCodes({10007});
    const QStringList attach = attachedCycle();
    QVERIFY2(titles(attach).contains(title("取消打印作业")), qPrintable(attach.join(QLatin1Char('\n'))));
    QCOMPARE(w->state().tonerKnown, 1);
    // From now on the printer answers every read with nothing at once.
    face->setZeroLengthReads(krv::sim::kAlways);

    // No-reply steps since the cancellation was presented, one per read.
    QStringList log = attach.mid(balloonAt(attach, title("取消打印作业")));
    for (int i = 0; i < 4 && !titles(log).contains(title("打印机准备就绪")); ++i) {
        log += cycle();
    }
    const int ready = balloonAt(log, title("打印机准备就绪"));
    QVERIFY(ready > 0);
    QCOMPARE(entriesStartingWith(log.mid(0, ready), QStringLiteral("debug: byte_read = 0")).size(), 4);
    QCOMPARE(w->findChild<QLabel *>(QStringLiteral("printer_help"))->text(), u("打印机准备就绪，等待打印任务"));
    QCOMPARE(w->state().readyCount, 0);
    // The ready message replaced the balloon: no further fallback.
    const QStringList after = cycle();
    QVERIFY(titles(after).isEmpty());
}

void KRV610MXTest::failedDriverDetachIsTreatedLikeAPrintingFilter() {
    face->setKernelDriver(true);
    face->setDetachFails(true);
    writeState("CODE=40021");
    face->resetIoctlCounts();

    for (int i = 0; i < 2; ++i) {
        // The device is not opened, so every cycle presents the file again.
        const QStringList log = cycle();
        QVERIFY(log.contains(QStringLiteral("debug: i = 255")));
        QVERIFY(log.contains(QStringLiteral("debug: get----device-----error")));
        QCOMPARE(titles(log), QStringList{title("前盖未闭合")});
        QVERIFY(w->isVisible());
        QCOMPARE(w->state().usbOpen, 0);
        QCOMPARE(w->state().linkErrorShown, 0);
    }
    QCOMPARE(face->ioctlCounts().claim, 0ul);
    QCOMPARE(face->ioctlCounts().submit, 0ul);

    // While the window is hidden and the printer is there, the same.
    QMetaObject::invokeMethod(w.get(), "windowClose");
    QCOMPARE(w->state().windowHidden, 1);
    QCOMPARE(titles(cycle()), QStringList{title("前盖未闭合")});
    writeState("CODE=10001");
}

void KRV610MXTest::failedReleaseKeepsTheDeviceOpenUntilQuit() {
    attachedCycle();
    face->setReleaseFails(true);
    QVERIFY(cycle().contains(QStringLiteral("debug: release device error")));
    QCOMPARE(w->state().usbOpen, 1);
    QVERIFY(face->interfaceClaimed());

    face->setReleaseFails(false);
    face->resetIoctlCounts();
    w->findChild<QSystemTrayIcon *>()->contextMenu()->actions().last()->trigger();  // releases, then asks the application to quit
    QCOMPARE(face->ioctlCounts().release, 1ul);
    QVERIFY(!face->interfaceClaimed());
}

void KRV610MXTest::failedReleaseIsRetriedBeforeTheDeviceIsOpenedAgain() {
    attachedCycle();
    face->setReleaseFails(true);
    cycle();
    QCOMPARE(w->state().usbOpen, 1);

    // Opened anew over the old handle, the interface would stay claimed by
    // that handle: this cycle could not claim it, nor could the filter.
    face->setReleaseFails(false);
    model.setStatusCodes({40021});  // news for the next read
    const QStringList log = cycle();
    QVERIFY2(log.contains(QStringLiteral("debug: connect ok")), qPrintable(log.join(QLatin1Char('\n'))));
    QVERIFY2(!log.contains(QStringLiteral("debug: Cannot Claim Interface")), qPrintable(log.join(QLatin1Char('\n'))));
    QCOMPARE(titles(log), QStringList{title("前盖未闭合")});
    QCOMPARE(w->state().usbOpen, 0);
    QVERIFY(!face->interfaceClaimed());
}

// Another program holds the interface: the printer opens, but the cycle has
// no connection. It says so as for a printer not found, and holds nothing
// until the next cycle.
void KRV610MXTest::failedClaimIsAFailedConnection() {
    attachedCycle();
    const unsigned statusCommands = usbSession().statusCommands;
    face->setClaimFails(true);
    const QString success = u("状态监视器连接打印机成功！");

    const QStringList first = cycle();
    QVERIFY2(!first.contains(QStringLiteral("debug: connect ok")), qPrintable(first.join(QLatin1Char('\n'))));
    QVERIFY(first.contains(QStringLiteral("debug: claim interface error, device closed")));
    QCOMPARE(titles(first), QStringList{title("警告")});
    QCOMPARE(w->findChild<QLabel *>(QStringLiteral("printer_help"))->text(), u("USB连接错误！\n请检查打印机和电脑的USB连接状态"));
    QCOMPARE(w->findChild<QLabel *>(QStringLiteral("label_k"))->text(), u("USB连接错误！无法查询碳粉量\n"));
    QCOMPARE(w->findChild<QProgressBar *>(QStringLiteral("progressBar"))->value(), 0);
    QCOMPARE(w->state().usbOpen, 0);
    QCOMPARE(w->state().linkErrorShown, 1);
    QCOMPARE(w->state().statusReportingOn, 0);
    QCOMPARE(w->state().tonerKnown, 0);
    QVERIFY(face->waitUntil([this]() { return face->openHandles() == 0u; }, Millis(2000)));
    QVERIFY(!face->interfaceClaimed());

    // Later cycles stay silent and leave nothing open behind them.
    const int descriptors = openDescriptors();
    for (int i = 0; i < 20; ++i) {
        const QStringList log = cycle();
        QVERIFY2(titles(log).isEmpty(), qPrintable(log.join(QLatin1Char('\n'))));
        QVERIFY(!log.contains(QStringLiteral("debug: connect ok")));
        QVERIFY(!log.join(QLatin1Char('\n')).contains(success));
    }
    QTRY_VERIFY2_WITH_TIMEOUT(openDescriptors() <= descriptors,
                              qPrintable(QStringLiteral("%1 > %2").arg(openDescriptors()).arg(descriptors)), 2000);
    QVERIFY(face->waitUntil([this]() { return face->openHandles() == 0u; }, Millis(2000)));
    QCOMPARE(usbSession().statusCommands, statusCommands);

    // Free again: connected, said once, status reporting switched on anew.
    face->setClaimFails(false);
    const QStringList back = cycle();
    QVERIFY(back.contains(QStringLiteral("debug: connect ok")));
    QCOMPARE(titles(back).value(0), title("连接成功！"));
    QCOMPARE(usbSession().statusCommands, statusCommands + 1);
    QCOMPARE(w->state().linkErrorShown, 0);
}

void KRV610MXTest::deviceThatCannotBeReleasedLeaksNothing_data() {
    QTest::addColumn<bool>("unplugWhileOpen");
    // (A claim that fails closes the device at once: failedClaimIsAFailedConnection.)
    // The printer goes away while the cycle has it open.
    QTest::newRow("unplugged while open") << true;
}

void KRV610MXTest::deviceThatCannotBeReleasedLeaksNothing() {
    QFETCH(bool, unplugWhileOpen);
    attachedCycle();
    face->setClaimFails(!unplugWhileOpen);

    // One cycle that cannot release, one after it: what stays open from here
    // on is what every later pair leaves behind.
    auto faultyCycle = [&]() {
        std::thread unplugger;
        if (unplugWhileOpen) {
            if (!face->plugged()) {
                face->plug();
            }
            unplugger = std::thread([this]() {
                face->waitUntil([this]() { return face->interfaceClaimed(); }, Millis(5000));
                face->unplug();
            });
        }
        const QStringList log = cycle();
        if (unplugger.joinable()) {
            unplugger.join();
        }
        return log;
    };
    QStringList log = faultyCycle();
    QVERIFY2(log.contains(QStringLiteral("debug: release device error")), qPrintable(log.join(QLatin1Char('\n'))));
    QCOMPARE(w->state().usbOpen, 1);
    faultyCycle();
    const int descriptors = openDescriptors();
    for (int i = 0; i < 50; ++i) {
        log = faultyCycle();
        QVERIFY2(log.contains(QStringLiteral("debug: release device error, device closed")),
                 qPrintable(log.join(QLatin1Char('\n'))));
    }
    // A leak would be a handle and a context a cycle; the testbed's side of a
    // closed handle may go a moment later.
    QTRY_VERIFY2_WITH_TIMEOUT(openDescriptors() <= descriptors,
                              qPrintable(QStringLiteral("%1 > %2").arg(openDescriptors()).arg(descriptors)), 2000);
    QVERIFY(face->waitUntil([this]() { return face->openHandles() <= 1u; }, Millis(2000)));

    // The fault ends: the next cycles open, read and release as ever.
    face->setClaimFails(false);
    if (!face->plugged()) {
        QVERIFY(cycle().contains(QStringLiteral("debug: i = 252")));
        face->plug();
    }
    model.setStatusCodes({40021});
    log = cycle();
    QVERIFY2(log.contains(QStringLiteral("debug: connect ok")), qPrintable(log.join(QLatin1Char('\n'))));
    QCOMPARE(titles(log).value(titles(log).size() - 1), title("前盖未闭合"));
    QVERIFY(log.contains(QStringLiteral("debug: release device ok")));
    QCOMPARE(w->state().usbOpen, 0);
    QVERIFY(face->waitUntil([this]() { return face->openHandles() == 0u; }, Millis(2000)));
    QVERIFY(!face->interfaceClaimed());
}

pid_t KRV610MXTest::ownFilter() const {
    const QByteArray uri = "DEVICE_URI=" + queueUri.toLatin1();
    DIR *proc = ::opendir("/proc");
    pid_t found = 0;
    while (const dirent *e = proc ? ::readdir(proc) : nullptr) {
        const pid_t pid = pid_t(std::atoi(e->d_name));
        if (pid <= 0) {
            continue;
        }
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (stat.open(QIODevice::ReadOnly) && stat.readAll().contains("(pstopxl_610mx)") &&
            environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(uri)) {
            found = pid;
            break;
        }
    }
    if (proc) {
        ::closedir(proc);
    }
    return found;
}

bool KRV610MXTest::startPrintingJob() {
    QString out;
    if (!cups->client(QStringLiteral("lp"), {QStringLiteral("-d"), kUsbQueue, QStringLiteral(KRV_SOURCE_DIR "/tools/sample/sample.ps")},
                      &out)) {
        return false;
    }
    // "request id is KRV610MX-12 (1 file(s))"
    jobId = out.section(QLatin1Char(' '), 3, 3);
    // The filter writes CODE=10023 before it asks the printer for the lock,
    // which the printer of this queue keeps refusing.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000) {
        QFile state(kStatePath);
        const pid_t pid = ownFilter();
        if (pid != 0 && state.open(QIODevice::ReadOnly) && state.readAll().contains("CODE=10023")) {
            // The monitor's process folder shows it from now on.
            const QString entry = procDir.filePath(QString::number(pid));
            return QFile::link(QStringLiteral("/proc/%1").arg(pid), entry);
        }
        QTest::qWait(50);
    }
    return false;
}

void KRV610MXTest::endPrintingJob() {
    if (jobId.isEmpty()) {
        return;
    }
    const pid_t pid = ownFilter();
    cups->client(QStringLiteral("cancel"), {jobId}, nullptr, true);
    jobId.clear();
    QElapsedTimer clock;
    clock.start();
    while (filterRunning() && clock.elapsed() < 20000) {
        QTest::qWait(50);
    }
    QFile::remove(procDir.filePath(QString::number(pid)));
}

void KRV610MXTest::printingFilterKeepsTheMonitorOffTheDevice() {
    attachedCycle();
    writeState("");
    QVERIFY2(QFileInfo::exists(QStringLiteral(KRV_FILTER)), "the USB filter is not built");
    QVERIFY2(startPrintingJob(), "the filter did not start and wait for the printer");
    face->resetIoctlCounts();

    // The filter's own code, presented once for as long as it stays.
    QStringList log = cycle();
    QVERIFY(log.contains(QStringLiteral("debug: i = 255")));
    QVERIFY(log.contains(QStringLiteral("debug: read line = CODE=10023")));
    QCOMPARE(titles(log), QStringList{title("正在打印")});
    QCOMPARE(w->state().filterRunning, true);
    QVERIFY(titles(cycle()).isEmpty());
    QVERIFY(titles(cycle()).isEmpty());

    // Each change of the file is presented once: a printer message the
    // filter relays, then printing again.
    writeState("@PJL USTATUS DEVICE\r\nCODE=40021\r\n");
    QCOMPARE(titles(cycle()), QStringList{title("前盖未闭合")});
    QVERIFY(titles(cycle()).isEmpty());
    writeState("CODE=10023");
    QCOMPARE(titles(cycle()), QStringList{title("正在打印")});

    // The device was never claimed nor read while the filter ran.
    QCOMPARE(face->ioctlCounts().claim, 0ul);
    QCOMPARE(face->ioctlCounts().submit, 0ul);
    QCOMPARE(w->state().usbOpen, 0);
}

void KRV610MXTest::filterPrintingWhileUnpluggedWarnsWhenHidden() {
    QVERIFY2(!jobId.isEmpty() && filterRunning(),
             qPrintable(QStringLiteral("needs the printing filter of the case before (job %1)").arg(jobId)));
    face->unplug();
    // Shown: the status file is presented as before (nothing new in it).
    QVERIFY(titles(cycle()).isEmpty());

    QMetaObject::invokeMethod(w.get(), "windowClose");
    QCOMPARE(w->state().windowHidden, 1);
    QVERIFY(!w->isVisible());
    const QStringList log = cycle();
    QCOMPARE(titles(log), QStringList{title("警告")});
    QCOMPARE(w->findChild<QLabel *>(QStringLiteral("printer_help"))->text(), u("打印队列非空，但USB连接错误！\n请检查打印机和电脑的USB连接状态"));
    QVERIFY(w->isVisible());
    QCOMPARE(w->state().windowHidden, 0);

    endPrintingJob();
    QVERIFY(!filterRunning());
    face->plug();
    QVERIFY(cycle().contains(QStringLiteral("debug: connect ok")));
}

int main(int argc, char **argv) {
    // The testbed reaches libusb only through the preload, in place from the start.
    if (!qgetenv("LD_PRELOAD").contains("libumockdev-preload")) {
        std::fprintf(stderr, "SKIP: run this test under umockdev-wrapper\n");
        return 77;
    }
    krv::gui::ApplicationStart start;
    QApplication app(argc, argv);
    start.done();
    PrivateCups scheduler(QStringLiteral(KRV_SOURCE_DIR), QStringLiteral(KRV_BUILD_DIR));
    const int started = scheduler.start();
    if (started != 0) {
        std::fprintf(stderr, "%s: no private CUPS scheduler\n", started == 77 ? "SKIP" : "FAIL");
        return started;
    }
    cups = &scheduler;
    KRV610MXTest test;
    const int status = QTest::qExec(&test, argc, argv);
    cups = nullptr;
    return status;
}

#include "usb_cycle_test.moc"
