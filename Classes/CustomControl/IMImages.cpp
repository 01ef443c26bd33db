#include "Classes/CustomControl/IMImages.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

namespace {

QString Base(QString name) {
    if (name.endsWith(".png")) name.chop(4);
    return name;
}

QPixmap Dot(const QColor& colour, int size = 12) {
    QPixmap p(size, size);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(colour.darker(140), 1));
    g.setBrush(colour);
    g.drawEllipse(QRectF(1, 1, size - 2, size - 2));
    return p;
}

QPixmap Avatar(const QColor& background, bool group) {
    QPixmap p(40, 40);
    p.fill(background);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(255, 255, 255));
    if (group) {
        g.drawEllipse(QRectF(6, 9, 12, 12));
        g.drawEllipse(QRectF(22, 9, 12, 12));
        g.drawRoundedRect(QRectF(3, 23, 34, 14), 6, 6);
    } else {
        g.drawEllipse(QRectF(13, 6, 14, 14));
        g.drawRoundedRect(QRectF(7, 23, 26, 15), 7, 7);
    }
    return p;
}

QPixmap Draw(const QString& name) {
    static const QHash<QString, QColor> dots = {
        {"state_icon_available", QColor(60, 180, 75)},
        {"state_icon_busy", QColor(220, 50, 47)},
        {"state_icon_away", QColor(240, 170, 30)},
        {"state_icon_invisible", QColor(170, 170, 170)},
        {"state_icon_offline", QColor(120, 120, 120)},
        {"state_icon_logoff", QColor(90, 90, 160)},
        {"state_icon_switch", QColor(90, 140, 200)},
    };
    if (auto it = dots.find(name); it != dots.end()) return Dot(*it);
    if (name == "avatar_default") return Avatar(QColor(84, 173, 219), false);
    if (name == "avatar_default_group") return Avatar(QColor(110, 160, 90), true);
    if (name.startsWith("buddy_state_")) {
        // Presence icons of buddy rows: a device mark coloured by the presence.
        QColor c(60, 180, 75);
        if (name.contains("busy")) c = QColor(220, 50, 47);
        if (name.contains("away")) c = QColor(240, 170, 30);
        if (name.contains("offline") || name.contains("invisible")) c = QColor(150, 150, 150);
        if (name.contains("sms")) c = QColor(90, 140, 200);  // reachable by SMS only
        if (name.endsWith("_selected")) c = Qt::white;
        QPixmap p(14, 14);
        p.fill(Qt::transparent);
        QPainter g(&p);
        g.setRenderHint(QPainter::Antialiasing);
        g.setBrush(c);
        g.setPen(Qt::NoPen);
        if (name.contains("mobile") || name.contains("sms"))
            g.drawRoundedRect(QRectF(4, 1, 6, 12), 1.5, 1.5);
        else
            g.drawEllipse(QRectF(2, 2, 10, 10));
        return p;
    }
    if (name.startsWith("login_input_dropdown")) {
        QPixmap p(16, 16);
        p.fill(Qt::transparent);
        QPainter g(&p);
        g.setRenderHint(QPainter::Antialiasing);
        g.setBrush(name.endsWith("active") ? QColor(17, 121, 174) : QColor(120, 120, 120));
        g.setPen(Qt::NoPen);
        const QPointF tri[3] = {{3, 5}, {13, 5}, {8, 11}};
        g.drawPolygon(tri, 3);
        return p;
    }
    QPixmap p(12, 12);
    p.fill(QColor(200, 200, 200));
    return p;
}

QHash<qint64, QString>& Names() {
    static QHash<qint64, QString> names;
    return names;
}

}  // namespace

namespace IMImages {

QPixmap image(const QString& requested) {
    static QHash<QString, QPixmap> cache;
    const QString name = Base(requested);
    auto it = cache.find(name);
    if (it == cache.end()) {
        it = cache.insert(name, Draw(name));
        Names().insert(it->cacheKey(), name);
    }
    return *it;
}

QString nameOf(const QPixmap& pixmap) { return Names().value(pixmap.cacheKey()); }

}  // namespace IMImages
