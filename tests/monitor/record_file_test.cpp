// The record files as the monitors read them: whatever stands at the path,
// the read ends at once and holds at most a few KiB.
#include "printer_replies.h"
#include "record_file.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace krv::monitor;

// Checks that reading a record file returns promptly whatever the path leads to. The set-up fills
// one temporary folder with regular files, a FIFO, a device link, a folder and a socket, and the
// data rows name these entries. One test looks at the raw read, which gives no value for a refused
// path. The other runs the status and address readers on the same entries, where a refusal shows
// as an empty string.
class RecordFileTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void whatStandsAtThePath_data();
    void whatStandsAtThePath();
    void theReadersOfEachFileRefuseWhatIsNotARegularFile_data();
    void theReadersOfEachFileRefuseWhatIsNotARegularFile();

private:
    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }
    // Removed with its contents when the test object is destroyed, so the entries last through
    // every case.
    QTemporaryDir dir;
};

void RecordFileTest::initTestCase() {
    QVERIFY(dir.isValid());
    auto write = [&](const char *name, const QByteArray &content) {
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    };
    write("small", "papersize:A4;\n");
    write("empty", "");
    // 200 MB, sparse: reading it whole cost seconds and gigabytes.
    write("huge", "192.168.1.20\n");
    QVERIFY(QFile::resize(path("huge"), 200LL * 1024 * 1024));
    // Opening a FIFO for reading normally blocks until a writer opens it, so a reader that skipped
    // the type check would hang here.
    QCOMPARE(mkfifo(qPrintable(path("fifo")), 0600), 0);
    // The link's target is an endless device, so a check has to judge what the link leads to.
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path("zero")));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    qstrncpy(addr.sun_path, qPrintable(path("socket")), sizeof addr.sun_path);
    // Binding creates the socket's entry in the folder, and it stays there after the descriptor is
    // closed.
    QCOMPARE(::bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ::close(s);
}

void RecordFileTest::whatStandsAtThePath_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("read");
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<int>("size");
    QTest::newRow("small file") << "small" << true << QByteArray("papersize:A4;\n") << 14;
    // An empty regular file still counts as read: a value of size 0, unlike the refused rows.
    QTest::newRow("empty file") << "empty" << true << QByteArray() << 0;
    QTest::newRow("200 MB file: its first 16 KiB") << "huge" << true << QByteArray("192.168.1.20\n") << 16384;
    QTest::newRow("FIFO without a writer") << "fifo" << false << QByteArray() << 0;
    QTest::newRow("link to /dev/zero") << "zero" << false << QByteArray() << 0;
    QTest::newRow("folder") << "folder" << false << QByteArray() << 0;
    QTest::newRow("socket") << "socket" << false << QByteArray() << 0;
    QTest::newRow("missing") << "missing" << false << QByteArray() << 0;
}

void RecordFileTest::whatStandsAtThePath() {
    QFETCH(QString, name);
    QFETCH(bool, read);
    QFETCH(QByteArray, start);
    QFETCH(int, size);
    const std::optional<QByteArray> content = readRecordFile(dir.filePath(name));
    QCOMPARE(content.has_value(), read);
    if (content) {
        QVERIFY(content->startsWith(start));
        // An empty start matches any content, so for the empty file the size is the real check.
        QCOMPARE(content->size(), size);
    }
}

void RecordFileTest::theReadersOfEachFileRefuseWhatIsNotARegularFile_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("address");
    QTest::newRow("FIFO") << "fifo" << "" << "";
    QTest::newRow("link to /dev/zero") << "zero" << "" << "";
    QTest::newRow("200 MB file") << "huge" << "" << "192.168.1.20";
    // The address is the first line without its newline, whatever it says. State is empty in every
    // row, so only this column tells a regular file from a refused one.
    QTest::newRow("small file") << "small" << "" << "papersize:A4;";
}

void RecordFileTest::theReadersOfEachFileRefuseWhatIsNotARegularFile() {
    // printerState (readPrinterState) and netIpInfo (readNetIpInfo).
    QFETCH(QString, name);
    QFETCH(QString, state);
    QFETCH(QString, address);
    QCOMPARE(readStatusFile(dir.filePath(name)), state);
    QCOMPARE(readAddressFile(dir.filePath(name)), address);
}

QTEST_GUILESS_MAIN(RecordFileTest)
#include "record_file_test.moc"
