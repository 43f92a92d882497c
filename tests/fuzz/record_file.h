// A record file for the readers' fuzz targets: each input becomes the whole
// content of one file in a private folder, read back through the program's
// own reader.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include "fuzz_input.h"

namespace krv::fuzz {

class RecordFile {
 public:
  explicit RecordFile(const char* name) : path_(dir_.filePath(QString::fromLatin1(name))) {
    KRV_FUZZ_CHECK(dir_.isValid(), "temporary folder");
  }

  const QString& write(const std::uint8_t* data, std::size_t size) {
    QFile file(path_);
    KRV_FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "record file opens");
    KRV_FUZZ_CHECK(file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size),
                   "record file written");
    return path_;
  }

 private:
  QTemporaryDir dir_;
  QString path_;
};

}  // namespace krv::fuzz
