#include "window_layout.h"

#include <QtGlobal>

namespace krv::monitor {

QPoint windowPlacement(const QRect &available, const QSize &size) {
    const int x = available.width() - 10 - size.width() / 2;
    const int y = available.height() - 40 - size.height() / 2;
    const int maxX = qMax(available.left(), available.right() + 1 - size.width());
    const int maxY = qMax(available.top(), available.bottom() + 1 - size.height());
    return {qBound(available.left(), x, maxX), qBound(available.top(), y, maxY)};
}

}  // namespace krv::monitor
