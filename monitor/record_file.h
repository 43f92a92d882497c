// Reading the small record files other programs leave for the monitors
// (printerInfo, printerState, netIpInfo). Anything can stand at their fixed
// paths: a FIFO would block the GUI thread until someone writes to it, a link
// to /dev/zero or a huge file would fill the memory. Every written format is
// a few lines, so only a regular file is read, and only its beginning.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace krv::monitor {

inline constexpr qint64 kRecordFileLimit = 16 * 1024;

// The first `limit` bytes of the regular file at path (all of a shorter
// one); nothing when it cannot be opened or is not a regular file (FIFO,
// device, directory, socket), found out without waiting.
std::optional<QByteArray> readRecordFile(const QString &path, qint64 limit = kRecordFileLimit);

}  // namespace krv::monitor
