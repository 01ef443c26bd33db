/*
 * Turns image names into pixmaps, from compiled-in theme icons where there is one and drawn in
 * code otherwise. image() strips the extension, looks in its cache and on a miss calls Draw(),
 * which tries the theme table, the profile badges and then the shapes drawn by name, ending in a
 * grey square. generatedPortrait() keeps a cache of its own for letter portraits. Both enter the
 * pixmap's cache key in Names(), which is how nameOf() finds the name again from a pixmap.
 */
#include "Classes/CustomControl/IMImages.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

namespace {

// Makes "x.png" and "x" one name, so they share a cache entry and a table key. The match is
// case-sensitive.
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
    // The 1-point margin leaves room for the outline: at the default size of 12 the circle is 10
    // across.
    g.drawEllipse(QRectF(1, 1, size - 2, size - 2));
    return p;
}

QPixmap Avatar(const QColor& background, bool group) {
    QPixmap p(40, 40);
    // Filled to the corners with an opaque colour, unlike the portraits of generatedPortrait(),
    // whose rounded corners stay clear.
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

// The one table from the windows' image names to the compiled-in theme icons, with the size
// each is shown at. A state suffix ("_normal", "_hover", "_press", "_active") draws the same
// icon; the active state on a light plate, as a switch shows its chosen end.
struct TThemed {
    // Bare file name; ThemedOrNull() adds the ":/theme/" folder and ".png".
    const char* file;
    // Side of the square, in pixels, that the icon is scaled to fit, keeping its proportions.
    int size;
};
// Keys are names without a state suffix, since ThemedOrNull() cuts it off before the search; a key
// ending in "_hover" would never be found. Built once, on the first call.
const QHash<QString, TThemed>& Themed() {
    static const QHash<QString, TThemed> table = {
        {"chat_toolbar_icon_font", {"preferences-desktop-font", 20}},
        {"chat_toolbar_icon_smiley", {"face-smile", 20}},
        {"chat_toolbar_icon_shake", {"emblem-urgent", 20}},
        {"chat_toolbar_icon_pic", {"insert-image", 20}},
        {"chat_toolbar_icon_screenshot", {"applets-screenshooter", 20}},
        {"chat_toolbar_icon_file", {"mail-attachment", 20}},
        {"chat_toolbar_icon_log", {"document-open-recent", 20}},
        {"chat_toolbar_icon_pc", {"computer", 20}},
        {"chat_note_icon_shake", {"emblem-urgent", 14}},
        {"chat_note_icon_warning", {"dialog-warning", 14}},
        {"title_icon_close", {"window-close", 16}},
        {"title_btn_close", {"window-close", 18}},
        {"login_input_icon_user", {"user-info", 16}},
        {"icon_tab_buddy", {"user-info", 18}},
        {"main_tool_icon_add", {"contact-new", 20}},
        {"main_tool_icon_space", {"go-home", 20}},
        {"main_tool_icon_history", {"document-open-recent", 20}},
        {"main_tool_icon_pref", {"preferences-system", 20}},
        {"icon_tab_group", {"system-users", 18}},
        {"icon_chat_space", {"go-home", 20}},
        {"icon_chat_addppl", {"contact-new", 20}},
        {"icon_chat_list", {"system-users", 20}},
        {"icon_group_admin3", {"emblem-favorite", 14}},
        {"icon_group_admin1", {"emblem-default", 14}},
        {"login_input_icon_password", {"dialog-password", 16}},
        {"state_icon_available", {"user-available", 14}},
        {"state_icon_busy", {"user-busy", 14}},
        {"state_icon_away", {"user-away", 14}},
        {"state_icon_invisible", {"user-invisible", 14}},
        {"state_icon_offline", {"user-offline", 14}},
    };
    return table;
}

QPixmap Plate(const QPixmap& icon, const QColor& plate) {
    // The plate shows 2 pixels beyond the icon on each side, so a state with a plate is larger
    // than the plain one: a 20-pixel icon gives 24 by 24.
    QPixmap p(icon.width() + 4, icon.height() + 4);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(plate.darker(130));
    g.setBrush(plate);
    g.drawRoundedRect(QRectF(p.rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    g.drawPixmap(2, 2, icon);
    return p;
}

// The SMS end of the message switch: a hand-held phone, which the theme has only as an outline.
QPixmap Phone(int size) {
    QPixmap p(size, size);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    // Parts are placed in fractions of the size. At 20 the body is 8.8 by 17.6 from (5.6, 1.2),
    // and the screen below leaves 4.4 free at its foot for the round key.
    const QRectF body(size * 0.28, size * 0.06, size * 0.44, size * 0.88);
    g.setPen(QPen(QColor(60, 60, 60), 1));
    g.setBrush(QColor(90, 90, 90));
    g.drawRoundedRect(body, 3, 3);
    g.setBrush(QColor(170, 210, 240));
    g.setPen(Qt::NoPen);
    g.drawRect(body.adjusted(2, 3, -2, -size * 0.22));
    g.setBrush(QColor(220, 220, 220));
    g.drawEllipse(QPointF(body.center().x(), body.bottom() - size * 0.1), 1.5, 1.5);
    return p;
}

// Splits the name into icon and state, loads the icon, then puts a plate behind it for the active,
// pressed and hover states. "title_btn_close_hover" becomes "title_btn_close" with "_hover": an
// 18-pixel icon on a 22-pixel plate. Null means the theme has nothing under this name.
QPixmap ThemedOrNull(const QString& name) {
    QString base = name, state;
    for (const char* suffix : {"_normal", "_hover", "_press", "_active"})
        if (name.endsWith(suffix)) {
            state = suffix;
            // Cut from the full name, not from base. The four suffixes exclude one another, so at
            // most one matches.
            base = name.left(name.size() - state.size());
        }
    QPixmap icon;
    if (base == "chat_toolbar_icon_phone") {
        icon = Phone(20);
    } else {
        const auto it = Themed().find(base);
        if (it == Themed().end()) return {};
        icon = QPixmap(QString(":/theme/%1.png").arg(it->file));
        // A listed icon whose file does not load counts as not found, which lets Draw() go on to
        // its own shapes.
        if (icon.isNull()) return {};
        icon = icon.scaled(it->size, it->size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    if (state == "_active") return Plate(icon, QColor(205, 228, 245));
    if (state == "_press") return Plate(icon, QColor(185, 210, 230));
    if (state == "_hover") return Plate(icon, QColor(225, 238, 248));
    // Reached for "_normal" and for a name without a suffix, which therefore look the same.
    return icon;
}

// A round badge with a sign or a character on it.
QPixmap Badge(const QColor& colour, const QString& text, int size, bool round = true) {
    QPixmap p(size, size);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setRenderHint(QPainter::TextAntialiasing);
    g.setPen(QPen(colour.darker(130), 1));
    g.setBrush(colour);
    const QRectF box = QRectF(p.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    round ? g.drawEllipse(box) : g.drawRoundedRect(box, 4, 4);
    QFont f = g.font();
    // Two thirds of the badge in whole pixels: 10 for a size of 16, 13 for 20. An empty text
    // leaves a plain badge.
    f.setPixelSize(size * 2 / 3);
    f.setBold(true);
    g.setFont(f);
    g.setPen(Qt::white);
    g.drawText(p.rect(), Qt::AlignCenter, text);
    return p;
}

// The profiles' icons: gender, the animal of the birth year, the star sign and the level's
// medals; null for any other name.
QPixmap ProfileIcon(const QString& name) {
    // Reads the two characters after the prefix, so "..._05" gives 5. Text that is no number gives
    // 0, which each caller below has to deal with.
    const auto number = [&name](const QString& prefix) {
        return name.mid(prefix.size(), 2).toInt();
    };
    if (name == "profile_icon_gender_male") return Badge(QColor(70, 130, 210), QChar(0x2642), 16);
    if (name == "profile_icon_gender_female")
        return Badge(QColor(225, 100, 150), QChar(0x2640), 16);
    if (name == "profile_icon_gender_unknown") return Badge(QColor(160, 160, 160), "?", 16);
    // Each of the twelve characters is a single UTF-16 unit, so an index picks a whole one: 1
    // gives the first, 12 the last.
    static const QString animals = QString::fromUtf8("鼠牛虎兔龙蛇马羊猴鸡狗猪");
    if (name.startsWith("profile_icon_shengxiao_")) {
        const int n = number("profile_icon_shengxiao_");
        // Outside 1 to 12 the index would leave the string; such a name, 0 included, runs on to
        // the null result.
        if (n >= 1 && n <= 12) return Badge(QColor(205, 80, 60), animals[n - 1], 20, false);
    }
    if (name.startsWith("profile_icon_zodiac_")) {
        // A suffix that is not a number also reads as 0 and gets this badge.
        const int n = number("profile_icon_zodiac_");
        // The signs from Aries (01) to Pisces (12); 00 is no sign.
        if (n == 0) return Badge(QColor(160, 160, 160), QChar(0x2606), 20, false);
        // The twelve signs follow one another in Unicode: 1 gives U+2648 and 12 gives U+2653.
        if (n >= 1 && n <= 12) return Badge(QColor(110, 90, 190), QChar(0x2648 + n - 1), 20, false);
    }
    static const QHash<QString, QColor> medals = {
        {"level_icon_cup", QColor(235, 120, 30)},
        {"level_icon_gold", QColor(230, 185, 40)},
        {"level_icon_silver", QColor(175, 180, 195)},
        {"level_icon_bronze", QColor(190, 115, 60)},
    };
    // The cup alone carries a star; the other medals are plain discs told apart by colour.
    if (auto it = medals.find(name); it != medals.end())
        return Badge(*it, name == "level_icon_cup" ? QString(QChar(0x2605)) : QString(), 16);
    return {};
}

// A button face: a vertical gradient in a rounded rectangle with a darker edge.
QPixmap Face(const QSize& size, QColor top, QColor bottom, qreal radius) {
    QPixmap p(size);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, size.height());
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    // The edge is taken from the bottom colour, so it stays darker than the face whichever colours
    // are passed.
    g.setPen(QPen(bottom.darker(125), 1));
    g.setBrush(fill);
    g.drawRoundedRect(QRectF(p.rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    return p;
}

// The presence button's backgrounds: room for the 14-point icon at the left and the sign of a
// menu at the right; a light plate under the pointer; a dark see-through mask while pressed.
QPixmap StateButton(const QString& name) {
    QPixmap p(34, 22);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(p.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (name == "state_btn_hover") {
        g.setPen(QColor(150, 185, 210));
        g.setBrush(QColor(225, 238, 248));
        g.drawRoundedRect(box, 4, 4);
    } else if (name == "state_btn_active_msk") {
        g.setPen(QColor(90, 120, 150, 160));
        g.setBrush(QColor(40, 80, 120, 70));
        g.drawRoundedRect(box, 4, 4);
    }
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(95, 95, 95));
    // Spans x 23.5 to 30.5 of the 34, which keeps the left part free for the presence icon.
    const QPointF tri[3] = {{23.5, 9}, {30.5, 9}, {27, 13}};
    g.drawPolygon(tri, 3);
    return p;
}

// The header band of a buddy group: a light gradient with a fine line at its foot.
QPixmap GroupBand() {
    // Needs no clearing first, since the gradient covers every pixel. Nothing varies from left to
    // right, so the narrow strip can be stretched sideways without a visible change.
    QPixmap p(8, 23);
    QPainter g(&p);
    QLinearGradient fill(0, 0, 0, 23);
    fill.setColorAt(0, QColor(242, 246, 250));
    fill.setColorAt(1, QColor(222, 231, 240));
    g.fillRect(p.rect(), fill);
    g.setPen(QColor(255, 255, 255));
    g.drawLine(0, 0, 8, 0);
    g.setPen(QColor(200, 212, 224));
    g.drawLine(0, 22, 8, 22);
    return p;
}

// The presence menu's separator: a fine line with room above and below.
QPixmap MenuRule() {
    QPixmap p(8, 7);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setPen(QColor(222, 226, 230));
    // Row 3 of 7, leaving three clear rows on either side.
    g.drawLine(0, 3, 8, 3);
    return p;
}

// The order of the tests decides: a theme icon wins over a shape drawn for the same name. Some
// tests match a whole name and others a prefix, so a new name that starts with "state_btn_",
// "buddy_state_" or "login_input_dropdown" must be tested before that prefix. The result is never
// null.
QPixmap Draw(const QString& name) {
    if (QPixmap themed = ThemedOrNull(name); !themed.isNull()) return themed;
    if (QPixmap icon = ProfileIcon(name); !icon.isNull()) return icon;
    // The first five names are in the theme table too and come here when their icon does not load.
    // The last two are not in it and are drawn as dots regularly.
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
    if (name.startsWith("state_btn_")) return StateButton(name);
    if (name == "state_popup_hr") return MenuRule();
    if (name == "buddy_group_bg") return GroupBand();
    // The login button: blue to sign in, grey to cancel, darker while pressed.
    if (name == "login_btn_login_normal")
        return Face({240, 34}, QColor(88, 172, 230), QColor(36, 126, 196), 4);
    if (name == "login_btn_login_active")
        return Face({240, 34}, QColor(70, 148, 202), QColor(28, 106, 168), 4);
    if (name == "login_btn_cancel_normal")
        return Face({240, 34}, QColor(214, 219, 224), QColor(176, 184, 192), 4);
    if (name == "login_btn_cancel_active")
        return Face({240, 34}, QColor(186, 192, 198), QColor(150, 158, 166), 4);
    // The profile windows' buttons, in the warm colours of their texts.
    if (name == "profile_btn_normal")
        return Face({80, 28}, QColor(184, 166, 132), QColor(150, 132, 100), 5);
    if (name == "profile_btn_hover")
        return Face({80, 28}, QColor(198, 181, 148), QColor(164, 146, 113), 5);
    if (name == "profile_btn_active")
        return Face({80, 28}, QColor(128, 112, 84), QColor(104, 90, 66), 5);
    if (name == "avatar_default") return Avatar(QColor(84, 173, 219), false);
    if (name == "avatar_default_group") return Avatar(QColor(110, 160, 90), true);
    if (name.startsWith("buddy_state_")) {
        // Presence icons of buddy rows: a device mark coloured by the presence.
        QColor c(60, 180, 75);
        // Later tests override earlier ones, so their order is a ranking: a name with both "busy"
        // and "sms" gets the SMS colour, and "_selected" turns any of them white. A name with none
        // of these words stays green.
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
        // This shape test is separate from the colours: mobile and SMS give an upright bar, the
        // rest a disc.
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
        // Tests the bare word at the end, so any other ending, or none, gives the grey arrow.
        g.setBrush(name.endsWith("active") ? QColor(17, 121, 174) : QColor(120, 120, 120));
        g.setPen(Qt::NoPen);
        const QPointF tri[3] = {{3, 5}, {13, 5}, {8, 11}};
        g.drawPolygon(tri, 3);
        return p;
    }
    // An unknown or misspelt name ends here as a small grey square, visible in the window and
    // without any message.
    QPixmap p(12, 12);
    p.fill(QColor(200, 200, 200));
    return p;
}

// Links a pixmap's cache key to the name it was made for; image() and generatedPortrait() fill it
// and nameOf() reads it. Being a local static, it exists before its first use from either.
QHash<qint64, QString>& Names() {
    static QHash<qint64, QString> names;
    return names;
}

}  // namespace

namespace IMImages {

// Draws a name on its first request and hands out the cached pixmap afterwards. Copies of a
// QPixmap share its data and cache key, so nameOf() recognises what is returned here. Entries are
// not removed, and unknown names are cached as well, with their grey square.
QPixmap image(const QString& requested) {
    static QHash<QString, QPixmap> cache;
    const QString name = Base(requested);
    auto it = cache.find(name);
    if (it == cache.end()) {
        it = cache.insert(name, Draw(name));
        // The name is stored without ".png", so nameOf() answers with the short form even when the
        // longer one was asked for.
        Names().insert(it->cacheKey(), name);
    }
    return *it;
}

// Draws the first letter of the name on a colour chosen by the seed. Name and seed work
// separately: a new name with the same seed changes the letter and keeps the colour.
QPixmap generatedPortrait(const QString& seed, const QString& name) {
    static QHash<QString, QPixmap> cache;
    const QString trimmed = name.trimmed();
    // A name of nothing but spaces also ends here; it must, since front() below needs a non-empty
    // string.
    if (trimmed.isEmpty()) return image("avatar_default");
    // A character outside the basic plane, such as an emoji, takes two UTF-16 units; taking one
    // would leave half a character.
    const QString letter = trimmed.left(trimmed.front().isHighSurrogate() ? 2 : 1);
    // The zero character marks where the seed ends and the letter starts. The letter is kept as
    // typed, so "anna" and "Anna" get separate entries that look alike.
    const QString key = seed + QChar(0) + letter;
    if (auto it = cache.find(key); it != cache.end()) return *it;
    static const QColor kColours[] = {
        {84, 173, 219}, {231, 111, 81}, {42, 157, 143}, {233, 160, 40}, {142, 110, 200},
        {220, 90, 140}, {90, 140, 80},  {70, 110, 190}, {200, 120, 60}, {110, 150, 160}};
    // The remainder is 0 to 9 for the ten colours, and the divisor follows the array when colours
    // are added. Different seeds may share a colour.
    const QColor base = kColours[qHash(seed) % (sizeof kColours / sizeof kColours[0])];
    QPixmap p(40, 40);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, 40);
    fill.setColorAt(0, base.lighter(115));
    fill.setColorAt(1, base.darker(110));
    g.setPen(Qt::NoPen);
    g.setBrush(fill);
    g.drawRoundedRect(QRectF(0, 0, 40, 40), 5, 5);
    QFont f = g.font();
    f.setPixelSize(22);
    f.setBold(true);
    g.setFont(f);
    g.setPen(Qt::white);
    g.drawText(QRect(0, 0, 40, 40), Qt::AlignCenter, letter.toUpper());
    // Qt makes a deep copy of a pixmap that is still being painted on. Ending the painter first
    // lets the cached and the returned pixmap share one cache key, the one recorded below.
    g.end();
    cache.insert(key, p);
    // Generated portraits are all recorded under this one name, so nameOf() tells that a portrait
    // was generated but not for whom.
    Names().insert(p.cacheKey(), "portrait_generated");
    return p;
}

// Gives an empty string for a pixmap not made here, and for a scaled or painted-over copy, which
// has a cache key of its own.
QString nameOf(const QPixmap& pixmap) { return Names().value(pixmap.cacheKey()); }

}  // namespace IMImages
