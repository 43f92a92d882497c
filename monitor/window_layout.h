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

// pos moved the least distance that keeps a window of this size inside the
// available area (its top-left corner, when it is larger than the area).
QPoint keptInside(const QRect &available, const QPoint &pos, const QSize &size);

// The first page's status texts: the title above the message, the job
// settings group below both. The labels wrap their texts; a text taller than
// its label makes the label taller and moves what lies below it down by as
// much, so the window grows in height only, by `extra`.
struct StatusPageLayout {
    QRect title;
    QRect message;
    QRect group;
    int extra = 0;
};

// The layout for texts that need these heights at their labels' widths,
// starting from the form's own layout (never smaller than it).
StatusPageLayout statusPageLayout(const StatusPageLayout &form, int titleHeight, int messageHeight);

}  // namespace krv::monitor
