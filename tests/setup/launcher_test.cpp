// The settings launcher: the help button runs the reader and waits for it,
// the OK button opens the address window (no printer on USB here).
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest>

#include "krv_paths.h"
#include "netipset.h"
#include "programgrop.h"
#include "setup_fixture.h"
#include "widgets_test_main.h"

class LauncherTest : public QObject
{
    Q_OBJECT

    SetupFixture fixture;

    QString readerLog() const { return fixture.path("reader.log"); }

    // A reader that records its arguments, stays open a while (as a user
    // reads), says when it is done and exits with the given status.
    bool installReader(int exitStatus = 0)
    {
        const QByteArray log = readerLog().toLocal8Bit();
        return QDir().mkpath(QFileInfo(krv::paths::kPdfReader).path()) &&
               SetupFixture::writeScript(krv::paths::kPdfReader,
                                         "#!/bin/sh\necho \"start $#\" >> '" + log +
                                             "'\nfor a; do echo \"arg $a\" >> '" + log +
                                             "'; done\nsleep 0.4\necho end >> '" + log +
                                             "'\necho 'cannot open the document' >&2\nexit " +
                                             QByteArray::number(exitStatus) + "\n");
    }

    // Every window of the program on screen, and what each says.
    static QStringList whatIsShown()
    {
        QStringList shown;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (!w->isVisible())
                continue;
            QString line = QString::fromLatin1(w->metaObject()->className()) + " " + w->windowTitle();
            if (auto *main = qobject_cast<QMainWindow *>(w))
                line += " [" + main->statusBar()->currentMessage() + "]";
            for (QLabel *label : w->findChildren<QLabel *>())
                line += " | " + label->text();
            shown << line;
        }
        shown.sort();
        return shown;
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

        // The click returns only once the reader has ended: its last line is there.
        click(launcher, "pushButton_2");
        QCOMPARE(SetupFixture::contentOf(readerLog()), oneRun);

        // Once the reader is closed, the button starts it again.
        click(launcher, "pushButton_2");
        QCOMPARE(SetupFixture::contentOf(readerLog()), oneRun + oneRun);
        QVERIFY(launcher.isVisible());
    }

    void helpThatFailsShowsNothingAndGoesOn_data()
    {
        QTest::addColumn<bool>("reader");
        QTest::newRow("no reader") << false;
        QTest::newRow("the reader fails") << true;
    }
    void helpThatFailsShowsNothingAndGoesOn()
    {
        QFETCH(bool, reader);
        QFile::remove(krv::paths::kPdfReader);
        QFile::remove(readerLog());
        if (reader)
            QVERIFY(installReader(1));
        ProgramGrop launcher;
        launcher.show();
        const QStringList before = whatIsShown();
        QCOMPARE(before.size(), 1);

        click(launcher, "pushButton_2");
        QCoreApplication::processEvents();
        QCOMPARE(whatIsShown(), before);
        QCOMPARE(SetupFixture::contentOf(readerLog()).endsWith("end\n"), reader);

        // The launcher goes on: OK still opens the address window.
        click(launcher, "pushButton");
        QCOMPARE(whatIsShown().size(), 2);
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (qobject_cast<netIpSet *>(w))
                delete w;
        }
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

KRV_WIDGETS_TEST_MAIN(LauncherTest)
#include "launcher_test.moc"
