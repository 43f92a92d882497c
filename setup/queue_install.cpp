/*
 * Builds the lpadmin and CUPS restart command lines as data, runs a command under a time limit,
 * and replaces a small text file's content. runCommand reports through CommandResult, whose
 * defaults describe a command that never started, so an early return already counts as a failure.
 */
#include "queue_install.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTextStream>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "krv_paths.h"

namespace krv::setup {

QList<Command> lpadminCommands(const QString &address)
{
    const QString lpadmin = QString::fromUtf8(krv::paths::kLpadmin);
    const QString queue = QString::fromUtf8(kNetQueueName);
    // The order matters: the queue has to exist before it can be made the default.
    return {
        {lpadmin,
         {QStringLiteral("-p"), queue, QStringLiteral("-m"), QString::fromUtf8(kNetQueuePpd),
          QStringLiteral("-v"), QStringLiteral("socket://") + address + QStringLiteral(":9100"),
          QStringLiteral("-E")}},
        {lpadmin, {QStringLiteral("-d"), queue}},
    };
}

Command cupsRestartCommand(bool initScriptExists)
{
    if (initScriptExists)
        return {QString::fromUtf8(krv::paths::kCupsInitScript), {QStringLiteral("restart")}};
    return {QString::fromUtf8(krv::paths::kService), {QStringLiteral("cups"), QStringLiteral("restart")}};
}

QString CommandResult::describe() const
{
    if (!started)
        return QStringLiteral("not started");
    QString how;
    // Checked before crashed, because a process killed by SIGKILL is reported as crashed too.
    if (timedOut)
        how = QStringLiteral("timed out, killed");
    else if (crashed)
        how = QStringLiteral("crashed");
    else
        how = QStringLiteral("exit %1").arg(exitCode);
    return how + QStringLiteral(": ") + QString::fromLocal8Bit(errorOutput).trimmed();
}

namespace {

// A process that starts as the leader of a session of its own: no
// controlling terminal, and one process group to kill with all it started.
class SessionProcess : public QProcess
{
protected:
    // Runs in the child before the program starts, making its process ID the group ID that
    // runCommand kills.
    void setupChildProcess() override { ::setsid(); }
};

}  // namespace

CommandResult runCommand(const Command &command, int timeoutMs)
{
    SessionProcess process;
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process.setStandardInputFile(QProcess::nullDevice());

    CommandResult result;
    QElapsedTimer clock;
    clock.start();
    process.start();
    if (!process.waitForStarted(timeoutMs))
        return result;
    result.started = true;
    // Starting and running share one limit: if starting took 200 of 30000 ms, 29800 remain. The
    // floor of 0 matters because a negative value would mean no limit.
    const int left = timeoutMs < 0 ? -1 : static_cast<int>(qMax<qint64>(0, timeoutMs - clock.elapsed()));
    // waitForFinished also returns false for a process that has already ended, so the state
    // decides whether this is a timeout.
    if (!process.waitForFinished(left) && process.state() != QProcess::NotRunning) {
        result.timedOut = true;
        ::kill(-static_cast<pid_t>(process.processId()), SIGKILL);
        // Collects the killed process, so that the exit status and error output below are final.
        process.waitForFinished(5000);
    }
    result.crashed = process.exitStatus() != QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.errorOutput = process.readAllStandardError();
    return result;
}

bool writeTextNoFollow(const QString &path, const QString &text)
{
    // Non-blocking, so that a FIFO without a reader fails at once instead of
    // waiting; truncated only once it is known to be a regular file.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0)
        return false;
    struct stat st;
    // The checks use the open descriptor, not the path, so they concern the very file that is
    // written. Their order keeps anything but a regular file from being truncated.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) != 0 ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return false;
    }
    QFile file;
    // Once this succeeds, QFile owns the descriptor and closes it; until then each failure path
    // has to.
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    QTextStream out(&file);
    out << text;
    out.flush();
    const bool written = out.status() == QTextStream::Ok;
    // Closing writes out what QFile still buffers, so its error is read only afterwards.
    file.close();
    return written && file.error() == QFileDevice::NoError;
}

}  // namespace krv::setup
