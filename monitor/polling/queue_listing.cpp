#include "queue_listing.h"

#include <QByteArray>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

extern char **environ;

namespace krv::monitor {
namespace {

long long nowMs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int msLeft(long long deadline) {
    const long long left = deadline - nowMs();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Starts `program` found on PATH with `argv`, its standard output on a pipe
// whose read end is returned in *out, standard input and error on
// /dev/null. posix_spawn shares the monitor's address space with the child
// until the exec instead of copying its page tables, as a fork would.
pid_t spawnWithOutputPipe(const char *program, char *const argv[], int *out) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t piped;
    sigemptyset(&none);
    sigemptyset(&piped);
    sigaddset(&piped, SIGPIPE);  // the monitor ignores it; the command must not
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &piped);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int failed = ::posix_spawnp(&pid, program, &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (failed != 0) {
        ::close(fds[0]);
        return -1;
    }
    *out = fds[0];
    return pid;
}

// Reads `fd` to its end or until the deadline; false on the deadline.
bool readUntilEnd(int fd, long long deadline, QByteArray *into) {
    char chunk[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, msLeft(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return true;
        }
        into->append(chunk, static_cast<int>(n));
    }
}

// Reaps `pid` once it has ended, waiting at most until the deadline; false
// when it still runs then.
bool reapBy(pid_t pid, long long deadline) {
    for (;;) {
        const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            return true;
        }
        if (done == 0) {
            if (msLeft(deadline) == 0) {
                return false;
            }
            const timespec pause{0, 1000000};
            ::nanosleep(&pause, nullptr);
        }
    }
}

void killAndReap(pid_t pid) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

QueueCounts countQueues(const QString &listing) {
    return {listing.count(QLatin1String("KRV610MX"), Qt::CaseInsensitive),
            listing.count(QLatin1String("KRV610MX-net"), Qt::CaseInsensitive)};
}

bool usbQueueInstalled(const QueueCounts &counts) { return counts.usb > counts.net; }

QString runQueueListing(int timeoutMs) {
    char program[] = "lpstat";
    char all[] = "-a";
    char *const argv[] = {program, all, nullptr};
    const long long deadline = nowMs() + timeoutMs;
    int fd = -1;
    const pid_t pid = spawnWithOutputPipe(program, argv, &fd);
    if (pid < 0) {
        return QString();
    }
    QByteArray out;
    const bool ended = readUntilEnd(fd, deadline, &out);
    if (!ended || !reapBy(pid, deadline)) {
        killAndReap(pid);
        if (!ended) {
            readUntilEnd(fd, nowMs(), &out);  // what it wrote before still counts
        }
    }
    ::close(fd);
    const int zero = out.indexOf('\0');
    if (zero >= 0) {
        out.truncate(zero);
    }
    return QString::fromLocal8Bit(out);
}

}  // namespace krv::monitor
