/*
 * Computes window positions and label rectangles from sizes alone; windowPlacement picks a spot
 * and lets keptInside correct it, while statusPageLayout stretches the form's layout downwards.
 */
#include "window_layout.h"

#include <QtGlobal>

namespace krv::monitor {

QPoint keptInside(const QRect &available, const QPoint &pos, const QSize &size) {
    // QRect::right() is the last column inside, hence the + 1: an area 1920 wide from 0 and a
    // window of 400 give 1520. The outer qMax keeps the upper bound from falling below the lower
    // one.
    const int maxX = qMax(available.left(), available.right() + 1 - size.width());
    const int maxY = qMax(available.top(), available.bottom() + 1 - size.height());
    return {qBound(available.left(), pos.x(), maxX), qBound(available.top(), pos.y(), maxY)};
}

QPoint windowPlacement(const QRect &available, const QSize &size) {
    return keptInside(available,
                      QPoint(available.width() - 10 - size.width() / 2, available.height() - 40 - size.height() / 2),
                      size);
}

StatusPageLayout statusPageLayout(const StatusPageLayout &form, int titleHeight, int messageHeight) {
    StatusPageLayout layout = form;
    const int titleExtra = qMax(0, titleHeight - form.title.height());
    const int messageExtra = qMax(0, messageHeight - form.message.height());
    layout.title.setHeight(form.title.height() + titleExtra);
    layout.message.translate(0, titleExtra);
    layout.message.setHeight(form.message.height() + messageExtra);
    layout.group.translate(0, titleExtra + messageExtra);
    layout.extra = form.extra + titleExtra + messageExtra;
    return layout;
}

}  // namespace krv::monitor
