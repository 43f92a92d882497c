#include "record_file.h"

#include <QDebug>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace krv::monitor {

std::optional<QByteArray> readRecordFile(const QString &path, qint64 limit) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer. It has no effect
    // on the regular file that is read below.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd == -1) {
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        qDebug().noquote() << "not a regular file: " + path;
        ::close(fd);
        return std::nullopt;
    }
    QByteArray content(int(limit), Qt::Uninitialized);
    qint64 got = 0;
    while (got < limit) {
        const ssize_t n = ::read(fd, content.data() + got, size_t(limit - got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += n;
    }
    ::close(fd);
    content.truncate(int(got));
    return content;
}

}  // namespace krv::monitor
