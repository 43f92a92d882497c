// Placeholders for the polling cycle and the printer link of each build, so
// that the window runs before they exist: no cycle does anything yet. The
// polling sources in monitor/polling/ replace this file (see CMakeLists.txt).
#include "krv610mx.h"

void KRV610MX::printerStateCheck() {}

#ifdef KRV_NET_BUILD
QString KRV610MX::readNetIpInfo() { return QString(); }
void KRV610MX::readcartridgeState(const QByteArray &) {}
void KRV610MX::readSocket() {}
void KRV610MX::socketConnectedOK() {}
void KRV610MX::socketDisconnected() {}
void KRV610MX::socketErrors(QAbstractSocket::SocketError) {}
#else
void KRV610MX::checkPrintingProcess() {}
bool KRV610MX::checkPrinterLink() { return false; }
QString KRV610MX::readPrinterState() { return QString(); }
void KRV610MX::readcartridgeState() {}
#endif
