// Renders the emoticon pictures at build time from the emoji font Debian packages
// (fonts-noto-color-emoji, SIL Open Font License 1.1): one small PNG per line of glyphs.txt
// ("<base name> <code points in hex>"), written as "<base name>.png" into the output folder.
// A glyph the font lacks is drawn as a plain face, so the build never depends on a font's
// coverage. Usage: make_emoticons <glyphs.txt> <output folder> <size in pixels>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextStream>
#include <cstdio>

namespace {

QImage render(const QString& text, const QList<char32_t>& points, int size) {
    // Drawn large and scaled down: colour emoji fonts hold one large bitmap size.
    const int big = 128;
    QImage canvas(big + 16, big + 16, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QFont font(QStringLiteral("Noto Color Emoji"));
    font.setPixelSize(big);
    const QFontMetrics metrics(font);
    bool covered = !points.isEmpty();
    for (const char32_t p : points) covered = covered && metrics.inFontUcs4(p);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    if (covered) {
        painter.setFont(font);
        painter.drawText(canvas.rect(), Qt::AlignCenter, text);
    } else {
        painter.setPen(QPen(QColor(120, 80, 0), 6));
        painter.setBrush(QColor(255, 204, 51));
        painter.drawEllipse(canvas.rect().adjusted(12, 12, -12, -12));
    }
    painter.end();
    // Trim the transparent border, keep the picture square and centred.
    QRect used;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            if (qAlpha(canvas.pixel(x, y)) > 8) used |= QRect(x, y, 1, 1);
    if (used.isEmpty()) used = canvas.rect();
    const int side = std::max(used.width(), used.height());
    QImage square(side, side, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    QPainter(&square).drawImage((side - used.width()) / 2, (side - used.height()) / 2, canvas,
                                used.x(), used.y(), used.width(), used.height());
    return square.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_emoticons <glyphs.txt> <output folder> <size>\n");
        return 2;
    }
    QFile list(QString::fromLocal8Bit(argv[1]));
    if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const QString out = QString::fromLocal8Bit(argv[2]);
    const int size = QString::fromLocal8Bit(argv[3]).toInt();
    QDir().mkpath(out);
    QTextStream in(&list);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        const QStringList parts = line.split(' ', Qt::SkipEmptyParts);
        QList<char32_t> points;
        QString text;
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const char32_t p = parts[i].toUInt(nullptr, 16);
            points.append(p);
            text += QString::fromUcs4(&p, 1);
        }
        // A lone heart or sun needs the emoji presentation selector to be drawn in colour.
        if (points.size() == 1 && points[0] < 0x10000) text += QChar(0xFE0F);
        if (!render(text, points, size).save(out + "/" + parts[0] + ".png", "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(parts[0]));
            return 1;
        }
    }
    return 0;
}
