// Text from outside (peers, the service, stored files) as the widgets must show it: verbatim,
// never as markup. Qt reads markup into many places on its own: a QLabel in its default
// Qt::AutoText shows anything that looks like HTML as rich text (an <img src> then opens the
// file it names, a FIFO hangs the program, /dev/zero fills memory), and a tool tip is rich text
// whenever Qt::mightBeRichText says so. Menus take '&' as a shortcut mark.
//
// Contract: stateless; main thread (the widgets' thread). Nothing here reads a file or a
// resource.
#pragma once

#include <QString>

class QLabel;

class IMPlainText {
public:
    // The label, set to show its text as plain text from now on; returns it for chaining.
    static QLabel* plain(QLabel* label);
    // The tool tip that shows `text` verbatim, blanks and line breaks kept; empty for an empty
    // text (no tip).
    static QString toolTip(const QString& text);
    // A menu item's or tab's text that shows `text` verbatim ('&' doubled).
    static QString menuText(const QString& text);
};
