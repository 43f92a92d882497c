// Screenshots of the setup tool's windows on a real X server (run-xvfb). The
// address window appears once without a printer and once with the simulated
// USB printer attached.
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QtTest>

#include <memory>

#include "netipset.h"
#include "printer_model.h"
#include "programgrop.h"
#include "screenshot.h"
#include "setup_fixture.h"
#include "umockdev_preload.h"
#include "usb_face.h"

namespace {

// Pixels dark enough to be text.
int darkPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // qGray weighs the channels, so pure red (255, 0, 0) gives 87 and is not counted: red
            // status text does not pass for dark text.
            if (qGray(image.pixel(x, y)) < 80)
                ++count;
        }
    }
    return count;
}

}  // namespace

class ScreensTest : public QObject
{
    Q_OBJECT

    SetupFixture fixture;
    krv::sim::PrinterModel model;
    // Declared after model, so it is destroyed first and never outlives the model it was built
    // over.
    std::unique_ptr<krv::sim::UsbFace> usb;

private slots:
    void initTestCase()
    {
        QVERIFY(fixture.ok());
        QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
        QVERIFY(!screenshotFolder().isEmpty());
        // Starts unplugged. Qt Test runs the slots in the order they are declared, so the launcher
        // and the network-queue window come up before addressWindowInUsbMode plugs the printer in.
        usb = std::make_unique<krv::sim::UsbFace>(model, false);
    }
    void cleanupTestCase() { usb.reset(); }

    void launcher()
    {
        ProgramGrop launcher;
        const QImage image = shoot(launcher, "launcher");
        // shoot() returns a null image when the window is never exposed; its size is 0 x 0, so
        // that case fails here too.
        QCOMPARE(image.size(), QSize(409, 206));
        QVERIFY(darkPixels(image) > 200);
    }

    void addressWindowInNetworkQueueMode()
    {
        netIpSet window;
        // isHidden() also works before the window is shown, when isVisible() would be false for
        // every child.
        QVERIFY(!window.findChild<QGroupBox *>("groupBox_3")->isHidden());
        const QImage image = shoot(window, "address-network-mode");
        QCOMPARE(image.size(), QSize(600, 424));
        QVERIFY(redPixels(image) > 50);
    }

    void addressWindowInUsbMode()
    {
        // Must come before the window is built: the address is expected in the label as soon as
        // the constructor returns.
        usb->plug();
        netIpSet window;
        QCOMPARE(window.findChild<QLabel *>("Ip_label")->text(), QString("192.168.1.100"));
        const QImage image = shoot(window, "address-usb-mode");
        QCOMPARE(image.size(), QSize(600, 424));
        QVERIFY(redPixels(image) > 50);
        usb->unplug();
    }
};

int main(int argc, char *argv[])
{
    return runUnderUmockdev<ScreensTest>(argc, argv);
}

#include "screens_test.moc"
