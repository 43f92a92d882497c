#include "process_scan.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace krv::monitor {
namespace {

TEST(CommandNameOfStatLine, IsTheTextBetweenTheFirstParentheses) {
    struct Case {
        const char *line;
        const char *name;
    } cases[] = {
        {"4711 (pstopxl_610mx) S 1 4711 4711 0 -1", "pstopxl_610mx"},
        {"12 (kworker/0:1-events) I 2 0 0", "kworker/0:1-events"},
        {"99 (a b) R 1", "a b"},
        {"99 () R 1", ""},
        {"no parentheses here", ""},
        {"99 ) odd ( R", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(commandNameOfStatLine(c.line), c.name) << c.line;
    }
}

// A /proc look-alike: numeric folders with stat files, and what a real one
// also has (named entries, a process that is gone by the time its stat file
// is opened, one whose stat cannot be read).
class FakeProc : public ::testing::Test {
protected:
    void process(const QString &pid, const QByteArray &statLine) {
        ASSERT_TRUE(QDir(root.path()).mkpath(pid));
        QFile stat(root.filePath(pid + QStringLiteral("/stat")));
        ASSERT_TRUE(stat.open(QIODevice::WriteOnly));
        stat.write(statLine);
    }
    void folder(const QString &path) { ASSERT_TRUE(QDir(root.path()).mkpath(path)); }
    std::optional<bool> scan(std::string_view name = kFilterProcessName) {
        return scanForProcess(QFile::encodeName(root.path()).constData(), name);
    }

    QTemporaryDir root;
};

TEST_F(FakeProc, FindsTheFilterPastProcessesThatEndedDuringTheScan) {
    process(QStringLiteral("1"), "1 (systemd) S 0 1 1 0 -1\n");
    folder(QStringLiteral("2"));                      // ended: no stat file any more
    process(QStringLiteral("3"), "");                 // ended while being read
    folder(QStringLiteral("4/stat"));                 // stat that cannot be read
    process(QStringLiteral("5"), "5 (bash) S 1 5 5 0 -1\n");
    process(QStringLiteral("70000"), "70000 (pstopxl_610mx) S 1 70000 70000 0 -1\n");
    for (const char *pid : {"10", "11", "12", "13"}) {
        folder(QString::fromLatin1(pid));  // a row of ended processes
    }
    EXPECT_EQ(scan(), std::optional<bool>(true));
}

TEST_F(FakeProc, OtherProcessesOnlyMeanTheFilterIsNotRunning) {
    process(QStringLiteral("1"), "1 (systemd) S 0 1 1 0 -1\n");
    folder(QStringLiteral("2"));
    // The network filter, whose name the kernel cuts to 15 characters.
    process(QStringLiteral("300"), "300 (pstopxl_610mx_n) S 1 300 300 0 -1\n");
    process(QStringLiteral("301"), "301 (Pstopxl_610mx) S 1 301 301 0 -1\n");
    process(QStringLiteral("302"), "302 (pstopxl_610m) S 1 302 302 0 -1\n");
    EXPECT_EQ(scan(), std::optional<bool>(false));
}

TEST_F(FakeProc, NamedEntriesAreNoProcesses) {
    // self and thread-self carry a stat file; named entries never count.
    process(QStringLiteral("self"), "77 (pstopxl_610mx) S 1 77 77 0 -1\n");
    process(QStringLiteral("1a"), "77 (pstopxl_610mx) S 1 77 77 0 -1\n");
    folder(QStringLiteral("acpi"));
    EXPECT_EQ(scan(), std::nullopt);
    process(QStringLiteral("8"), "8 (sh) S 1 8 8 0 -1\n");
    EXPECT_EQ(scan(), std::optional<bool>(false));
}

TEST_F(FakeProc, APrintJobIsTheFilterOrTheApplicationsJobOrQueryThread) {
    struct Case {
        const char *what;
        const char *process;             // stat line of process 40
        std::vector<const char *> tasks; // stat lines of its threads
        bool holds;
    } cases[] = {
        {"the filter", "40 (pstopxl_610mx) S 1 40 40 0 -1\n", {}, true},
        {"the application printing on USB", "40 (krv610mx-printe) S 1 40 40 0 -1\n",
         {"40 (krv610mx-printe) S 1", "41 (krv610mx-printe) S 1", "42 (krv610mx-usbjob) S 1"}, true},
        {"the application asking the printer between jobs", "40 (krv610mx-printe) S 1 40 40 0 -1\n",
         {"40 (krv610mx-printe) S 1", "43 (krv610mx-usbqry) S 1"}, true},
        {"the application between jobs", "40 (krv610mx-printe) S 1 40 40 0 -1\n",
         {"40 (krv610mx-printe) S 1", "41 (krv610mx-printe) S 1"}, false},
        {"another program with a thread of that name", "40 (other) S 1 40 40 0 -1\n",
         {"40 (other) S 1", "42 (krv610mx-usbjob) S 1"}, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString proc = QStringLiteral("proc%1/").arg(n++);  // a process folder per case
        process(proc + QStringLiteral("1"), "1 (systemd) S 0 1 1 0 -1\n");
        process(proc + QStringLiteral("40"), c.process);
        int tid = 40;
        for (const char *task : c.tasks) {
            process(proc + QStringLiteral("40/task/%1").arg(tid++), task);
        }
        EXPECT_EQ(scanForPrintJob(QFile::encodeName(root.filePath(proc)).constData()), std::optional<bool>(c.holds));
    }
}

TEST_F(FakeProc, NoProcessExaminedGivesNoAnswer) {
    folder(QStringLiteral("2"));
    process(QStringLiteral("3"), "");
    EXPECT_EQ(scan(), std::nullopt);
    EXPECT_EQ(scanForProcess("/nonexistent-proc-root", kFilterProcessName), std::nullopt);
}

// A real process under a name of this test's own, so that monitors running
// elsewhere on the machine are not disturbed by a fake print filter.
TEST(ProcessScan, FindsARealProcessByItsCommandName) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string name = "krvscan" + std::to_string(::getpid() % 100000);
    const std::string program = QFile::encodeName(dir.filePath(QString::fromStdString(name))).toStdString();
    ASSERT_EQ(::symlink("/bin/sleep", program.c_str()), 0);

    EXPECT_EQ(scanForProcess("/proc", name), std::optional<bool>(false));

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl(program.c_str(), program.c_str(), "30", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    // The command name changes at exec: wait until the child is through it.
    bool found = false;
    for (int i = 0; i < 200 && !found; ++i) {
        found = scanForProcess("/proc", name) == std::optional<bool>(true);
        if (!found) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(scanForProcess("/proc", name), std::optional<bool>(false));
}

}  // namespace
}  // namespace krv::monitor
