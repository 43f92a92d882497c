// Keeps a window's frame on screen under a window manager. The window is
// placed before it is shown, when nobody knows how large the frame (title bar
// and borders) will be; once the window manager has framed it, the whole
// frame is brought inside the screen's available area. Without a window
// manager there is no frame and nothing moves.
#pragma once

#include <QMargins>
#include <QObject>

class QWidget;

namespace krv::monitor {

class FrameKeeper : public QObject {
public:
    // Watches window (and goes with it).
    explicit FrameKeeper(QWidget *window);

    // The frame's margins around the window's client area as last seen;
    // zero while the window is not framed.
    static QMargins frameOf(const QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A frame larger or smaller than the one the window was kept inside with:
    // moved the least distance that puts all of it inside the available area.
    void keepInside();

    QWidget *window;
    QMargins keptWith;
};

}  // namespace krv::monitor
