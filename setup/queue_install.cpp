#include "queue_install.h"

#include <QFile>
#include <QProcess>
#include <QTextStream>

#include <fcntl.h>
#include <unistd.h>

#include "krv_paths.h"

namespace krv::setup {

QList<Command> lpadminCommands(const QString &address)
{
    const QString lpadmin = QString::fromUtf8(krv::paths::kLpadmin);
    const QString queue = QString::fromUtf8(kNetQueueName);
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
    return {QStringLiteral("service"), {QStringLiteral("cups"), QStringLiteral("restart")}};
}

QString CommandResult::describe() const
{
    if (!started)
        return QStringLiteral("not started");
    const QString how = crashed ? QStringLiteral("crashed") : QStringLiteral("exit %1").arg(exitCode);
    return how + QStringLiteral(": ") + QString::fromLocal8Bit(errorOutput).trimmed();
}

CommandResult runCommand(const Command &command)
{
    QProcess process;
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process.setStandardInputFile(QProcess::nullDevice());

    CommandResult result;
    process.start();
    if (!process.waitForStarted(-1))
        return result;
    result.started = true;
    process.waitForFinished(-1);
    result.crashed = process.exitStatus() != QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.errorOutput = process.readAllStandardError();
    return result;
}

bool writeTextNoFollow(const QString &path, const QString &text)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    QTextStream out(&file);
    out << text;
    out.flush();
    const bool written = out.status() == QTextStream::Ok;
    file.close();
    return written && file.error() == QFileDevice::NoError;
}

}  // namespace krv::setup
