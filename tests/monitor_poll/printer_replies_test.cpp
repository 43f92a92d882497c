/*
 * Checks the functions that turn a printer's raw answer into what the monitor shows. A reply
 * buffer is first cut to the bytes received, then read twice independently: once for lines holding
 * a status code, once for quoted items holding the toner level. Files with a status line or a
 * printer address are read through text streams, so those parsers are tried on strings first and
 * on real files after. The last tests cover what is shown when no reply comes; there a count owned
 * by the caller carries over from step to step.
 */
#include "printer_replies.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstring>
#include <vector>

namespace krv::monitor {
namespace {

// The maintenance report as the printer sends it: double-quoted items of
// comma-separated fields, the toner item being 81,01,04 and the level.
QByteArray maintenanceReport(const char *tonerHex) {
    // The level is spliced in as raw text, so callers can also pass malformed ones such as "0x5A"
    // or " 64 ". The items before and after it make sure that the toner field is picked out from
    // among others.
    return QByteArray("@PJL INFO MAINTENANCE\r\n\"80,01,02,00\",\"81,01,04,") + tonerHex +
           "\",\"83,01,02,1F4\"\r\n";
}

TEST(ReplyOfBuffer, StopsAtTheFirstZeroByteAndAtTheBufferEnd) {
    std::vector<unsigned char> buffer(kReplyBufferSize, 0);
    // 24 bytes are 12 for the first line with its line end, 1 for the zero byte, 10 for the second
    // code and 1 for the literal's own terminator. The second code lies behind the zero byte and
    // must not appear in the result.
    std::memcpy(buffer.data(), "CODE=10001\r\n\0CODE=40021", 24);
    EXPECT_EQ(replyOfBuffer(buffer.data(), kReplyBufferSize), QByteArray("CODE=10001\r\n"));

    std::fill(buffer.begin(), buffer.end(), 'x');  // a full buffer has no zero byte
    // With no zero byte to stop at, the size passed in is the only bound on the read.
    EXPECT_EQ(replyOfBuffer(buffer.data(), kReplyBufferSize).size(), kReplyBufferSize);

    buffer[0] = 0;
    EXPECT_EQ(replyOfBuffer(buffer.data(), kReplyBufferSize), QByteArray());
}

// Splitting at the carriage return alone leaves the line feed of a "\r\n" at the head of the next
// line, hence the expected "\nCODE=40021". Callers have to cope with that leading line feed.
TEST(StatusLines, SplitsAtCarriageReturnsAndKeepsLinesWithACode) {
    struct Case {
        QByteArray reply;
        QList<QByteArray> lines;
    } cases[] = {
        {"CODE=10001", {"CODE=10001"}},
        {"@PJL USTATUS DEVICE\r\nCODE=40021\r\nDISPLAY=\"COVER OPEN\"\r\n", {"\nCODE=40021"}},
        {"CODE=10023\rCODE=10001\r", {"CODE=10023", "CODE=10001"}},
        {"@PJL INFO\r\n\r\nnothing else", {}},
        {"code=10001\r\n", {}},  // case-sensitive
        {"", {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(statusLines(c.reply), c.lines) << c.reply.constData();
    }
}

TEST(StatusLines, OfAFloodTheFirstOnesAndTheLastArePresented) {
    QByteArray flood;
    QList<QByteArray> presented;
    // The codes run from 10000 to 12999. Expected are the first kMaxStatusLinesPerReply - 1 lines
    // plus the very last, so that the newest state is still shown however long the reply is.
    for (int i = 0; i < 3000; ++i) {
        const QByteArray line = "CODE=" + QByteArray::number(10000 + i);
        flood += line + "\r\n";
        if (i < kMaxStatusLinesPerReply - 1) {
            // Only the first line has no line feed in front, as nothing precedes it.
            presented.append(i == 0 ? line : "\n" + line);
        }
    }
    presented.append("\nCODE=12999");
    EXPECT_EQ(statusLines(flood), presented);

    // Exactly as many as are presented: all of them.
    QByteArray full;
    for (int i = 0; i < kMaxStatusLinesPerReply; ++i) {
        full += "CODE=4002" + QByteArray::number(i) + "\r";
    }
    // At the limit itself no line may be dropped, nor the last one added a second time.
    EXPECT_EQ(statusLines(full).size(), kMaxStatusLinesPerReply);
    EXPECT_EQ(statusLines(full).last(), "CODE=4002" + QByteArray::number(kMaxStatusLinesPerReply - 1));
}

TEST(FirstStatusLine, IsTheFirstLineHoldingACodeWhole) {
    struct Case {
        QString text;
        QString line;
    } cases[] = {
        {QStringLiteral("CODE=10023\n"), QStringLiteral("CODE=10023")},
        {QStringLiteral("job 12\nCODE=10023\nCODE=10001\n"), QStringLiteral("CODE=10023")},
        {QStringLiteral("STATE CODE=40021 x\r\nCODE=10001\r\n"), QStringLiteral("STATE CODE=40021 x")},
        {QStringLiteral("CODE=1"), QStringLiteral("CODE=1")},  // half-written: no line end yet
        {QStringLiteral("ready\n\n"), QString()},
        {QString(), QString()},
    };
    // The case is not const because QTextStream takes a pointer to a modifiable QString, even when
    // opened read-only.
    for (Case &c : cases) {
        QTextStream in(&c.text, QIODevice::ReadOnly);
        EXPECT_EQ(firstStatusLine(in), c.line) << qPrintable(c.text);
    }
}

TEST(ReadStatusFile, ReadsTheFileAndToleratesItsAbsence) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("printerState"));
    EXPECT_EQ(readStatusFile(path), QString());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("CODE=10023\r\nCODE=10001\r\n");
    // QFile buffers what is written; closing it puts the bytes on disk before the function opens
    // the same path.
    file.close();
    EXPECT_EQ(readStatusFile(path), QStringLiteral("CODE=10023"));
}

TEST(TonerPieces, TakesTheLevelOfTheLastTonerField) {
    struct Case {
        QByteArray reply;
        // No value means that the reply has no toner field at all. A field whose level is
        // malformed gives 0 instead.
        std::optional<int> level;
        // Whether the level counts as known: 90 and 100 do, while 0, 101 and 255 do not, although
        // they are read as numbers.
        bool known;
    } cases[] = {
        {maintenanceReport("5A"), 90, true},
        {maintenanceReport("5a"), 90, true},
        {maintenanceReport(" 64 "), 100, true},
        {maintenanceReport("00"), 0, false},   // empty cartridge: asked again
        {maintenanceReport("FF"), 255, false},  // not a percentage
        {maintenanceReport("65"), 101, false},
        {maintenanceReport("zz"), 0, false},
        // Two hexadecimal digits and nothing else: no sign, no "0x", no
        // other length.
        {maintenanceReport("-32"), 0, false},
        {maintenanceReport("+5A"), 0, false},
        {maintenanceReport("0x5A"), 0, false},
        {maintenanceReport("1"), 0, false},
        {maintenanceReport("05A"), 0, false},
        {maintenanceReport("FFFFFFFFFF"), 0, false},
        {maintenanceReport("5 A"), 0, false},
        {"\"81,01,04,0A\",\"81,01,04,14\"", 20, true},
        {"81,01,04,32", 50, true},  // a field before the first quote counts too
        {"\"80,01,02,00\"\r\n", std::nullopt, false},
        {"CODE=10001\r\n", std::nullopt, false},
        {"", std::nullopt, false},
    };
    // The level is hexadecimal: "5A" is 5 * 16 + 10 = 90. With two toner fields, 0A and 14, the
    // later one wins and gives 20. Spaces around the digits are accepted, a space between them is
    // not.
    for (const Case &c : cases) {
        const std::optional<int> level = lastTonerLevel(tonerPieces(QString::fromUtf8(c.reply)));
        EXPECT_EQ(level, c.level) << c.reply.constData();
        // A missing field is turned into 0 here, which is not a known level, so it ends up like an
        // unreadable one.
        EXPECT_EQ(isKnownTonerLevel(level.value_or(0)), c.known) << c.reply.constData();
    }
}

TEST(TonerPieces, AReplyWithAStatusLineGivesBothTheCodeAndTheLevel) {
    const QByteArray reply = "CODE=10001\r\n" + maintenanceReport("5A");
    EXPECT_EQ(statusLines(reply), QList<QByteArray>{"CODE=10001"});
    EXPECT_EQ(lastTonerLevel(tonerPieces(QString::fromUtf8(reply))), 90);

    // What the network monitor reads from the socket: status lines and the
    // maintenance data in one block.
    const QByteArray block = "CODE=40021\r\nCODE=10209\r\n" + maintenanceReport("0C");
    // The extra parentheses keep the macro from taking the comma inside the braces as the start of
    // another argument.
    EXPECT_EQ(statusLines(block), (QList<QByteArray>{"CODE=40021", "\nCODE=10209"}));
    EXPECT_EQ(lastTonerLevel(tonerPieces(QString::fromUtf8(block))), 12);
}

TEST(TonerRead, IsRepeatedOnlyWhileItBroughtNothing) {
    // The boundary lies between 1 and 2: a single byte still counts as nothing, just like a failed
    // read.
    EXPECT_TRUE(tonerReadBroughtNothing(0));
    EXPECT_TRUE(tonerReadBroughtNothing(1));
    EXPECT_TRUE(tonerReadBroughtNothing(UsbReadFailed));
    EXPECT_FALSE(tonerReadBroughtNothing(2));
    EXPECT_FALSE(tonerReadBroughtNothing(80));
}

// A dotted line is one with four parts between dots, whatever the parts hold: "1..3." qualifies,
// while "printer.office.local" with three and "c.d.e.f.g" with five do not. Without such a line
// the last one is taken, which lets a host name serve as the address.
TEST(AddressOfLines, IsTheFirstDottedLineOrTheLastLine) {
    struct Case {
        QString text;
        QString address;
    } cases[] = {
        {QStringLiteral("192.168.1.20\n"), QStringLiteral("192.168.1.20")},
        {QStringLiteral("192.168.1.20"), QStringLiteral("192.168.1.20")},
        {QStringLiteral("192.168.1.20\r\n"), QStringLiteral("192.168.1.20")},
        {QStringLiteral("printer.local\n127.0.0.5\n"), QStringLiteral("127.0.0.5")},
        {QStringLiteral("127.0.0.5\n127.0.0.6\n"), QStringLiteral("127.0.0.5")},
        {QStringLiteral("printer.office.local\n"), QStringLiteral("printer.office.local")},
        {QStringLiteral("a.b\nc.d.e.f.g\nlast\n"), QStringLiteral("last")},
        {QStringLiteral("host\n1..3.\nnext\n"), QStringLiteral("1..3.")},  // empty parts count
        {QString(), QString()},
    };
    for (Case &c : cases) {
        QTextStream in(&c.text, QIODevice::ReadOnly);
        EXPECT_EQ(addressOfLines(in), c.address) << qPrintable(c.text);
    }
}

TEST(ReadAddressFile, ReadsTheFileAndToleratesItsAbsence) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("netIpInfo"));
    EXPECT_EQ(readAddressFile(path), QString());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("krv-printer\n127.0.0.9\n");
    file.close();
    EXPECT_EQ(readAddressFile(path), QStringLiteral("127.0.0.9"));
}

const QString kPrinting = QStringLiteral("打印机正在打印");
const QString kCancelled = QStringLiteral("打印作业被取消");
const QString kInitialising = QStringLiteral("打印机正在初始化");
// This text contains 打印 but not 正在打印, and must not be taken for a printing state.
const QString kReady = QStringLiteral("打印机准备就绪，等待打印任务");

// Runs the no-reply step `steps` times on an unchanged balloon and returns
// the ready messages shown at each step.
std::vector<int> run(const QString &balloon, NoReplyStep step, int steps, int &readyCount) {
    std::vector<int> shown;
    for (int i = 0; i < steps; ++i) {
        // The call updates readyCount through the reference, so each step goes on from the count
        // the previous one left.
        shown.push_back(noReplyFallback(balloon, readyCount, step));
    }
    return shown;
}

TEST(NoReplyFallback, ACancelledJobFallsBackAtTheFourthStep) {
    for (NoReplyStep step : {NoReplyStep::UsbFirstRead, NoReplyStep::UsbSecondRead, NoReplyStep::Network}) {
        int readyCount = 0;
        // The fourth step shows the message and starts the count anew, so the fifth shows nothing
        // and leaves the count at 1.
        EXPECT_EQ(run(kCancelled, step, 5, readyCount), (std::vector<int>{0, 0, 0, 1, 0}));
        EXPECT_EQ(readyCount, 1);
    }
}

TEST(NoReplyFallback, APrintingStateDependsOnTheStep) {
    // One count runs through all three parts: the first read leaves it at 1, and the other two
    // must not change it.
    int readyCount = 0;
    // First USB read: the ready message each time, and once more at the fourth.
    EXPECT_EQ(run(kPrinting, NoReplyStep::UsbFirstRead, 5, readyCount), (std::vector<int>{1, 1, 1, 2, 1}));
    EXPECT_EQ(readyCount, 1);
    // Second USB read: the ready message, the count untouched.
    EXPECT_EQ(run(kPrinting, NoReplyStep::UsbSecondRead, 2, readyCount), (std::vector<int>{1, 1}));
    EXPECT_EQ(readyCount, 1);
    // Network: the printer will speak again when the job is through.
    EXPECT_EQ(run(kPrinting, NoReplyStep::Network, 2, readyCount), (std::vector<int>{0, 0}));
    EXPECT_EQ(readyCount, 1);
}

TEST(NoReplyFallback, OtherStatesNeedNoCount) {
    for (NoReplyStep step : {NoReplyStep::UsbFirstRead, NoReplyStep::UsbSecondRead, NoReplyStep::Network}) {
        // Starting at 2 instead of 0 makes both a reset and an increment visible in the check
        // below.
        int readyCount = 2;
        EXPECT_EQ(noReplyFallback(kInitialising, readyCount, step), 1);
        EXPECT_EQ(noReplyFallback(kReady, readyCount, step), 0);
        EXPECT_EQ(noReplyFallback(QString(), readyCount, step), 0);
        EXPECT_EQ(readyCount, 2);
    }
    // The first word found decides: printing before cancelled before initialising.
    int readyCount = 0;
    EXPECT_EQ(noReplyFallback(QStringLiteral("正在打印 取消"), readyCount, NoReplyStep::Network), 0);
    EXPECT_EQ(noReplyFallback(QStringLiteral("取消 初始化"), readyCount, NoReplyStep::Network), 0);
    // Both calls return 0, so the count tells the branches apart: the first text, taken as
    // printing, leaves it alone, and the second, taken as cancelled, raises it to 1. Had
    // initialising won there, the result would have been 1.
    EXPECT_EQ(readyCount, 1);
}

}  // namespace
}  // namespace krv::monitor
