#include "Classes/Utility/IMPlainText.h"

#include <QLabel>

QLabel* IMPlainText::plain(QLabel* label) {
    if (label) label->setTextFormat(Qt::PlainText);
    return label;
}

QString IMPlainText::toolTip(const QString& text) {
    if (text.isEmpty()) return text;
    // A tip is rich text or plain by a guess at its content; escaped text inside a paragraph
    // of our own is always rich, so the guess can no longer be steered by the text.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

QString IMPlainText::menuText(const QString& text) {
    QString out = text;
    return out.replace(QLatin1Char('&'), QStringLiteral("&&"));
}
