/*
 * Records what a monitor window says and shows as one ordered list of strings, and runs a
 * scheduler for it to query. Debug messages and tray balloons both enter through append(), which
 * first notes changed label texts, so a label change stands before the message that revealed it.
 * runCycle() empties the log, fires a timer signal through the event loop and returns what came
 * in. PrivateCups drives a Python script and lpadmin as child processes, and start() has to
 * succeed before queues are set.
 */
#include "cycle_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <vector>

#include <dlfcn.h>

namespace krv::monitor::testing {
namespace {

// The scheduler's administration program, where Debian puts it (a normal
// user's PATH does not hold /usr/sbin).
const QString kLpadmin = QStringLiteral("/usr/sbin/lpadmin");

// A label and the text last logged for it. The QPointer turns null when the label is destroyed, so
// a closed window's labels are skipped.
struct Watched {
    QPointer<QLabel> label;
    QString last;
};

// Guards entries, taken and watched. It is not recursive: a debug message sent while it is held
// would re-enter append() through the handler and deadlock.
QMutex logMutex;
QStringList entries;
// Index of the first entry not yet handed out by take(). Entries are never erased, so it only
// grows.
int taken = 0;
bool echo = false;
std::vector<Watched> watched;

// Called with logMutex held.
void noteLabelChanges() {
    // Widgets may be read only on the GUI thread. A message from another thread is still logged,
    // but label changes wait for the next call on the GUI thread.
    if (QCoreApplication::instance() == nullptr || QThread::currentThread() != QCoreApplication::instance()->thread()) {
        return;
    }
    for (Watched &w : watched) {
        // Compares with the last logged text, so two changes between calls give one entry with the
        // final text, and a change that is undone gives none.
        if (w.label && w.label->text() != w.last) {
            w.last = w.label->text();
            entries.append(w.label->objectName() + QStringLiteral(": ") + w.last);
        }
    }
}

void append(const QString &entry) {
    QMutexLocker lock(&logMutex);
    noteLabelChanges();
    entries.append(entry);
}

void messageHandler(QtMsgType type, const QMessageLogContext &, const QString &message) {
    // Only debug messages enter the log; warnings and worse go to stderr alone, whatever echo
    // says.
    if (type == QtDebugMsg) {
        append(QStringLiteral("debug: ") + message);
    }
    if (echo || type != QtDebugMsg) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(message));
    }
}

}  // namespace

void EventLog::install() { qInstallMessageHandler(messageHandler); }

void EventLog::watch(QLabel *label) {
    QMutexLocker lock(&logMutex);
    // The present text is the baseline, so only later changes are logged.
    watched.push_back({label, label->text()});
}

QStringList EventLog::take() {
    QMutexLocker lock(&logMutex);
    // Picks up label changes that no later message or balloon has flushed yet.
    noteLabelChanges();
    const QStringList fresh = entries.mid(taken);
    taken = entries.size();
    return fresh;
}

void EventLog::setEcho(bool on) { echo = on; }

QStringList entriesStartingWith(const QStringList &log, const QString &prefix) {
    QStringList r;
    for (const QString &e : log) {
        if (e.startsWith(prefix)) {
            r << e;
        }
    }
    return r;
}

int firstStartingWith(const QStringList &log, const QString &prefix, int from) {
    for (int i = from; i < log.size(); ++i) {
        if (log[i].startsWith(prefix)) {
            return i;
        }
    }
    return -1;
}

QStringList balloonTitles(const QStringList &log) {
    QStringList r;
    for (const QString &e : entriesStartingWith(log, QStringLiteral("balloon: "))) {
        // "balloon: " is 9 characters, and the title ends at the first '|': "balloon: A|text"
        // gives "A". A title must therefore not contain '|'.
        r << e.mid(9).section(QLatin1Char('|'), 0, 0);
    }
    return r;
}

int balloonAt(const QStringList &log, const QString &title, int from) {
    // The closing '|' makes the whole title match: "A" does not find "balloon: AB|text".
    return firstStartingWith(log, QStringLiteral("balloon: ") + title + QLatin1Char('|'), from);
}

QStringList runCycle(QTimer *checkTimer, QTimer *closeTimer, QLabel *title) {
    closeTimer->stop();
    title->setText(kUntouchedTitle);
    // Must come after setText(): if the title is watched, this drops the entry for the mark along
    // with everything older.
    EventLog::take();
    if (!QMetaObject::invokeMethod(checkTimer, "timeout", Qt::QueuedConnection)) {
        qWarning("checkTimer has no timeout signal to invoke");
    }
    // The cycle runs in here, from the event loop.
    QTest::qWait(20);
    return EventLog::take();
}

PrivateCups::PrivateCups(QString sourceDir, QString buildDir) : source_(std::move(sourceDir)), build_(std::move(buildDir)) {}

PrivateCups::~PrivateCups() { stop(); }

QProcessEnvironment PrivateCups::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LD_PRELOAD"));
    env.remove(QStringLiteral("UMOCKDEV_DIR"));
    if (!server_.isEmpty()) {
        env.insert(QStringLiteral("CUPS_SERVER"), server_);
    }
    return env;
}

bool PrivateCups::run(const QString &program, const QStringList &args, QString *out, int *exitCode, bool quiet) {
    QProcess p;
    p.setProcessEnvironment(environment());
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program, args);
    // Also false when the program cannot be started. *exitCode is then left as the caller set it,
    // which is why start() presets 1.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        std::fprintf(stderr, "%s did not finish\n", qPrintable(program));
        return false;
    }
    const QByteArray err = p.readAllStandardError();
    if (out) {
        *out = QString::fromLocal8Bit(p.readAllStandardOutput());
    }
    *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : 1;
    if (*exitCode != 0 && !quiet) {
        std::fprintf(stderr, "%s %s: exit %d\n%s", qPrintable(program), qPrintable(args.join(QLatin1Char(' '))),
                     *exitCode, err.constData());
    }
    return *exitCode == 0;
}

int PrivateCups::start() {
    // The scheduler's filters run as lp: the folder must be open to it.
    dir_ = QStringLiteral("/tmp/krv-poll-cupsd-%1").arg(QCoreApplication::applicationPid());
    QDir().mkpath(dir_);
    // Mode 0755, set explicitly because the umask applies to what mkpath() creates.
    QFile::setPermissions(dir_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                    QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    QString out;
    int code = 1;
    run(QStringLiteral("python3"),
        {source_ + QStringLiteral("/tools/private-cupsd"), QStringLiteral("start"), QStringLiteral("--build"), build_,
         QStringLiteral("--no-queues"), QStringLiteral("--dir"), dir_},
        &out, &code, false);
    // With dir_ cleared, a later stop() does nothing. Code 77 is passed on so the caller can tell
    // an unsuitable machine from a failure.
    if (code != 0) {
        QDir(dir_).removeRecursively();
        dir_.clear();
        return code == 77 ? 77 : 1;
    }
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("CUPS_SERVER="))) {
            // "CUPS_SERVER=" is 12 characters; the rest of the line is the address.
            server_ = line.mid(12);
        }
    }
    qputenv("CUPS_SERVER", server_.toLocal8Bit());  // the monitor's lpstat
    // If no address was printed, dir_ stays set, so stop() still shuts down what the script
    // started.
    return server_.isEmpty() ? 1 : 0;
}

void PrivateCups::stop() {
    // dir_ marks a started scheduler, so calling stop() before the destructor runs the script only
    // once.
    if (dir_.isEmpty()) {
        return;
    }
    int code = 0;
    run(QStringLiteral("python3"),
        {source_ + QStringLiteral("/tools/private-cupsd"), QStringLiteral("stop"), QStringLiteral("--dir"), dir_,
         QStringLiteral("--remove")},
        nullptr, &code, false);
    dir_.clear();
}

bool PrivateCups::client(const QString &program, const QStringList &args, QString *out, bool quiet) {
    int code = 0;
    return run(program, args, out, &code, quiet);
}

bool PrivateCups::setQueues(const QStringList &queues, const QString &uri) {
    // Changing a queue stops the job it prints: leave it alone if it stays.
    QStringList wanted = queues;
    // Sorted, so the same queues in another order count as no change.
    wanted.sort();
    if (wanted == queues_ && uri == uri_) {
        return true;
    }
    const struct {
        const char *name;
        const char *ppd;
    } known[] = {{"KRV610MX", "KRV610MX.ppd"}, {"KRV610MX-net", "KRV610MX-net.ppd"}};
    bool ok = true;
    for (const auto &q : known) {
        const QString name = QString::fromLatin1(q.name);
        if (queues.contains(name)) {
            // client() stands before "&& ok" so that a failure on one queue does not skip the
            // next.
            ok = client(kLpadmin, {QStringLiteral("-p"), name, QStringLiteral("-E"), QStringLiteral("-v"),
                                                    uri, QStringLiteral("-P"),
                                                    build_ + QStringLiteral("/filter/ppd/") + QString::fromLatin1(q.ppd)}) &&
                 ok;
        } else {
            client(kLpadmin, {QStringLiteral("-x"), name}, nullptr, true);  // may not exist
        }
    }
    // After a failure "?" matches no real request, so the next call sets the queues up again even
    // if it asks for the same ones.
    queues_ = ok ? wanted : QStringList{QStringLiteral("?")};
    uri_ = uri;
    return ok;
}

}  // namespace krv::monitor::testing

// The desktop's tray, as far as this test sees it: every balloon the window
// asks for is logged, then shown by Qt as usual.
void QSystemTrayIcon::showMessage(const QString &title, const QString &message, MessageIcon icon, int msecs) {
    // Logged before the real call, so the entry exists even if Qt's function is not found.
    krv::monitor::testing::append(QStringLiteral("balloon: ") + title + QLatin1Char('|') + message);
    using Real = void (*)(QSystemTrayIcon *, const QString &, const QString &, MessageIcon, int);
    // This definition hides Qt's within the program, so RTLD_NEXT looks for the next one in load
    // order. The mangled name selects the overload taking a MessageIcon, and the object is passed
    // as an explicit first argument. The lookup happens once.
    static const auto real = reinterpret_cast<Real>(
        dlsym(RTLD_NEXT, "_ZN15QSystemTrayIcon11showMessageERK7QStringS2_NS_11MessageIconEi"));
    if (real) {
        real(this, title, message, icon, msecs);
    }
}
