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

// The CUPS restart: the init script when it exists, else "service cups restart"
// (both under KRV_ROOT, see krv_paths.h).
Command cupsRestartCommand(bool initScriptExists);

// How long an outside command may take before it is ended (as the monitors
// bound lpstat): a scheduler that accepts and never answers must not freeze
// the window.
inline constexpr int kCommandTimeoutMs = 30000;

struct CommandResult {
    bool started = false;
    bool crashed = false;
    bool timedOut = false;
    int exitCode = -1;
    QByteArray errorOutput;

    bool succeeded() const { return started && !crashed && !timedOut && exitCode == 0; }
    // "exit 1: <error output>" and the like, for the debug log.
    QString describe() const;
};

// Runs command and waits for it to end, at most timeoutMs (no bound when
// negative); then the command and everything it started are killed and the
// result says so. The command
// runs in a session of its own, without a controlling terminal, so a program
// that would ask for a password there fails instead of waiting for one.
// Standard output goes to ours; standard error is collected for the log.
CommandResult runCommand(const Command &command, int timeoutMs = kCommandTimeoutMs);

// Replaces the content of the file at path with text (locale codec), creating
// it if missing. Only a regular file is written: a symbolic link at path is
// not followed, and a FIFO or device is refused at once, never waited on.
bool writeTextNoFollow(const QString &path, const QString &text);

}  // namespace krv::setup
