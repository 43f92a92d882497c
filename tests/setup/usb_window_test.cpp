// The address window driven through Qt Test, over real libusb against the
// simulated USB printer (in this process, under the umockdev preload).
//
// The test runs under a private scheduler, but CUPS_SERVER is a dead socket
// unless a test asks for that scheduler, so most queue installations end with
// their failure status; the recording CUPS restart shows that they ran.
// Addresses are data only.
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <chrono>
#include <cstdio>
#include <memory>

#include "krv_paths.h"
#include "log_capture.h"
#include "netipset.h"
#include "printer_model.h"
#include "setup_fixture.h"
#include "step_wait.h"
#include "umockdev_preload.h"
#include "usb_face.h"

using namespace std::chrono_literals;

namespace {

const QByteArray kRecord = QByteArray::fromHex("c0a80164ffffff00c0a80101");
// The setting command that carries kRecord: a fixed prefix, the same twelve bytes, one closing
// byte. fromHex skips the spaces, which only mark the parts.
const QByteArray kFrame = QByteArray::fromHex("5365744950 3d c0a80164ffffff00c0a80101 3b");

// Status texts, compared in full with the informationAdmin label, so a changed wording in the
// window has to be changed here as well.
const char kNotFound[] = "查找打印机失败，请检查打印机USB连接状况或添加网络打印机";
const char kQueryOk[] = "获取当前打印机IP地址成功！";
const char kQueryFailed[] = "获取当前打印机IP地址失败！";
// Shown when the query made while the window opens fails; the same failure after Find printer
// shows kQueryFailed instead.
const char kClickFind[] = "请点击查找打印机";
const char kQueueFailed[] = "添加网络打印机失败！";
const char kQueueAdded[] = "添加网络打印机成功！";
const char kSetFailed[] = "设置打印机IP失败！";

// Copies by length, so the zero byte that ends the mask in kRecord does not cut the string short.
std::string bytes(const QByteArray &b) { return b.toStdString(); }

// The simulated printer with the given address record; attached when plugged.
struct Printer {
    // model comes before usb because usb is constructed over it; the order of these two members
    // also fixes the order of destruction.
    krv::sim::PrinterModel model;
    krv::sim::UsbFace usb;

    explicit Printer(bool plugged = true, const QByteArray &record = kRecord) : usb(model, plugged)
    {
        // The model answers an address query with this record, so a test that passes a record of
        // the wrong length gets a reply of the wrong length. It is set before the test builds its
        // window, which queries at once.
        model.setAddressRecord(bytes(record));
    }

    // The bytes of the last session only, joined without separators: a query followed by one set
    // reads as "CheckIP?" + kFrame. Empty when there has been no session.
    QByteArray received() const
    {
        const auto session = model.lastSession();
        return session ? QByteArray::fromStdString(model.received(*session)) : QByteArray();
    }
    unsigned addressQueries() const
    {
        // Summed over every session, unlike received(), so repeated queries are counted wherever
        // they fell.
        unsigned n = 0;
        for (const auto &s : model.sessions())
            n += s.addressQueries;
        return n;
    }
    // The window gives the device back after every operation.
    bool released() const
    {
        // Waits up to two seconds for the last handle to close instead of looking once; false
        // means that the window still holds the printer.
        return usb.waitUntil([&] { return usb.openHandles() == 0; }, 2000ms);
    }
};

}  // namespace

// Each test builds a Printer first and the window second. The window's constructor already looks
// for the printer and reads its address, so faults must be set before the window when they are to
// hit that first query, and after it when they are to hit a button. Being declared later, the
// window is also destroyed before the printer it uses.
class UsbWindowTest : public QObject
{
    Q_OBJECT

    SetupFixture fixture;
    std::unique_ptr<LogCapture> log;
    // The scheduler address the process was started with; init() overwrites the variable before
    // each test, so this copy is the only way back to it.
    QByteArray realScheduler;

    // Aborts the whole run on an unknown name, so callers use the result without a null check and
    // a renamed widget cannot pass as a failed expectation.
    template <typename T>
    static T *get(netIpSet &w, const char *name)
    {
        T *child = w.findChild<T *>(name);
        if (!child)
            qFatal("no child %s", name);
        return child;
    }
    static QString text(netIpSet &w, const char *name)
    {
        // Line edits are tried first and labels second, so a test can read both kinds by name
        // alone; a name that is neither ends in qFatal through get().
        if (auto *edit = w.findChild<QLineEdit *>(name))
            return edit->text();
        return get<QLabel>(w, name)->text();
    }
    static QString status(netIpSet &w) { return text(w, "informationAdmin"); }
    static void click(netIpSet &w, const char *button) { QVERIFY(press(w, button)); }
    static void enter(netIpSet &w, const QString &address, const QString &mask, const QString &gateway)
    {
        get<QLineEdit>(w, "ipEdit")->setText(address);
        get<QLineEdit>(w, "maskEdit")->setText(mask);
        // portEdit, like Port_label, holds the gateway and not a port number.
        get<QLineEdit>(w, "portEdit")->setText(gateway);
    }
    // Both halves of the window are checked, so one that switched only partly matches neither
    // usbMode() nor networkQueueMode(). isHidden() is used because most tests never show the
    // window.
    static bool usbMode(netIpSet &w)
    {
        return !get<QGroupBox>(w, "groupBox_2")->isHidden() && get<QGroupBox>(w, "groupBox_3")->isHidden() &&
               get<QPushButton>(w, "IDOK")->isEnabled() && get<QLineEdit>(w, "ipEdit")->isEnabled() &&
               !get<QPushButton>(w, "addPrinter")->isEnabled() && !get<QLineEdit>(w, "netIp")->isEnabled();
    }
    static bool networkQueueMode(netIpSet &w)
    {
        return get<QGroupBox>(w, "groupBox_2")->isHidden() && !get<QGroupBox>(w, "groupBox_3")->isHidden() &&
               !get<QPushButton>(w, "IDOK")->isEnabled() && !get<QPushButton>(w, "clearBtn")->isEnabled() &&
               !get<QLineEdit>(w, "ipEdit")->isEnabled() && get<QPushButton>(w, "addPrinter")->isEnabled() &&
               get<QLineEdit>(w, "netIp")->isEnabled();
    }
    // Holds right after a query, when the address stands in three places (ipEdit, Ip_label, netIp)
    // and mask and gateway in two each. Once a test types or clears, the edits and labels differ
    // and it compares them one by one.
    static void expectFields(netIpSet &w, const QString &address, const QString &mask, const QString &gateway)
    {
        QCOMPARE(text(w, "ipEdit"), address);
        QCOMPARE(text(w, "Ip_label"), address);
        QCOMPARE(text(w, "maskEdit"), mask);
        QCOMPARE(text(w, "Mask_label"), mask);
        QCOMPARE(text(w, "portEdit"), gateway);
        QCOMPARE(text(w, "Port_label"), gateway);
        QCOMPARE(text(w, "netIp"), address);
    }
    // One "restart\n" for each CUPS restart since init(); empty when there was none, because a
    // missing log reads as empty.
    QByteArray restarts() const { return SetupFixture::contentOf(fixture.initScriptLog()); }

private slots:
    void initTestCase()
    {
        QVERIFY(fixture.ok());
        log = std::make_unique<LogCapture>();
        // Has to be read here: initTestCase() runs once, before the first init() replaces the
        // value.
        realScheduler = qgetenv("CUPS_SERVER");
        // The fixture fills in a dead socket when CUPS_SERVER was not set, so a start without the
        // private scheduler is caught by this prefix as well.
        QVERIFY2(realScheduler.startsWith("127.0.0.1:"), "not run under tools/private-cupsd");
    }

    void init()
    {
        // No scheduler, unless a test asks for the private one.
        qputenv("CUPS_SERVER", fixture.path("no-scheduler.sock").toLocal8Bit());
        QVERIFY(fixture.installInitScript());
        // The logs live as long as the fixture, which all tests share; without this the restart
        // counts of one test would add to the next. The hold and sleep variables are not reset
        // here, so a test that sets one unsets it itself.
        fixture.clearLogs();
        LogCapture::lines().clear();
    }

    void withoutAPrinterTheWindowOffersTheNetworkQueue_data()
    {
        QTest::addColumn<bool>("plugged");
        QTest::newRow("nothing attached") << false;
        QTest::newRow("kernel driver cannot be detached") << true;
    }
    // Two causes must look the same to the user: no device at all, and a device whose kernel
    // driver will not let go.
    void withoutAPrinterTheWindowOffersTheNetworkQueue()
    {
        QFETCH(bool, plugged);
        Printer printer(plugged);
        printer.usb.setKernelDriver(true);
        printer.usb.setDetachFails(true);
        netIpSet w;
        QCOMPARE(status(w), QString(kNotFound));
        QVERIFY(networkQueueMode(w));
        QVERIFY(get<QPushButton>(w, "findPrinter")->isEnabled());
        expectFields(w, "", "", "");
        // In both rows the window never got as far as sending a command.
        QCOMPARE(printer.addressQueries(), 0u);

        click(w, "findPrinter");
        QCOMPARE(status(w), QString(kNotFound));
        QVERIFY(networkQueueMode(w));

        // Attached and free now: Find printer reads the address.
        if (!plugged)
            printer.usb.plug();
        // Only the detach failure is lifted; the simulated kernel driver is not switched off, so
        // success in the second row depends on a detach that works.
        printer.usb.setDetachFails(false);
        click(w, "findPrinter");
        QCOMPARE(status(w), QString(kQueryOk));
        QVERIFY(usbMode(w));
        expectFields(w, "192.168.1.100", "255.255.255.0", "192.168.1.1");
        QVERIFY(printer.released());
    }

    void theRecordFillsTheFields()
    {
        Printer printer(true, QByteArray::fromHex("c0a80164ffffff00c0a80101"));
        netIpSet w;
        QCOMPARE(status(w), QString(kQueryOk));
        QVERIFY(usbMode(w));
        expectFields(w, "192.168.1.100", "255.255.255.0", "192.168.1.1");
        // Exactly one command: a good first reply must not lead to a second query.
        QCOMPARE(printer.received(), QByteArray("CheckIP?"));
        QCOMPARE(printer.addressQueries(), 1u);
        QVERIFY(printer.released());
    }

    void aReplyOfTheWrongLengthTwiceFailsTheQuery_data()
    {
        QTest::addColumn<QByteArray>("reply");
        // A record is twelve bytes, so 11 and 13 are the nearest lengths on either side.
        QTest::newRow("11 bytes") << kRecord.left(11);
        QTest::newRow("13 bytes") << kRecord + QByteArray(1, '\x07');
    }
    void aReplyOfTheWrongLengthTwiceFailsTheQuery()
    {
        QFETCH(QByteArray, reply);
        Printer printer(true, reply);
        netIpSet w;
        // The window asks once more after a bad reply and then gives up, so opening it costs two
        // queries. Find printer below repeats the pair, which makes four.
        QCOMPARE(printer.addressQueries(), 2u);
        QCOMPARE(status(w), QString(kClickFind));
        // The printer was found even though its reply was useless, so the window stays in USB mode
        // and an address can still be set.
        QVERIFY(usbMode(w));
        expectFields(w, "", "", "");

        // On Find printer a failed query clears the fields.
        enter(w, "1.2.3.4", "255.0.0.0", "1.2.3.1");
        click(w, "findPrinter");
        QCOMPARE(printer.addressQueries(), 4u);
        QCOMPARE(status(w), QString(kQueryFailed));
        expectFields(w, "", "", "");
        QVERIFY(printer.released());
    }

    void aQueryThatCannotBeSentFails()
    {
        Printer printer;
        // Set before the window exists, so its very first query is the one that fails. The count
        // of zero below shows that nothing reached the printer.
        printer.usb.setWriteFails(true);
        netIpSet w;
        QCOMPARE(status(w), QString(kClickFind));
        QCOMPARE(printer.addressQueries(), 0u);
        QVERIFY(usbMode(w));
        QVERIFY(printer.released());
    }

    void aWrongReplyThenARightOneFillsTheFields()
    {
        // The first reply is one byte short. The observer puts the full record in place once a
        // query has been seen, and the two queries expected below mean that the first was still
        // answered with the short one.
        Printer printer(true, kRecord.left(11));
        const int observer = printer.model.addObserver([&](const krv::sim::Event &e) {
            if (e.kind == krv::sim::Event::Kind::CommandSeen && e.command == krv::sim::Command::AddressQuery)
                printer.model.setAddressRecord(bytes(kRecord));
        });
        netIpSet w;
        // The observer refers to the local printer, so it is taken off as soon as the window has
        // done its query.
        printer.model.removeObserver(observer);
        QCOMPARE(printer.addressQueries(), 2u);
        QCOMPARE(status(w), QString(kQueryOk));
        expectFields(w, "192.168.1.100", "255.255.255.0", "192.168.1.1");
    }

    // The fields are checked in the order address, mask, gateway, and the first bad one decides
    // the text: with all three empty only the address is asked for. Later rows keep the earlier
    // fields valid, so that the check meant is reached. 255 is the largest part accepted; 256, a
    // missing part, an empty part and a sign are refused.
    void validationStopsAtTheFirstBadField_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("gateway");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no address") << "" << "" << "" << "请输入IP地址";
        QTest::newRow("address 192.168.1.256") << "192.168.1.256" << "255.255.255.0" << "192.168.1.1" << "请检查IP地址是否正确";
        QTest::newRow("address 192.168.1") << "192.168.1" << "255.255.255.0" << "192.168.1.1" << "请检查IP地址是否正确";
        QTest::newRow("address 192.168..1") << "192.168..1" << "255.255.255.0" << "192.168.1.1" << "请检查IP地址是否正确";
        QTest::newRow("address -1.2.3.4") << "-1.2.3.4" << "255.255.255.0" << "192.168.1.1" << "请检查IP地址是否正确";
        QTest::newRow("no mask") << "192.168.1.255" << "" << "192.168.1.1" << "请输入子网掩码";
        QTest::newRow("mask a.255.255.0") << "192.168.1.255" << "a.255.255.0" << "192.168.1.1" << "请检查子网掩码是否正确";
        QTest::newRow("no gateway") << "192.168.1.255" << "255.255.255.0" << "" << "请输入默认网关";
        QTest::newRow("gateway 1/x.168.1.1") << "192.168.1.255" << "255.255.255.0" << "1/x.168.1.1" << "请检查默认网关是否正确";
    }
    void validationStopsAtTheFirstBadField()
    {
        QFETCH(QString, address);
        QFETCH(QString, mask);
        QFETCH(QString, gateway);
        QFETCH(QString, expected);
        Printer printer;
        netIpSet w;
        enter(w, address, mask, gateway);
        click(w, "IDOK");
        QCOMPARE(status(w), expected);
        // Only the query from opening the window was sent. With netIp unchanged and no restart,
        // this shows that a refused field stops the step before the printer or the queue is
        // touched.
        QCOMPARE(printer.received(), QByteArray("CheckIP?"));
        QCOMPARE(text(w, "netIp"), QString("192.168.1.100"));
        QCOMPARE(restarts(), QByteArray());
    }

    void theSettingCommandReachesThePrinterAndTheQueueIsInstalled()
    {
        // Starts with a record unlike any address set below, so the final kRecord can only have
        // come from the commands sent.
        Printer printer(true, QByteArray::fromHex("0a0000050a0000000a000001"));
        netIpSet w;
        // 192.168.1.255 passes validation; the second press must send a fresh
        // frame, and its fields are shown and recorded without leading zeros.
        enter(w, "192.168.1.255", "255.255.255.0", "192.168.1.1");
        click(w, "IDOK");
        QCOMPARE(text(w, "netIp"), QString("192.168.1.255"));
        // The file holds the bare address without a newline, and each set replaces it instead of
        // adding to it.
        QCOMPARE(SetupFixture::contentOf(krv::paths::kNetIpInfo), QByteArray("192.168.1.255"));
        // Parts are read as decimal numbers: 001 becomes 1 and 000 becomes 0, so this press must
        // send exactly kFrame.
        enter(w, "192.168.001.100", "255.255.255.000", "192.168.01.1");
        click(w, "IDOK");
        QCOMPARE(text(w, "ipEdit"), QString("192.168.1.100"));
        QCOMPARE(text(w, "maskEdit"), QString("255.255.255.0"));
        QCOMPARE(text(w, "portEdit"), QString("192.168.1.1"));
        QCOMPARE(text(w, "netIp"), QString("192.168.1.100"));
        QCOMPARE(SetupFixture::contentOf(krv::paths::kNetIpInfo), QByteArray("192.168.1.100"));
        QVERIFY(LogCapture::contains("socket://192.168.1.100:9100"));
        // Differs from kFrame only in the last address byte, ff for 255 where kFrame has 64 for
        // 100. Bytes carried over from the first press would show up in the comparison below.
        const QByteArray first = QByteArray::fromHex("5365744950 3d c0a801ff ffffff00 c0a80101 3b");
        QCOMPARE(printer.received(), "CheckIP?" + first + kFrame);
        QCOMPARE(printer.model.addressRecord(), bytes(kRecord));
        // The printer took both commands; the failure is that of the queue, since CUPS_SERVER is a
        // dead socket. The restart still ran once per press.
        QCOMPARE(status(w), QString(kQueueFailed));
        QCOMPARE(restarts(), QByteArray("restart\nrestart\n"));
        QVERIFY(printer.released());

        // The printer now reports what it was given.
        click(w, "findPrinter");
        expectFields(w, "192.168.1.100", "255.255.255.0", "192.168.1.1");
    }

    // While the set runs the window answers: the earlier refusal is gone,
    // nothing typed can change what is sent, the cursor is busy, and a close
    // waits for the end, which shows the outcome and loses nothing.
    void theWindowAnswersWhileTheSetRuns()
    {
        // The private scheduler is needed for the set to end with kQueueAdded.
        qputenv("CUPS_SERVER", realScheduler);
        const QString hold = fixture.path("restart-may-end");
        // The restart waits for this file to appear, so one left by an earlier test would let it
        // through at once.
        QFile::remove(hold);
        qputenv("KRV_TEST_RESTART_HOLD", hold.toLocal8Bit());
        Printer printer;
        netIpSet w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Provokes a refusal first, so that the empty status after the next press proves that the
        // old text was removed.
        get<QLineEdit>(w, "maskEdit")->clear();
        click(w, "IDOK");
        QCOMPARE(status(w), QString("请输入子网掩码"));

        enter(w, "192.168.1.100", "255.255.255.0", "192.168.1.1");
        // Not click(): that would wait for the end of the step, which cannot come before the hold
        // file is made.
        QTest::mouseClick(get<QPushButton>(w, "IDOK"), Qt::LeftButton);
        QVERIFY(w.stepRunning());
        QCOMPARE(status(w), QString());
        for (const char *input : {"ipEdit", "maskEdit", "portEdit", "netIp"})
            QVERIFY2(!get<QLineEdit>(w, input)->isEnabled(), input);
        for (const char *button : {"IDOK", "clearBtn", "IDCANCEL", "findPrinter", "addPrinter"})
            QVERIFY2(!get<QPushButton>(w, button)->isEnabled(), button);
        QCOMPARE(w.cursor().shape(), Qt::BusyCursor);

        // The event loop goes on while the restart holds the step.
        int ticks = 0;
        QTimer heartbeat;
        connect(&heartbeat, &QTimer::timeout, [&] { ++ticks; });
        heartbeat.start(10);
        // Both conditions are needed: the log line shows that the restart has begun and is being
        // held, the ticks that timers still run on this thread.
        QVERIFY(QTest::qWaitFor([&] { return restarts() == "restart\n" && ticks >= 3; }, 20000));
        QVERIFY(w.stepRunning());
        // Input to disabled widgets must be lost. Had the Clear button reacted, all three fields
        // would be empty; had the key arrived, the mask would end in an extra 0.
        QTest::keyClicks(get<QLineEdit>(w, "maskEdit"), "0");
        QTest::mouseClick(get<QPushButton>(w, "clearBtn"), Qt::LeftButton);
        QCOMPARE(text(w, "maskEdit"), QString("255.255.255.0"));
        w.close();
        QVERIFY(w.isVisible());

        // Its existence alone lets the restart go on. The temporary QFile closes at the end of the
        // statement and leaves an empty file behind.
        QVERIFY(QFile(hold).open(QIODevice::WriteOnly));
        QVERIFY(stepEnded(w));
        qunsetenv("KRV_TEST_RESTART_HOLD");
        // The close asked for above takes effect only now, with the outcome already in the status
        // label.
        QVERIFY(!w.isVisible());
        QCOMPARE(status(w), QString(kQueueAdded));
        QCOMPARE(printer.received(), "CheckIP?" + kFrame);
        QCOMPARE(SetupFixture::contentOf(krv::paths::kNetIpInfo), QByteArray("192.168.1.100"));
        QCOMPARE(w.cursor().shape(), Qt::ArrowCursor);
        QVERIFY(usbMode(w));
        QVERIFY(printer.released());
    }

    // A window destroyed during a set (the program ending) waits for the
    // step: the queue is installed and the address recorded all the same.
    void aWindowDestroyedDuringASetWaitsForIt()
    {
        const QString hold = fixture.path("restart-may-end");
        QFile::remove(hold);
        qputenv("KRV_TEST_RESTART_HOLD", hold.toLocal8Bit());
        // Removed so that the address read at the end cannot be one that an earlier test recorded.
        QFile::remove(krv::paths::kNetIpInfo);
        Printer printer;
        auto w = std::make_unique<netIpSet>();
        enter(*w, "10.0.0.9", "255.0.0.0", "10.0.0.1");
        QTest::mouseClick(get<QPushButton>(*w, "IDOK"), Qt::LeftButton);
        // The window may only be destroyed once the step is in the middle of the restart; sooner,
        // the test would not show that the destructor waits.
        QVERIFY(QTest::qWaitFor([&] { return restarts() == "restart\n"; }, 20000));
        QVERIFY(w->stepRunning());
        // Has to come before reset(), which blocks this thread until the step ends: after it,
        // nobody would be left to release the restart.
        QVERIFY(QFile(hold).open(QIODevice::WriteOnly));
        w.reset();
        qunsetenv("KRV_TEST_RESTART_HOLD");
        QCOMPARE(SetupFixture::contentOf(krv::paths::kNetIpInfo), QByteArray("10.0.0.9"));
        QCOMPARE(printer.received(), "CheckIP?" + QByteArray::fromHex("5365744950 3d 0a000009 ff000000 0a000001 3b"));
        QVERIFY(printer.released());
    }

    // The figure: the longest time the GUI thread did not run its timers
    // while one set ran (a CUPS restart of a second).
    void aSetPrintsTheLongestStallOfTheWindow()
    {
        qputenv("CUPS_SERVER", realScheduler);
        qputenv("KRV_TEST_RESTART_SLEEP", "1");
        Printer printer;
        netIpSet w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QElapsedTimer clock;
        qint64 last = 0;
        qint64 longest = 0;
        QTimer heartbeat;
        // Each tick measures the gap since the one before: ticks at 5, 10 and 250 ms give a
        // longest gap of 240. The clock starts after the timer, but no tick can run before the
        // event loop does.
        connect(&heartbeat, &QTimer::timeout, [&] {
            longest = qMax(longest, clock.elapsed() - last);
            last = clock.elapsed();
        });
        heartbeat.start(5);
        clock.start();
        // No fields are entered; the values read from the printer are sent back, hence kFrame
        // below.
        QTest::mouseClick(get<QPushButton>(w, "IDOK"), Qt::LeftButton);
        const bool ended = QTest::qWaitFor([&] { return status(w) == QString(kQueueAdded); }, 30000);
        const qint64 took = clock.elapsed();
        // Counts the stretch after the last tick too, or a stall right at the end of the set would
        // be missed.
        longest = qMax(longest, took - last);
        // Unset before the checks, because a failing QVERIFY leaves the test at once and the next
        // ones would inherit the delay.
        qunsetenv("KRV_TEST_RESTART_SLEEP");
        QVERIFY(ended);
        QVERIFY(stepEnded(w));
        // The figure is only printed; no limit is checked, so a slow machine does not fail the
        // test.
        std::printf("longest GUI stall during a set: %lld ms (the set took %lld ms)\n", longest, took);
        QCOMPARE(printer.received(), "CheckIP?" + kFrame);
    }

    void aSettingCommandThatCannotBeSentIsReported()
    {
        Printer printer;
        netIpSet w;
        // Set after the window has read the address, so the fields are filled and only the setting
        // command fails.
        printer.usb.setWriteFails(true);
        click(w, "IDOK");
        // The queue installation runs and fails as well, as the log line below shows, but the
        // status keeps the printer's failure.
        QCOMPARE(status(w), QString(kSetFailed));
        QCOMPARE(restarts(), QByteArray("restart\n"));
        QVERIFY(LogCapture::contains("adding the network printer for 192.168.1.100 failed"));
        QVERIFY(usbMode(w));
        QVERIFY(printer.released());
    }

    void anUnpluggedPrinterStillGetsTheQueueInstalled()
    {
        Printer printer;
        netIpSet w;
        // The address was read before the printer went away, so the fields still hold one to
        // install the queue for.
        printer.usb.unplug();
        click(w, "IDOK");
        QVERIFY(LogCapture::contains("device disattach"));
        // The failed open moves the window out of USB mode, while the status tells how the queue
        // went and not that the printer is gone.
        QVERIFY(networkQueueMode(w));
        QCOMPARE(status(w), QString(kQueueFailed));
        QCOMPARE(restarts(), QByteArray("restart\n"));
    }

    // A release that failed is tried again before the next open (or the
    // handle closed all the same): the printer is never left claimed by a
    // handle the window has forgotten.
    void aFailedReleaseIsRetriedBeforeTheNextOpen()
    {
        Printer printer;
        // A failed release does not spoil the query itself: the status is good, but one handle
        // stays open.
        printer.usb.setReleaseFails(true);
        netIpSet w;
        QCOMPARE(status(w), QString(kQueryOk));
        QVERIFY(LogCapture::contains("Cannot Release Interface"));
        QCOMPARE(printer.usb.openHandles(), 1u);

        click(w, "findPrinter");
        // The release is tried again, fails again, and the old handle is closed without it; only
        // then can the printer be opened anew for this query.
        QVERIFY(LogCapture::contains("device closed without release"));
        QCOMPARE(status(w), QString(kQueryOk));
        click(w, "IDOK");
        // One query on opening, one from Find printer, then the frame: no command was lost or
        // repeated over the failing releases.
        QCOMPARE(printer.received(), "CheckIP?CheckIP?" + kFrame);

        printer.usb.setReleaseFails(false);
        click(w, "findPrinter");
        QCOMPARE(status(w), QString(kQueryOk));
        QCOMPARE(printer.addressQueries(), 3u);
        QVERIFY(printer.released());
    }

    // The edits hold what is to be set, the labels and netIp what the printer reported; only the
    // edits may change, and the status stays too.
    void clearEmptiesOnlyTheNewSettings()
    {
        Printer printer;
        netIpSet w;
        click(w, "clearBtn");
        QCOMPARE(text(w, "ipEdit"), QString());
        QCOMPARE(text(w, "maskEdit"), QString());
        QCOMPARE(text(w, "portEdit"), QString());
        QCOMPARE(text(w, "Ip_label"), QString("192.168.1.100"));
        QCOMPARE(text(w, "Mask_label"), QString("255.255.255.0"));
        QCOMPARE(text(w, "Port_label"), QString("192.168.1.1"));
        QCOMPARE(text(w, "netIp"), QString("192.168.1.100"));
        QCOMPARE(status(w), QString(kQueryOk));
    }

    // Cancel applies the fields; the window closes unless the installation
    // failed, whose status then stays on screen.
    void cancelAppliesTheFieldsAndClosesUnlessTheInstallationFailed_data()
    {
        QTest::addColumn<bool>("clearFirst");
        QTest::addColumn<bool>("scheduler");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("closed");
        // Empty fields are refused before anything is sent or restarted, and the window closes all
        // the same; only a failed installation keeps it open.
        QTest::newRow("empty fields") << true << true << QByteArray("CheckIP?") << "请输入IP地址" << true;
        QTest::newRow("installed") << false << true << "CheckIP?" + kFrame << kQueueAdded << true;
        QTest::newRow("no scheduler") << false << false << "CheckIP?" + kFrame << kQueueFailed << false;
    }
    void cancelAppliesTheFieldsAndClosesUnlessTheInstallationFailed()
    {
        QFETCH(bool, clearFirst);
        QFETCH(bool, scheduler);
        QFETCH(QByteArray, sent);
        QFETCH(QString, expected);
        QFETCH(bool, closed);
        // init() has already set the dead socket, so the row without a scheduler needs nothing
        // here.
        if (scheduler)
            qputenv("CUPS_SERVER", realScheduler);
        Printer printer;
        netIpSet w;
        w.show();
        if (clearFirst)
            click(w, "clearBtn");
        click(w, "IDCANCEL");
        // Closing only hides the window; the object belongs to the test, so its status can still
        // be read.
        QCOMPARE(status(w), expected);
        QCOMPARE(w.isVisible(), !closed);
        QCOMPARE(printer.received(), sent);
        QCOMPARE(restarts(), QByteArray(clearFirst ? "" : "restart\n"));
        QVERIFY(printer.released());
    }

    void operationsNoFlowCalls()
    {
        Printer printer(false);
        netIpSet w;

        // The USB printer device file, under the test root.
        const QString device = krv::paths::kUsbLpDevice;
        QVERIFY(QDir().mkpath(QFileInfo(device).path()));
        QFile::remove(device);
        // With no device file the call must fail, so it is removed first in case an earlier run
        // left one.
        QVERIFY(!w.onlyWriteToPrinterFile("abc"));
        QCOMPARE(status(w), QString("连接打印机错误！"));
        QVERIFY(SetupFixture::writeScript(device, "12"));
        QVERIFY(w.onlyWriteToPrinterFile("abc"));
        QCOMPARE(status(w), QString("打印机连接成功！"));
        // The text goes after the "12" already in the file, so the call neither truncates nor
        // overwrites.
        QCOMPARE(SetupFixture::contentOf(device), QByteArray("12abc"));
        QFile::remove(device);

        // Sleep keeps the event loop going.
        bool fired = false;
        // A zero timer fires only when the event loop runs, and nothing but Sleep() runs it before
        // the check.
        QTimer::singleShot(0, [&] { fired = true; });
        QElapsedTimer timer;
        timer.start();
        netIpSet::Sleep(150);
        QVERIFY(timer.elapsed() >= 150);
        QVERIFY(fired);
    }

    void aLanguageChangeResetsTheStatusAndTheValueLabels()
    {
        Printer printer;
        netIpSet w;
        QEvent change(QEvent::LanguageChange);
        // sendEvent delivers the event before it returns, so the results can be checked at once.
        QCoreApplication::sendEvent(&w, &change);
        QCOMPARE(status(w), QString());
        QCOMPARE(text(w, "Ip_label"), QString());
        QCOMPARE(text(w, "Mask_label"), QString());
        QCOMPARE(text(w, "Port_label"), QString());
        // What stands in the edits survives a language change, unlike the labels, which are
        // emptied.
        QCOMPARE(text(w, "ipEdit"), QString("192.168.1.100"));
        QCOMPARE(get<QPushButton>(w, "IDOK")->text(), QString("设置打印机IP"));
    }
};

int main(int argc, char *argv[])
{
    // May replace this process with itself under the preload before the application and the test
    // object exist; ends with 77 when the preload cannot be had.
    return runUnderUmockdev<UsbWindowTest>(argc, argv);
}

#include "usb_window_test.moc"
