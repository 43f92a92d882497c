// Set-up of every fuzz target over Qt code: Qt's messages are silenced (the
// readers log every line they read, which would drown the fuzzer's own
// output), and the application object that Qt's timers expect is made.
#include <QCoreApplication>
#include <QtGlobal>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  static int argc = 1;
  static char name[] = "krv-fuzz";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return 0;
}
