// The settings launcher: the help button runs the reader and waits for it,
// the OK button opens the address window (no printer on USB here).
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

#include "krv_paths.h"
#include "netipset.h"
#include "programgrop.h"
#include "setup_fixture.h"

class LauncherTest : public QObject
{
    Q_OBJECT

    SetupFixture fixture;

    QString readerLog() const { return fixture.path("reader.log"); }

    // A reader that records its arguments, takes its time, and says when it is done.
    bool installReader()
    {
        const QByteArray log = readerLog().toLocal8Bit();
        return QDir().mkpath(QFileInfo(krv::paths::kPdfReader).path()) &&
               SetupFixture::writeScript(krv::paths::kPdfReader,
                                         "#!/bin/sh\necho \"start $#\" >> '" + log +
                                             "'\nfor a; do echo \"arg $a\" >> '" + log +
                                             "'; done\nsleep 0.4\necho end >> '" + log + "'\n");
    }

    static void click(ProgramGrop &launcher, const char *button)
    {
        QTest::mouseClick(launcher.findChild<QPushButton *>(button), Qt::LeftButton);
    }

private slots:
    void initTestCase() { QVERIFY(fixture.ok()); }
    void cleanupTestCase() { QFile::remove(krv::paths::kPdfReader); }

    void helpRunsTheReaderWithTheGuideAndWaitsForIt()
    {
        QVERIFY(installReader());
        ProgramGrop launcher;
        launcher.show();
        const QByteArray oneRun = "start 1\narg " + QByteArray(krv::paths::kGuide) + "\nend\n";

        QElapsedTimer timer;
        timer.start();
        click(launcher, "pushButton_2");
        QVERIFY(timer.elapsed() >= 400);
        QCOMPARE(SetupFixture::contentOf(readerLog()), oneRun);

        // Once the reader is closed, the button starts it again.
        click(launcher, "pushButton_2");
        QCOMPARE(SetupFixture::contentOf(readerLog()), oneRun + oneRun);
        QVERIFY(launcher.isVisible());
    }

    void helpWithoutAReaderShowsNothingAndGoesOn()
    {
        QFile::remove(krv::paths::kPdfReader);
        ProgramGrop launcher;
        launcher.show();
        click(launcher, "pushButton_2");
        QVERIFY(launcher.isVisible());
    }

    void okOpensAModalAddressWindowInNetworkQueueMode()
    {
        ProgramGrop launcher;
        launcher.show();
        click(launcher, "pushButton");

        QPointer<netIpSet> window;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *found = qobject_cast<netIpSet *>(w))
                window = found;
        }
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QCOMPARE(window->windowModality(), Qt::ApplicationModal);
        QCOMPARE(window->windowType(), Qt::Dialog);
        QCOMPARE(window->findChild<QLabel *>("informationAdmin")->text(),
                 QString("查找打印机失败，请检查打印机USB连接状况或添加网络打印机"));
        QVERIFY(window->findChild<QGroupBox *>("groupBox_3")->isVisible());
        QVERIFY(!window->findChild<QGroupBox *>("groupBox_2")->isVisible());

        // Closed, it goes away by itself.
        window->close();
        QTRY_VERIFY(window.isNull());
        QVERIFY(launcher.isVisible());
    }
};

QTEST_MAIN(LauncherTest)
#include "launcher_test.moc"
