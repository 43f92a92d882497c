// What the polling-cycle tests share: a log of what the monitor says and
// shows, and a private CUPS scheduler that answers its lpstat.
#pragma once

#include <QLabel>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace krv::monitor::testing {

// One log, in the order things happened, of what the monitor says and shows:
// its debug lines ("debug: i = 0"), the tray balloons it asks for
// ("balloon: 警告|USB连接错误！..."), and the new text of each label watched
// ("printer_state: 警告"), noticed at the next line or balloon after it
// changed.
//
// The balloons are taken where the window hands them to the desktop's tray
// (QSystemTrayIcon::showMessage), which this test executable provides: they
// are logged, then passed on to Qt.
class EventLog {
public:
    static void install();
    static void watch(QLabel *label);
    // Entries since the last take().
    static QStringList take();
    // Debug lines also go to stderr (the test's own log).
    static void setEcho(bool echo);
};

// Entries of `log` that start with `prefix`.
QStringList entriesStartingWith(const QStringList &log, const QString &prefix);
// The index of the first entry starting with `prefix` at or after `from`, or -1.
int firstStartingWith(const QStringList &log, const QString &prefix, int from = 0);
// The titles of the balloons of a log, in order: one per presentation of a
// normal state, a warning or an error.
QStringList balloonTitles(const QStringList &log);
// The index of the first balloon with this title at or after `from`, or -1.
int balloonAt(const QStringList &log, const QString &title, int from = 0);

// One polling cycle of a window, started the way its checkTimer starts it
// (the timeout signal, delivered by the event loop); returns what it logged.
// The window's closeTimer is stopped first: the automatic hiding, which shows
// the last balloon again, is not to run while a cycle is watched (every
// message the cycle presents starts it anew). `title` is set to a mark, so
// that a cycle that presents nothing leaves it.
QStringList runCycle(QTimer *checkTimer, QTimer *closeTimer, QLabel *title);
inline const QString kUntouchedTitle = QStringLiteral("(untouched)");

// A private scheduler of the build tree (tools/private-cupsd), with none of
// the printer's queues at first.
class PrivateCups {
public:
    PrivateCups(QString sourceDir, QString buildDir);
    ~PrivateCups();
    // 0 running, 77 this machine cannot host it, 1 failure (reason on stderr).
    int start();
    void stop();
    QString server() const { return server_; }
    // Installs exactly the queues named ("KRV610MX", "KRV610MX-net"), each
    // printing to `uri`.
    bool setQueues(const QStringList &queues, const QString &uri = QStringLiteral("socket://127.0.0.1:9/?snmp=false"));
    // Runs a CUPS client command (lp, cancel, lpadmin) against the scheduler.
    bool client(const QString &program, const QStringList &args, QString *out = nullptr, bool quiet = false);
    // The environment of helper programs: this one's, pointed at the
    // scheduler, without the umockdev preload of the test process.
    QProcessEnvironment environment() const;

private:
    bool run(const QString &program, const QStringList &args, QString *out, int *exitCode, bool quiet);

    QString source_;
    QString build_;
    QString dir_;
    QString server_;
    QStringList queues_;  // installed now, sorted
    QString uri_;
};

}  // namespace krv::monitor::testing
