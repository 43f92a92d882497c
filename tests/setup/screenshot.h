// Screenshots of the setup tool's windows on a real X server (run-xvfb),
// saved as PNG files in $KRV_SCREENSHOT_DIR for a person to look at.
#pragma once

#include <QColor>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QtTest>

// The folder the screenshots go to, created if missing; empty when it cannot be.
inline QString screenshotFolder()
{
    const QString folder = qEnvironmentVariable("KRV_SCREENSHOT_DIR", QDir::currentPath() + "/screenshots");
    return QDir().mkpath(folder) ? folder : QString();
}

// Shows window near the top-left corner (no window manager keeps it on
// screen) and saves what the X server shows of it as NAME.png.
inline QImage shoot(QWidget &window, const QString &name)
{
    window.move(10, 10);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return QImage();
    // Exposed is not yet painted: wait until two grabs in a row agree.
    QImage last;
    for (int tries = 0; tries < 50; ++tries) {
        QTest::qWait(20);
        const QImage now = window.screen()->grabWindow(window.winId()).toImage();
        if (!now.isNull() && now == last)
            break;
        last = now;
    }
    last.save(QDir(screenshotFolder()).filePath(name + ".png"));
    return last;
}

// Pixels of the status label's red text.
inline int redPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 180 && c.green() < 90 && c.blue() < 90)
                ++count;
        }
    }
    return count;
}
