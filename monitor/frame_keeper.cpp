/*
 * Filters the window's move, resize and show events, measures the frame on each, and moves the
 * window only when the margins differ from those last handled. A user may therefore drag it partly
 * off screen without it jumping back.
 */
#include "frame_keeper.h"

#include "window_layout.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace krv::monitor {

FrameKeeper::FrameKeeper(QWidget *window) : QObject(window), window(window) { window->installEventFilter(this); }

QMargins FrameKeeper::frameOf(const QWidget *window) {
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    // QRect's right() and bottom() lie one pixel inside the true edge, but on both rectangles, so
    // the differences are exact: frame left 100, client left 104 gives 4.
    return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
            frame.bottom() - client.bottom()};
}

bool FrameKeeper::eventFilter(QObject *watched, QEvent *event) {
    // The window manager's framing reaches the window as a move (the client
    // area shifts inside the frame) or a resize.
    const QEvent::Type type = event->type();
    if (watched == window && (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show)) {
        keepInside();
    }
    return false;
}

void FrameKeeper::keepInside() {
    if (!window->isVisible()) {
        return;
    }
    const QMargins frame = frameOf(window);
    if (frame == keptWith) {
        return;
    }
    // Stored before the move below, whose own Move event comes back here and must find the margins
    // unchanged.
    keptWith = frame;
    const QRect outer = window->frameGeometry();
    const QPoint inside = keptInside(QGuiApplication::primaryScreen()->availableGeometry(), outer.topLeft(), outer.size());
    if (inside != outer.topLeft()) {
        window->move(inside);
    }
}

}  // namespace krv::monitor
