// Balloons where the desktop has no system tray (GNOME without extensions,
// for one): the same title, text and display time go out as a desktop
// notification over the session bus, with an urgency by kind.
#pragma once

#include <QString>

namespace krv::monitor {

// The notification urgency of a presentation kind: 0 low (normal states),
// 1 normal (warnings), 2 critical (errors).
unsigned char urgencyOfKind(int kind);

// Sends org.freedesktop.Notifications.Notify on the session bus without
// waiting for the answer. Nothing happens without a session bus; a bus
// without a notification service answers with an error nobody waits for.
void sendDesktopNotification(const QString &title, const QString &text, int kind, int durationMs);

}  // namespace krv::monitor
