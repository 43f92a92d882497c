// The printer's status codes and how the monitor presents them.
//
// Pure lookups: a status code (with the current job's page-size text for the
// paper-out messages) gives a kind, a short title and a longer message; a kind
// gives the picture, title colour, balloon, window action and auto-hide delay.
// The window class applies them (krv610mx_status.cpp).
#pragma once

#include <QColor>
#include <QString>

#include <optional>

namespace krv::monitor {

enum class Build { Usb, Network };

#ifdef KRV_NET_BUILD
inline constexpr Build kThisBuild = Build::Network;
#else
inline constexpr Build kThisBuild = Build::Usb;
#endif

// Presentation kinds.
enum Kind : int {
    kNormal = 1,
    kWarning = 2,
    kError = 3,
    kNormalHidden = 4,  // USB build only: normal state, window kept hidden
};

struct StatusEntry {
    int kind;
    QString title;
    QString message;
    // The USB filter's own failure codes (44444, 99999) are presented only
    // while the window is hidden.
    bool onlyWhileHidden;
};

// The catalogue entry of a code, or nothing for a code outside it.
std::optional<StatusEntry> lookupStatus(int code, const QString &paperSizeText, Build build);

// The code read from one status line: the decimal number between the first
// and the second "=" (white space around it allowed), 0 when it is not one.
int statusCodeOfLine(const QByteArray &line);

enum class WindowAction { Unchanged, Show, Hide };

struct KindLook {
    QString picture;     // resource path without extension
    QColor titleColour;  // colour of the short title
    bool balloon;        // a tray balloon of the same kind is shown
    WindowAction window;
    int closeDelayMs;       // closeTimer interval, timer restarted
    bool clearsHidden;      // windowHidden set back to 0
};

// The look of a presentation kind; nothing for a kind the build does not know
// (that only clears the picture and sets the texts).
std::optional<KindLook> lookOfKind(int kind, Build build);

// Tray balloons: display time of a balloon kind.
int balloonDurationMs(int balloonType);

}  // namespace krv::monitor
