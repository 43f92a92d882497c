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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "krv_paths.h"
#include "log_capture.h"
#include "netipset.h"
#include "screenshot.h"
#include "setup_fixture.h"
#include "step_wait.h"
#include "widgets_test_main.h"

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
        QVERIFY(press(w, "addPrinter"));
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

    // lpadmin would wait a minute for each step, the restart for ever: each
    // is ended at the window's bound (shortened here) and counts as failed.
    void aSchedulerThatNeverAnswersIsGivenUpOn()
    {
        const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        QVERIFY(::bind(silent, reinterpret_cast<sockaddr *>(&address), size) == 0);
        QVERIFY(::listen(silent, 8) == 0);
        QVERIFY(::getsockname(silent, reinterpret_cast<sockaddr *>(&address), &size) == 0);
        const QByteArray scheduler = qgetenv("CUPS_SERVER");
        qputenv("CUPS_SERVER", "127.0.0.1:" + QByteArray::number(ntohs(address.sin_port)));
        qputenv("KRV_TEST_RESTART_SLEEP", "60");

        netIpSet w;
        w.setCommandTimeout(1000);
        addAndExpectTheFailureShown(w, "10.0.0.7");
        qputenv("CUPS_SERVER", scheduler);
        qunsetenv("KRV_TEST_RESTART_SLEEP");
        ::close(silent);

        int killed = 0;
        for (const QString &line : LogCapture::lines())
            killed += line.contains("timed out, killed") ? 1 : 0;
        QCOMPARE(killed, 3);
        QVERIFY(LogCapture::contains("CUPS restart"));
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

KRV_WIDGETS_TEST_MAIN(QueueRefusedTest)
#include "queue_refused_test.moc"
