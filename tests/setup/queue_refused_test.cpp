// A queue installation that fails keeps the address window on screen with its
// status: against a private scheduler that refuses this user the right to add
// queues (tools/private-cupsd --admin-user someone else), then against the
// same scheduler stopped. Runs on a real X server (run-xvfb) for the
// screenshot of the failure; no printer is on USB (network-queue mode).
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <memory>

#include "krv_paths.h"
#include "log_capture.h"
#include "netipset.h"
#include "screenshot.h"
#include "setup_fixture.h"

namespace {

const char kFailed[] = "添加网络打印机失败！";

QString run(const QString &program, const QStringList &args)
{
    QProcess process;
    process.start(program, args);
    process.waitForFinished(30000);
    return QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError()).trimmed();
}

}  // namespace

class QueueRefusedTest : public QObject
{
    Q_OBJECT

    SetupFixture fixture;
    std::unique_ptr<LogCapture> log;

    static QString status(netIpSet &w) { return w.findChild<QLabel *>("informationAdmin")->text(); }

    // Presses "添加网络打印机" for address; the failure must stay on screen.
    void addAndExpectTheFailureShown(netIpSet &w, const QString &address)
    {
        w.show();
        w.findChild<QLineEdit *>("netIp")->setText(address);
        QTest::mouseClick(w.findChild<QPushButton *>("addPrinter"), Qt::LeftButton);
        QCOMPARE(status(w), QString(kFailed));
        QVERIFY(w.isVisible());
        QVERIFY(LogCapture::contains("adding the network printer for " + address + " failed"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(fixture.ok());
        QVERIFY(fixture.installInitScript());
        log = std::make_unique<LogCapture>();
        QCOMPARE(run("lpstat", {"-r"}), QString("scheduler is running"));
        QVERIFY(!qEnvironmentVariableIsEmpty("KRV_CUPSD_DIR"));
    }

    void init() { LogCapture::lines().clear(); }

    void aUserWithoutRightsSeesTheFailureAndKeepsTheWindow()
    {
        netIpSet w;
        addAndExpectTheFailureShown(w, "10.0.0.5");
        // lpadmin's own reason is in the debug log.
        QVERIFY(LogCapture::contains("lpadmin: Unauthorized"));
        QVERIFY(!run("lpstat", {"-v"}).contains("KRV610MX-net"));
        QVERIFY(redPixels(shoot(w, "address-install-refused")) > 50);
    }

    void aStoppedSchedulerGivesTheSameFailure()
    {
        QCOMPARE(run(KRV_PRIVATE_CUPSD, {"stop", "--dir", qEnvironmentVariable("KRV_CUPSD_DIR")}), QString());
        QVERIFY(run("lpstat", {"-r"}).contains("scheduler is not running"));
        netIpSet w;
        addAndExpectTheFailureShown(w, "10.0.0.6");
        QVERIFY(LogCapture::contains("lpadmin: Unable to connect to server"));
        QVERIFY(redPixels(shoot(w, "address-install-no-scheduler")) > 50);
    }
};

QTEST_MAIN(QueueRefusedTest)
#include "queue_refused_test.moc"
