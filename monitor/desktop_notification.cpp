/*
 * Turns a title, text and kind into one Notify call on the session bus. The kind sets only the
 * urgency, which travels in the hints map; a kind other than 2 or 3 goes out as low. Nothing is
 * kept between calls, so a later notification never replaces an earlier one.
 */
#include "desktop_notification.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

namespace krv::monitor {

unsigned char urgencyOfKind(int kind) {
    switch (kind) {
    case 2:
        return 1;
    case 3:
        return 2;
    default:
        return 0;
    }
}

void sendDesktopNotification(const QString &title, const QString &text, int kind, int durationMs) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    QDBusMessage notify =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                       QStringLiteral("/org/freedesktop/Notifications"),
                                       QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    // The urgency must stay an unsigned char: it then travels as a D-Bus byte, the type the
    // notification specification asks for, where an int would go out as INT32.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(urgencyOfKind(kind)));
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout
    notify << QCoreApplication::applicationName() << 0u << QString() << title << text << QStringList() << hints
           << qint32(durationMs);
    bus.asyncCall(notify);
}

}  // namespace krv::monitor
