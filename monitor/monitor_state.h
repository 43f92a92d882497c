// What the monitor window remembers between cycles: the flags and counters
// of the polling cycle, the last balloon, the two status commands and the
// current job's page size. One struct, so a reader sees the whole state in
// one place; the window class holds it as a base, so the members keep their
// own names in the code that works on them.
#pragma once

#include "printer_commands.h"

#include <QByteArray>
#include <QString>

struct MonitorState {
    // Both builds.
    int readyCount = 0;         // no-reply steps before the "ready" fallback
    int statusReportingOn = 0;  // the status command went out on this attachment
    int windowHidden = 0;       // hidden by the timer or the close button
    int linkErrorShown = 0;     // the link warning stands
    int tonerKnown = 0;         // a valid toner level was read
    int balloonType = 1;        // kind of the last balloon
    QString balloonTitle;
    QString balloonMessage;     // the cycles search it for the fallback
    QString paperSizeText;      // page size of the current job, for paper-out texts
    QByteArray cmdStatusOn = bytesOf(krv::cmd::kStatusOn);
    QByteArray cartridgeInfo = bytesOf(krv::cmd::kMaintenanceOn);

#ifdef KRV_NET_BUILD
    int connectCount = 0;     // good connections so far, only logged
    int socketOpen = 0;       // a polling connection is open
    int socketConnected = 0;  // between the socket's connected and disconnected
    int cartridgeValue = 0;   // last toner level found in any reply
    QString printerIp;
#else
    bool filterRunning = false;  // the USB print filter holds the printer
    int usbOpen = 0;             // the device is open (or its release failed)
    int lastStatusCode = 0;      // a code equal to it is not presented again
#endif

    static QByteArray bytesOf(std::string_view command) { return QByteArray(command.data(), int(command.size())); }
};
