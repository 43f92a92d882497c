#include "queue_listing.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <signal.h>

namespace krv::monitor {
namespace {

const char kAccepting[] = " accepting requests since Thu 18 Dec 2025 03:20:11 PM UTC\n";

QString listing(std::initializer_list<const char *> queues) {
    QString text;
    for (const char *q : queues) {
        text += QString::fromUtf8(q) + QString::fromUtf8(kAccepting);
    }
    return text;
}

TEST(CheckPrinterLink, DecidesFromTheQueueNames) {
    struct Case {
        QString listing;
        int usb, net;
        bool installed;
    } cases[] = {
        {listing({"KRV610MX", "KRV610MX-net"}), 2, 1, true},  // both queues
        {listing({"KRV610MX"}), 1, 0, true},                   // only the USB queue
        {listing({"KRV610MX-net"}), 1, 1, false},              // only the network queue
        {listing({"Office_Laser", "PDF"}), 0, 0, false},       // none of the printer's
        {QString(), 0, 0, false},                               // lpstat said nothing
        {listing({"krv610mx", "Krv610mx-NET"}), 2, 1, true},   // case does not matter
        // Counts the table of the original design leaves open: a second USB
        // queue, with or without the network queue, still is a USB queue.
        {listing({"KRV610MX", "KRV610MX_copy"}), 2, 0, true},
        {listing({"KRV610MX_2", "KRV610MX", "KRV610MX-net"}), 3, 1, true},
        // Two network queues and no USB queue.
        {listing({"KRV610MX-net", "KRV610MX-net2"}), 2, 2, false},
    };
    for (const Case &c : cases) {
        const QueueCounts counts = countQueues(c.listing);
        EXPECT_EQ(counts.usb, c.usb) << qPrintable(c.listing);
        EXPECT_EQ(counts.net, c.net) << qPrintable(c.listing);
        EXPECT_EQ(usbQueueInstalled(counts), c.installed) << qPrintable(c.listing);
    }
}

// runQueueListing against stand-ins for lpstat found on PATH.
class QueueListing : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bin.isValid());
        savedPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin.path()) + ':' + savedPath);
    }
    void TearDown() override { qputenv("PATH", savedPath); }

    void fakeLpstat(const QByteArray &body) {
        QFile script(bin.filePath(QStringLiteral("lpstat")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n" + body);
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QTemporaryDir bin;
    QByteArray savedPath;
};

TEST_F(QueueListing, RunsLpstatWithTheSingleArgumentAndNoShell) {
    // Prints its parent, its argument count and its arguments: started
    // through a shell, its parent would be that shell instead of this test.
    fakeLpstat("printf '%s|' \"$PPID\" \"$#\" \"$@\"\nprintf 'KRV610MX accepting\\n'\n");
    EXPECT_EQ(runQueueListing(),
              QStringLiteral("%1|1|-a|KRV610MX accepting\n").arg(QCoreApplication::applicationPid()));
}

TEST_F(QueueListing, TakesTheOutputUpToTheFirstZeroByte) {
    fakeLpstat("printf 'KRV610MX accepting\\n\\000KRV610MX-net accepting\\n'\n");
    EXPECT_EQ(runQueueListing(), QStringLiteral("KRV610MX accepting\n"));
}

TEST_F(QueueListing, AMissingLpstatGivesAnEmptyText) {
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()));
    EXPECT_EQ(runQueueListing(), QString());
    qputenv("PATH", path);
}

TEST_F(QueueListing, AHangingLpstatIsKilledAtTheLimit) {
    // Still writing, or done writing but not ended: the end of the output is
    // not the end of the command, so both wait for the limit.
    const char *const endings[] = {"exec sleep 60\n", "exec sleep 60 >&-\n"};
    for (const char *ending : endings) {
        const QString pidFile = bin.filePath(QStringLiteral("pid"));
        QFile::remove(pidFile);
        fakeLpstat("echo $$ > '" + QFile::encodeName(pidFile) + "'\nprintf 'KRV610MX accepting\\n'\n" + ending);
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(runQueueListing(500), QStringLiteral("KRV610MX accepting\n")) << ending;
        EXPECT_GE(clock.elapsed(), 450) << ending;
        EXPECT_LT(clock.elapsed(), 5000) << ending;

        QFile pid(pidFile);
        ASSERT_TRUE(pid.open(QIODevice::ReadOnly)) << ending;
        const pid_t hung = pid.readAll().trimmed().toInt();
        ASSERT_GT(hung, 0) << ending;
        EXPECT_NE(::kill(hung, 0), 0) << "lpstat still runs: " << ending;
    }
}

}  // namespace
}  // namespace krv::monitor
