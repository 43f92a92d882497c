// The outside commands of the setup tool and the netIpInfo write: the command
// lines as plain data, and the one routine that runs a command.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace krv::setup {

inline constexpr char kNetQueueName[] = "KRV610MX-net";
inline constexpr char kNetQueuePpd[] = "KRV610MX-net.ppd";

// A program and its arguments, started directly (never through a shell).
struct Command {
    QString program;
    QStringList arguments;
};

// Installation steps 1 and 2: the queue with its driver, device URI
// socket://address:9100 and enabled state, then the queue as the default.
// The address goes into the device-URI argument and nowhere else.
QList<Command> lpadminCommands(const QString &address);

// The CUPS restart: the init script when it exists, else "service cups restart".
Command cupsRestartCommand(bool initScriptExists);

struct CommandResult {
    bool started = false;
    bool crashed = false;
    int exitCode = -1;
    QByteArray errorOutput;

    bool succeeded() const { return started && !crashed && exitCode == 0; }
    // "exit 1: <error output>" and the like, for the debug log.
    QString describe() const;
};

// Runs command and waits for it to end, however long it takes. Standard
// output goes to ours; standard error is collected for the log.
CommandResult runCommand(const Command &command);

// Replaces the content of the file at path with text (locale codec), creating
// it if missing. A symbolic link at path is not followed: the write fails.
bool writeTextNoFollow(const QString &path, const QString &text);

}  // namespace krv::setup
