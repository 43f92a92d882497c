// Entry of both monitors. One copy of each runs per machine: a lock on a fixed
// file in /tmp, shared by every user, keeps a second copy from starting.
#include "gui_start.h"
#include "krv610mx.h"
#include "krv_paths.h"

#include <QApplication>
#include <QDebug>
#include <QTextCodec>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
#ifdef KRV_NET_BUILD
const char *const kLockFile = krv::paths::kLockFileNet;
const char kDescription[] = "Status monitor of the KRV610MX printer on the network (TCP port 9100).";
#else
const char *const kLockFile = krv::paths::kLockFileUsb;
const char kDescription[] = "Status monitor of the KRV610MX printer on USB.";
#endif
// Opens the lock file for writing without following a symbolic link. An
// existing file is opened as it is, without O_CREAT: with fs.protected_regular
// set (Debian's default), an O_CREAT open of another user's file in a sticky
// folder such as /tmp fails even when that file is writable, so a stale file
// of another user would keep this copy from ever starting. Only a missing file
// is created, exclusively; when another copy creates it in between, that
// file is opened instead.
int openLockFile(const char *path) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd != -1 || errno != ENOENT) {
            return fd;
        }
        fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0777);
        if (fd != -1 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

}  // namespace

// Takes the single-instance lock. The descriptor is left open on purpose: the
// lock lasts exactly as long as this process, however it ends.
bool checkOnly() {
    const int fd = openLockFile(kLockFile);
    if (fd == -1) {
        qDebug() << "open lockfile";
        return false;
    }
    // Writable for every user whatever the umask was, so that another user's
    // copy can open it and find the lock. Fails harmlessly on someone else's file.
    (void)fchmod(fd, 0777);
    if (lockf(fd, F_TLOCK, 0) == -1) {
        qDebug() << "open file error";
        return false;
    }
    return true;
}

int main(int argc, char *argv[]) {
    if (const auto answered = krv::gui::answerCommandLine(argc, argv, kDescription)) {
        return *answered;
    }
    // The locale codec in force is the system's own.
    QTextCodec *systemCodec = QTextCodec::codecForName("System");
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    QTextCodec::setCodecForLocale(systemCodec);

    krv::gui::ApplicationStart start;
    QApplication app(argc, argv);
    start.done();
    if (!checkOnly()) {
        return 0;
    }
    KRV610MX window;
    window.show();
    return app.exec();
}
