// Installing the network queue against a private scheduler (CUPS_SERVER set
// by tools/private-cupsd), with a recording CUPS restart. No printer is on
// USB, so the window opens in its network-queue mode.
//
// The addresses are data only: no job is ever sent to the queue.
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <cstdio>
#include <memory>

#include "gui_start.h"
#include "krv_paths.h"
#include "log_capture.h"
#include "netipset.h"
#include "setup_fixture.h"
#include "step_wait.h"

namespace {

// The tests install the queue by pressing the window's button or by calling addPrinter directly,
// then check the result from outside: lpstat for the queue, the address file, the restart logs and
// the captured debug output. They share one scheduler and change environment variables and files,
// so init puts these back before each test. The queue itself stays from one test to the next. main
// ends early when there is no PPD to install.
const char kAdded[] = "添加网络打印机成功！";
const char kFailed[] = "添加网络打印机失败！";

// Where Debian puts it: a normal user's PATH does not hold /usr/sbin.
const QString kLpinfo = QStringLiteral("/usr/sbin/lpinfo");

// Only standard output is returned. A program that does not start gives an empty text, which fails
// the comparisons and which main takes as "model not listed".
QString run(const QString &program, const QStringList &args)
{
    QProcess process;
    process.start(program, args);
    process.waitForFinished(30000);
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

// This is the whole line lpstat prints, not the bare URI, so the tests rely on its English
// wording.
QString deviceUri() { return run("lpstat", {"-v", "KRV610MX-net"}); }
QString defaultDestination() { return run("lpstat", {"-d"}); }
QByteArray netIpInfo() { return SetupFixture::contentOf(krv::paths::kNetIpInfo); }

}  // namespace

class QueueTest : public QObject
{
    Q_OBJECT

    SetupFixture fixture;
    std::unique_ptr<LogCapture> log;
    // Kept because one test points CUPS_SERVER elsewhere; init sets it back from here.
    QByteArray scheduler;

    std::unique_ptr<netIpSet> openWindow()
    {
        auto window = std::make_unique<netIpSet>();
        window->show();
        return window;
    }
    static QString status(netIpSet &w) { return w.findChild<QLabel *>("informationAdmin")->text(); }
    // A failed QVERIFY returns only from this helper: the test is marked as failed, but its next
    // lines still run.
    static void click(netIpSet &w, const char *button) { QVERIFY(press(w, button)); }

private slots:
    void initTestCase()
    {
        QVERIFY(fixture.ok());
        log = std::make_unique<LogCapture>();
        scheduler = qgetenv("CUPS_SERVER");
        QVERIFY2(run("lpstat", {"-r"}) == "scheduler is running", scheduler.constData());
        QVERIFY2(run(kLpinfo, {"-m"}).contains("KRV610MX-net.ppd"),
                 "KRV610MX-net.ppd is not in the scheduler's model folder");
    }

    void init()
    {
        // Restoring here, not at the end of a test, also works when a failed check has left the
        // test early.
        qputenv("CUPS_SERVER", scheduler);
        qunsetenv("KRV_TEST_RESTART_EXIT");
        QVERIFY(fixture.installInitScript());
        fixture.clearLogs();
        LogCapture::lines().clear();
    }

    void theButtonInstallsTheQueueAsDefaultAndRecordsTheAddress()
    {
        auto w = openWindow();
        auto *netIp = w->findChild<QLineEdit *>("netIp");
        QVERIFY(netIp->isEnabled());

        // A longer address first: the second write must leave nothing of it.
        // Leading zeros go before the address is shown, recorded or put into
        // the URI (CUPS would read 010 as octal).
        const struct {
            const char *typed, *address;
        } installs[] = {{"192.168.100.200", "192.168.100.200"}, {"010.0.0.05", "10.0.0.5"}};
        for (const auto &install : installs) {
            netIp->setText(install.typed);
            // A successful installation hides the window, so the second round has to show it again
            // before the button can be pressed.
            w->show();
            click(*w, "addPrinter");
            QCOMPARE(status(*w), QString(kAdded));
            QVERIFY(!w->isVisible());
            QCOMPARE(netIp->text(), QString(install.address));
            QCOMPARE(deviceUri(), QString("device for KRV610MX-net: socket://%1:9100").arg(install.address));
            QCOMPARE(netIpInfo(), QByteArray(install.address));
        }
        QCOMPARE(defaultDestination(), QString("system default destination: KRV610MX-net"));
        QCOMPARE(netIpInfo().size(), 8);
        QCOMPARE(SetupFixture::contentOf(fixture.initScriptLog()), QByteArray("restart\nrestart\n"));
        QCOMPARE(SetupFixture::contentOf(fixture.serviceLog()), QByteArray());
    }

    void theButtonChecksTheAddressFirst_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << "" << "请输入IP地址";
        QTest::newRow("three parts") << "10.0.0" << "请检查IP地址是否正确";
        QTest::newRow("negative part") << "-1.0.0.5" << "请检查IP地址是否正确";
    }
    void theButtonChecksTheAddressFirst()
    {
        QFETCH(QString, address);
        QFETCH(QString, expected);
        auto w = openWindow();
        w->findChild<QLineEdit *>("netIp")->setText(address);
        click(*w, "addPrinter");
        QCOMPARE(status(*w), expected);
        QVERIFY(w->isVisible());
        // An empty log shows that a refused address stops the sequence before the restart.
        QCOMPARE(SetupFixture::contentOf(fixture.initScriptLog()), QByteArray());
    }

    void withoutTheInitScriptTheRestartGoesThroughService()
    {
        // init has just installed the script, so it is removed here to make the restart take the
        // other way.
        fixture.removeInitScript();
        auto w = openWindow();
        QVERIFY(w->addPrinter("10.0.0.5"));
        QCOMPARE(SetupFixture::contentOf(fixture.serviceLog()), QByteArray("cups restart\n"));
        QCOMPARE(status(*w), QString(kAdded));

        // A failed restart is only logged.
        qputenv("KRV_TEST_RESTART_EXIT", "1");
        // A new address, so that the file checked below must come from this run and not from the
        // one before.
        QVERIFY(w->addPrinter("10.0.0.6"));
        QCOMPARE(status(*w), QString(kAdded));
        QVERIFY(LogCapture::contains("CUPS restart"));
        QCOMPARE(netIpInfo(), QByteArray("10.0.0.6"));
        QCOMPARE(SetupFixture::contentOf(fixture.initScriptLog()), QByteArray());
    }

    void lpadminFailingGivesTheFailureStatus()
    {
        auto w = openWindow();
        // No scheduler listens on this socket, so lpadmin ends with an error of its own.
        qputenv("CUPS_SERVER", fixture.path("no-scheduler.sock").toLocal8Bit());
        QVERIFY(!w->addPrinter("10.0.0.7"));
        QCOMPARE(status(*w), QString(kFailed));
        QVERIFY(LogCapture::contains("lpadmin"));
        QVERIFY(LogCapture::contains("exit 1"));
        // The rest of the sequence still ran.
        QCOMPARE(SetupFixture::contentOf(fixture.initScriptLog()), QByteArray("restart\n"));
    }

    void anUnwritableAddressFileGivesTheFailureStatus()
    {
        const QString target = fixture.path("not-netIpInfo");
        QFile::remove(target);
        // remove() also returns false when there was no file, so that case is let through. The
        // path must be free for the link made next.
        QVERIFY(QFile::remove(krv::paths::kNetIpInfo) || !QFile::exists(krv::paths::kNetIpInfo));
        QVERIFY(QFile::link(target, krv::paths::kNetIpInfo));
        auto w = openWindow();
        // The result is kept and the link removed before anything is checked, because a failed
        // check returns at once and would leave the link for later tests. The link's target does
        // not exist, so a write that followed the link would create it, and the last check would
        // see that.
        const bool installed = w->addPrinter("10.0.0.8");
        QFile::remove(krv::paths::kNetIpInfo);
        QVERIFY(!installed);
        QCOMPARE(status(*w), QString(kFailed));
        QVERIFY(LogCapture::contains("open file failed"));
        QVERIFY(!QFile::exists(target));
    }

    void shellCharactersReachLpadminOnlyInsideTheUri()
    {
        auto w = openWindow();
        QVERIFY(w->addPrinter("10.0.0.5"));

        // Accepted by the scheduler as a URI: it is stored exactly as given.
        const QString stored = "10.0.0.5;$(touch$IFS'krv-mark')&x";
        // In a shell this text would create krv-mark, with $IFS giving the space that the URI
        // cannot hold.
        QVERIFY(w->addPrinter(stored));
        QCOMPARE(deviceUri(), "device for KRV610MX-net: socket://" + stored + ":9100");
        QCOMPARE(netIpInfo(), stored.toUtf8());

        // Rejected as a URI: lpadmin names the whole text as one device URI.
        const QString spaced = "10.0.0.5 -d other;touch krv-mark";
        // Had the text been split at its spaces, "-d other" would have become an option. The
        // unchanged default and the absence of krv-mark in the current and home folders show that
        // it was not.
        QVERIFY(!w->addPrinter(spaced));
        QCOMPARE(status(*w), QString(kFailed));
        QVERIFY(LogCapture::contains("Bad device-uri \"socket://" + spaced + ":9100\""));
        QCOMPARE(defaultDestination(), QString("system default destination: KRV610MX-net"));
        QVERIFY(!QFile::exists("krv-mark"));
        QVERIFY(!QFile::exists(QDir::home().filePath("krv-mark")));
    }
};

int main(int argc, char *argv[])
{
    krv::gui::ApplicationStart start;
    QApplication app(argc, argv);
    start.done();
    // Both must be missing to skip the run. If the PPD source exists but the scheduler does not
    // list the model, the tests do run and initTestCase reports it.
    if (!QFile::exists(KRV_NET_PPD_SOURCE) && !run(kLpinfo, {"-m"}).contains("KRV610MX-net.ppd")) {
        std::fprintf(stderr, "%s is not there yet: nothing to install\n", KRV_NET_PPD_SOURCE);
        // By a common convention of test runners, 77 means skipped, neither passed nor failed.
        return 77;
    }
    QueueTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "queue_test.moc"
