// Fuzz targets over Qt code: the readers log every line they read, which
// would drown the fuzzer's own output.
#pragma once

#include <QtGlobal>

namespace krv::fuzz {

inline void silenceQtMessages() {
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

}  // namespace krv::fuzz
