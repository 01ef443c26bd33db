// A portrait no default avatar looks like: left half black, right half white, which survives
// the grey that offline buddies are drawn in. For the tests of windows that follow portraits.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QIcon>
#include <QImage>

namespace shelltest {

inline QByteArray HalvesPng(int size = 96) {
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size / 2; ++x) image.setPixel(x, y, qRgb(0, 0, 0));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

inline bool ShowsHalves(const QImage& shown) {
    if (shown.isNull()) return false;
    const QImage i = shown.convertToFormat(QImage::Format_ARGB32);
    const int y = i.height() / 2;
    return qGray(i.pixel(i.width() / 4, y)) < 40 && qGray(i.pixel(3 * i.width() / 4, y)) > 215;
}

inline bool ShowsHalves(const QIcon& icon) {
    return ShowsHalves(icon.pixmap(QSize(48, 48)).toImage());
}

}  // namespace shelltest
