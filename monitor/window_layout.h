// Where the monitor window goes and how tall it must be to show its texts
// whole. Pure geometry, so the rules can be checked without a screen.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace krv::monitor {

// Near the bottom-right corner of the screen's available area: x = W - 10 -
// w/2, y = H - 40 - h/2 (W, H the area's width and height, halves rounded
// toward zero), then moved back inside the area wherever that would put part
// of the window past one of its edges. A window larger than the area keeps
// its top-left corner in it.
QPoint windowPlacement(const QRect &available, const QSize &size);

}  // namespace krv::monitor
