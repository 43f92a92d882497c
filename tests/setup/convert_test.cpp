// The setup tool's rules, called directly: address checks and conversions,
// command lines, the command runner and the address file.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "krv_paths.h"
#include "address.h"
#include "qt_print.h"
#include "queue_install.h"

namespace {

// These tests call the setup functions without opening a window, mostly by walking a table of
// inputs and expected results. One twelve-byte record, four bytes each for address, mask and
// gateway, ties the conversion, query and set-command tests together. The queue tests compare only
// the program and arguments of the commands they are given, while the runner tests start real
// processes with short time bounds. The file tests each work in a temporary folder of their own,
// so nothing written by one is seen by another.
const QByteArray kRecord = QByteArray::fromHex("c0a80164ffffff00c0a80101");

TEST(AddressConversion, RecordRendersAsLowercaseHexPairs)
{
    // Spaces stand only between bytes, so twelve bytes give 35 characters with none trailing, and
    // no bytes give an empty text.
    EXPECT_EQ(krv::setup::HexToStr(kRecord), "c0 a8 01 64 ff ff ff 00 c0 a8 01 01");
    EXPECT_EQ(krv::setup::HexToStr(QByteArray()), "");
}

TEST(AddressConversion, DottedTextBecomesTwoHexDigitsPerPart)
{
    // Each part keeps its leading zero: 5 becomes 05 and 10 becomes 0a. Without it the eight
    // digits could not be split back into four bytes.
    EXPECT_EQ(krv::setup::StringToHenStr("192.168.1.5"), "c0a80105");
    EXPECT_EQ(krv::setup::StringToHenStr("10.0.0.5"), "0a000005");
    EXPECT_EQ(krv::setup::StringToHenStr("255.255.255.0"), "ffffff00");
}

TEST(AddressConversion, HexCharacterValues)
{
    // The refused characters sit at the edges of the accepted ranges: in ASCII '/' comes just
    // before '0', ':' just after '9', and 'G' and 'g' just after the last hex letters. A range
    // check that is off by one fails here.
    const struct {
        char c;
        int value;
    } cases[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'F', 15}, {'a', 10}, {'f', 15},
                 {'g', -1}, {'G', -1}, {' ', -1}, {'-', -1}, {'/', -1}, {':', -1}};
    for (const auto &c : cases)
        EXPECT_EQ(krv::setup::ConvertHexChar(QLatin1Char(c.c)), c.value) << c.c;
}

TEST(AddressConversion, HexTextBecomesAtMostTwelveBytes)
{
    // A bad character keeps its place in the pair, unlike a space: in "-1zz" the pair "-1" reads
    // as 0 and 1, giving 01, and "zz" gives 00. Upper and lower case give the same bytes.
    const struct {
        const char *hex;
        QByteArray bytes;
    } cases[] = {
        {"c0a80164ffffff00c0a80101", kRecord},
        {"C0A80164FFFFFF00C0A80101", kRecord},
        // Only the first 24 characters take part.
        {"c0a80164ffffff00c0a80101ee", kRecord},
        // Spaces are skipped (and count towards the 24).
        {"c0 a8", QByteArray::fromHex("c0a8")},
        // A lone last digit pairs with 0.
        {"abc", QByteArray::fromHex("abc0")},
        // A character that is no hex digit counts as 0.
        {"-1zz", QByteArray::fromHex("0100")},
        {"", QByteArray()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(krv::setup::HexStrToByteArray(c.hex), c.bytes) << c.hex;
}

TEST(AddressConversion, RecordGivesTheThreeDottedTexts)
{
    // The order within the record is fixed: bytes 0 to 3 are the address, 4 to 7 the mask and 8 to
    // 11 the gateway. Byte 64 hex, for example, is shown as 100.
    const krv::setup::AddressTexts texts = krv::setup::recordToTexts(kRecord);
    EXPECT_EQ(texts.address, "192.168.1.100");
    EXPECT_EQ(texts.mask, "255.255.255.0");
    EXPECT_EQ(texts.gateway, "192.168.1.1");
}

TEST(AddressConversion, TextsGiveTheRecordAndBack)
{
    EXPECT_EQ(krv::setup::textsToRecord("192.168.1.100", "255.255.255.0", "192.168.1.1"), kRecord);
    // A part "5" is the byte 05.
    EXPECT_EQ(krv::setup::textsToRecord("5.5.5.5", "0.0.0.0", "255.255.255.255"),
              QByteArray::fromHex("05050505" "00000000" "ffffffff"));

    // The round trip can compare texts literally only because no part here has a leading zero. The
    // byte form does not remember one, so "010" would come back as "10".
    const char *const addresses[][3] = {
        {"10.0.0.5", "255.0.0.0", "10.0.0.1"},
        {"0.0.0.0", "0.0.0.0", "0.0.0.0"},
        {"172.16.254.3", "255.255.240.0", "172.16.240.1"},
    };
    for (const auto &a : addresses) {
        const krv::setup::AddressTexts back = krv::setup::recordToTexts(krv::setup::textsToRecord(a[0], a[1], a[2]));
        EXPECT_EQ(back.address, a[0]);
        EXPECT_EQ(back.mask, a[1]);
        EXPECT_EQ(back.gateway, a[2]);
    }
}

TEST(AddressConversion, OperationsNoFlowCalls)
{
    // This input is already text made of hex digits, which is only grouped in pairs; HexToStr
    // above turns raw bytes into digits instead. The explicit length 9 puts the zero byte and the
    // "zz" behind it into the array, and the result shows that conversion ends at the zero byte.
    EXPECT_EQ(krv::setup::ByteArrayToHexStr(QByteArray("abcdef\0zz", 9)), "ab cd ef");
    EXPECT_EQ(krv::setup::ByteArrayToHexStr("abc"), "ab c");
    EXPECT_EQ(krv::setup::StringToIpString("192.168.1.100", "255.255.255.0", "192.168.1.1"),
              "1921681100" "2552552550" "19216811");
}

TEST(AddressValidation, OnlyFourPartsOfOneToThreeDigitsUpTo255)
{
    const struct {
        const char *text;
        bool valid;
    } cases[] = {
        {"192.168.1.255", true}, {"0.0.0.0", true}, {"10.0.0.5", true},
        {"255.255.255.255", true}, {"001.02.3.4", true},
        {"192.168.1.256", false}, {"192.168.1", false}, {"192.168..1", false},
        {"192.168.1.1.", false}, {"1.2.3.4.5", false}, {"", false}, {"...", false},
        {"-1.2.3.4", false}, {"a.2.3.4", false}, {"1/x.2.3.4", false}, {"+1.2.3.4", false},
        {"1.2.3.4 ", false}, {" 1.2.3.4", false}, {"1.2.3.0x1", false}, {"1000.1.1.1", false},
        {"0255.1.1.1", false}, {"1.2.3.4;id", false}, {"\xd9\xa1.2.3.4", false},
    };
    // The table holds UTF-8 bytes, and one row starts with a character outside ASCII, so the
    // conversion to QString is spelled out.
    for (const auto &c : cases)
        EXPECT_EQ(krv::setup::checkIp(QString::fromUtf8(c.text)), c.valid) << c.text;
}

TEST(AddressValidation, AnAcceptedAddressTakesItsDottedDecimalForm)
{
    const struct {
        const char *text, *canonical;
    } cases[] = {
        {"192.168.1.100", "192.168.1.100"},
        // CUPS and Qt would read these parts as octal (8.1.1.1) ...
        {"010.1.1.1", "10.1.1.1"},
        // ... or "08" as no number at all, making the text a host name.
        {"1.2.3.08", "1.2.3.8"},
        {"001.02.3.4", "1.2.3.4"},
        {"000.000.000.000", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
    };
    for (const auto &c : cases) {
        // The canonical form is asked for only on texts that pass the check, so each row first
        // shows that it does.
        EXPECT_TRUE(krv::setup::checkIp(c.text)) << c.text;
        EXPECT_EQ(krv::setup::canonicalAddress(c.text), c.canonical) << c.text;
        // Both forms give the printer the same record.
        EXPECT_EQ(krv::setup::StringToHenStr(c.text), krv::setup::StringToHenStr(c.canonical)) << c.text;
    }
}

TEST(AddressValidation, FirstFailingFieldGivesTheStatus)
{
    // Fields are checked in the order address, mask, gateway, and for each one emptiness comes
    // before form. With all three empty only the address is named; with mask and gateway empty the
    // mask is. An empty status means that nothing is wrong.
    const struct {
        const char *address, *mask, *gateway, *status;
    } cases[] = {
        {"", "", "", "请输入IP地址"},
        {"192.168.1", "255.255.255.0", "192.168.1.1", "请检查IP地址是否正确"},
        {"192.168.1.100", "", "", "请输入子网掩码"},
        {"192.168.1.100", "255.255.255.256", "192.168.1.1", "请检查子网掩码是否正确"},
        {"192.168.1.100", "255.255.255.0", "", "请输入默认网关"},
        {"192.168.1.100", "255.255.255.0", "192.168..1", "请检查默认网关是否正确"},
        {"192.168.1.100", "255.255.255.0", "192.168.1.1", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(krv::setup::settingsProblem(c.address, c.mask, c.gateway), QString::fromUtf8(c.status))
            << c.address << " / " << c.mask << " / " << c.gateway;
}

TEST(AddressQuery, OnlyTwelveBytesWithoutErrorTextCount)
{
    EXPECT_TRUE(krv::setup::isAddressReply(kRecord));
    EXPECT_FALSE(krv::setup::isAddressReply(kRecord.left(11)));
    EXPECT_FALSE(krv::setup::isAddressReply(kRecord + '\x01'));
    EXPECT_FALSE(krv::setup::isAddressReply("read ip error"));
    EXPECT_FALSE(krv::setup::isAddressReply("send error"));
    // Length alone does not decide: two bytes plus the ten letters of "send error" make exactly
    // twelve, and the error text still rules the answer out.
    EXPECT_FALSE(krv::setup::isAddressReply("\x01\x02send error"));
}

// The one retry rule of the setup tool and the printer application: an answer
// that is no address record is asked once more, never a third time.
TEST(AddressQuery, AnswerThatIsNoRecordIsAskedOnceMore)
{
    const std::string record = kRecord.toStdString();
    // Where two answers fail, a good record waits in third place. A third query would therefore be
    // seen twice, as a found record and as a count of 3.
    const struct {
        const char *name;
        std::vector<std::string> answers;
        bool found;
        std::size_t asked;
    } cases[] = {
        {"record at once", {record}, true, 1},
        {"short answer, then the record", {record.substr(0, 5), record}, true, 2},
        {"send error, then the record", {"send error", record}, true, 2},
        {"read error twice", {"read ip error", "read ip error", record}, false, 2},
        {"nothing twice", {"", "", record}, false, 2},
        {"thirteen bytes, then twelve", {record + "x", record}, true, 2},
    };
    for (const auto &c : cases) {
        std::size_t asked = 0;
        // The callback hands out the answers in turn and counts the calls. Asking beyond the end
        // of the list makes at() throw, which fails the test instead of reading past the vector.
        const std::optional<std::string> reply = krv::address::queryAddress([&] { return c.answers.at(asked++); });
        EXPECT_EQ(reply.has_value(), c.found) << c.name;
        if (reply) {
            EXPECT_EQ(*reply, record) << c.name;
        }
        EXPECT_EQ(asked, c.asked) << c.name;
    }
}

TEST(AddressQuery, SetCommandIsTheRecordBetweenItsMarks)
{
    // The record goes in as its twelve raw bytes, not as hex text. Its eighth byte is zero, so the
    // strings must carry their length; a C string would end after seven bytes of the record.
    EXPECT_EQ(krv::address::addressSetCommand(kRecord.toStdString()),
              std::string("SetIP=") + kRecord.toStdString() + ";");
}

TEST(QueueCommands, LpadminStepsInOrderWithTheAddressOnlyInTheUri)
{
    // The order matters: the first step creates the queue and the second makes it the default,
    // which needs the queue to exist. In lpadmin, -E after -p enables the queue and lets it accept
    // jobs, while ahead of -p it would ask for encryption.
    const QList<krv::setup::Command> steps = krv::setup::lpadminCommands("10.0.0.5");
    ASSERT_EQ(steps.size(), 2);
    EXPECT_EQ(steps[0].program, krv::paths::kLpadmin);
    EXPECT_EQ(steps[0].arguments, QStringList({"-p", "KRV610MX-net", "-m", "KRV610MX-net.ppd", "-v",
                                               "socket://10.0.0.5:9100", "-E"}));
    EXPECT_EQ(steps[1].program, krv::paths::kLpadmin);
    EXPECT_EQ(steps[1].arguments, QStringList({"-d", "KRV610MX-net"}));

    // The text is placed in the URI unchanged, and its spaces open no new arguments: there are
    // seven, as for a plain address. The size is asserted first because args[5] is read next.
    const QString hostile = "1.2.3.4 -E;$(touch x) `id` -d other";
    const QStringList args = krv::setup::lpadminCommands(hostile)[0].arguments;
    ASSERT_EQ(args.size(), 7);
    EXPECT_EQ(args[5], "socket://" + hostile + ":9100");
    for (int i = 0; i < args.size(); ++i) {
        if (i != 5) {
            EXPECT_FALSE(args[i].contains("touch")) << args[i].toStdString();
        }
    }
}

TEST(QueueCommands, RestartThroughTheInitScriptOrService)
{
    // The script takes only the action, while the service command takes the name first and then
    // the action.
    const krv::setup::Command script = krv::setup::cupsRestartCommand(true);
    EXPECT_EQ(script.program, krv::paths::kCupsInitScript);
    EXPECT_EQ(script.arguments, QStringList({"restart"}));
    const krv::setup::Command service = krv::setup::cupsRestartCommand(false);
    EXPECT_EQ(service.program, krv::paths::kService);
    EXPECT_EQ(service.arguments, QStringList({"cups", "restart"}));
}

// In a test build every command of the installation lies under the test
// root (the build's stand-ins), never the system's.
TEST(QueueCommands, EveryCommandOfATestBuildLiesUnderItsRoot)
{
    // With an empty root the prefix below would be just "/", which every absolute path has, and
    // the loop would prove nothing.
    ASSERT_STRNE(KRV_ROOT, "") << "the suite runs in a test build";
    QList<krv::setup::Command> commands = krv::setup::lpadminCommands("10.0.0.5");
    commands << krv::setup::cupsRestartCommand(true) << krv::setup::cupsRestartCommand(false);
    for (const krv::setup::Command &command : commands)
        EXPECT_TRUE(command.program.startsWith(KRV_ROOT "/")) << command.program.toStdString();
}

// The marker keeps a file that cannot be opened apart from an empty one. It also contains neither
// a number nor a zombie state, so callers that look for a process id or a /proc entry get a plain
// "not there".
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

TEST(Commands, EachRunEndsWithinItsBoundAndSaysHow)
{
    // The -1 of the timed-out rows is never compared, since a killed command has no exit code of
    // interest. In the session row, field 6 of the stat line is the session id; it equals the
    // shell's own pid only if the shell leads its session, and opening /dev/tty must fail as well
    // for the script to exit with 0.
    const struct {
        const char *script;
        int timeoutMs;
        bool succeeded, timedOut;
        int exitCode;
    } cases[] = {
        {"exit 0", 5000, true, false, 0},
        {"echo refused >&2; exit 3", 5000, false, false, 3},
        // Never answers: killed at the bound, and so is what it started.
        {"sleep 60", 300, false, true, -1},
        {"sleep 60 & wait", 300, false, true, -1},
        // Without a controlling terminal, in a session of its own.
        {"[ \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ ] && ! (exec </dev/tty) 2>/dev/null", 5000, true, false, 0},
    };
    for (const auto &c : cases) {
        QElapsedTimer clock;
        clock.start();
        const krv::setup::CommandResult r =
            krv::setup::runCommand({"/bin/sh", {"-c", c.script}}, c.timeoutMs);
        EXPECT_TRUE(r.started) << c.script;
        EXPECT_EQ(r.succeeded(), c.succeeded) << c.script;
        EXPECT_EQ(r.timedOut, c.timedOut) << c.script;
        if (!c.timedOut) {
            EXPECT_EQ(r.exitCode, c.exitCode) << c.script;
        }
        // Twenty seconds lies far above the 300 ms bound, leaving room for a slow machine, yet far
        // below the 60 seconds of the sleep, so waiting the command out fails.
        EXPECT_LT(clock.elapsed(), 20000) << c.script;
    }
    // The description joins the exit code and the error output without its final line break. A
    // program that cannot be started is reported as such, not as an exit code like the 127 a shell
    // would give.
    const krv::setup::CommandResult refused = krv::setup::runCommand({"/bin/sh", {"-c", "echo refused >&2; exit 3"}});
    EXPECT_EQ(refused.describe(), "exit 3: refused");
    const krv::setup::CommandResult missing = krv::setup::runCommand({"/nonexistent/lpadmin", {}}, 5000);
    EXPECT_FALSE(missing.started);
    EXPECT_EQ(missing.describe(), "not started");
}

TEST(Commands, WhatATimedOutCommandStartedDiesWithIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pidFile = dir.filePath("pid");
    // The shell writes the pid of its background sleep to the file and then waits, so at the bound
    // both the shell and its child are still running.
    const krv::setup::CommandResult r = krv::setup::runCommand(
        {"/bin/sh", {"-c", "sleep 60 & echo $! > '" + pidFile + "'; wait"}}, 300);
    ASSERT_TRUE(r.timedOut);
    EXPECT_TRUE(r.describe().startsWith("timed out, killed")) << r.describe().toStdString();
    const pid_t grandchild = contentOf(pidFile).trimmed().toInt();
    // The pid must be positive: kill() with 0 would address the test's own process group. A
    // missing or empty pid file converts to 0 and stops here.
    ASSERT_GT(grandchild, 0);
    // Gone, or a zombie waiting for init to reap it.
    QElapsedTimer clock;
    clock.start();
    // Signal 0 sends nothing and only asks whether the process exists. It succeeds for a zombie
    // too, so the state is read from /proc. The loop allows up to five seconds, since a killed
    // process need not vanish at once.
    while (::kill(grandchild, 0) == 0 && !contentOf(QString("/proc/%1/stat").arg(grandchild)).contains(") Z ") &&
           clock.elapsed() < 5000)
        QThread::msleep(10);
    // The loop may also have ended by its clock, so the condition is tested again.
    EXPECT_TRUE(::kill(grandchild, 0) != 0 ||
                contentOf(QString("/proc/%1/stat").arg(grandchild)).contains(") Z "));
}

TEST(AddressFile, ReplacesTheWholeContent)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("netIpInfo");
    // The longer text comes first: 15 characters, then 8. Without truncation the second write
    // would leave "10.0.0.5100.200".
    ASSERT_TRUE(krv::setup::writeTextNoFollow(path, "192.168.100.200"));
    EXPECT_EQ(contentOf(path), "192.168.100.200");
    ASSERT_TRUE(krv::setup::writeTextNoFollow(path, "10.0.0.5"));
    EXPECT_EQ(contentOf(path), "10.0.0.5");
    // Other users must be able to read the address too, whichever user installed the queue.
    EXPECT_EQ(QFile(path).permissions() & QFileDevice::ReadOther, QFileDevice::ReadOther);
}

TEST(AddressFile, DoesNotWriteThroughASymbolicLinkOrIntoAMissingFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath("elsewhere");
    {
        // The inner block closes the file, so its text is on disk before the link is tried.
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    const QString link = dir.filePath("netIpInfo");
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_FALSE(krv::setup::writeTextNoFollow(link, "10.0.0.5"));
    EXPECT_EQ(contentOf(target), "keep me");

    // A missing folder is a failure and is not created on the way.
    EXPECT_FALSE(krv::setup::writeTextNoFollow(dir.filePath("missing/netIpInfo"), "10.0.0.5"));
    EXPECT_FALSE(QDir(dir.filePath("missing")).exists());
}

TEST(AddressFile, RefusesAFifoAtOnceWithOrWithoutAReader)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("netIpInfo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    // No reader: a blocking open would wait for one for ever.
    EXPECT_FALSE(krv::setup::writeTextNoFollow(path, "10.0.0.5"));
    // A reader: nothing reaches it.
    const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    // The reading end is opened without blocking, or it would wait for a writer. With a reader
    // present, a non-blocking open for writing can succeed, so this case needs a refusal that does
    // not rest on the open failing for lack of one.
    ASSERT_GE(reader, 0);
    EXPECT_FALSE(krv::setup::writeTextNoFollow(path, "10.0.0.5"));
    char byte;
    // Zero means no writer is left and -1 that nothing is there to read; a result of 1 would mean
    // that a byte got through.
    EXPECT_LE(::read(reader, &byte, 1), 0);
    ::close(reader);
}

}  // namespace
