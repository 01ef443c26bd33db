#include "Classes/CustomControl/IMDrawing.h"

#include <QApplication>

namespace IMDrawing {

QFont systemFont(int points, bool bold) {
    QFont f = QApplication::font();
    f.setPixelSize(points);
    f.setBold(bold);
    return f;
}

QPainterPath roundedRect(const QRectF& rect, qreal radius) {
    QPainterPath path;
    if (radius > 0)
        path.addRoundedRect(rect, radius, radius);
    else
        path.addRect(rect);
    return path;
}

QRect centredImageRect(const QRect& bounds, const QSize& image) {
    const int w = std::min(image.width(), bounds.width());
    const int h = std::min(image.height(), bounds.height());
    return QRect(bounds.x() + std::max(0, (bounds.width() - image.width()) / 2),
                 bounds.y() + std::max(0, (bounds.height() - image.height()) / 2), w, h);
}

}  // namespace IMDrawing
