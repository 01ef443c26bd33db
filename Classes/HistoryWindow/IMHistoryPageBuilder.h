// The history window's page: one answer of the history store turned into the HTML the page
// view shows, with the day texts of its date headers and the paths its open links name.
//
// Contract: no state, no Qt widgets; callable on any thread. The records are read during the
// call only. Every text taken from a record (names, message lines, paths) is escaped as HTML
// text, so a stored text can never add markup, a link or a resource to the page. The only
// links are the window's own: "talvex-history:open/N" and "talvex-history:folder/N", where N
// indexes the page's paths, so no path ever travels inside a link. Emoticon shortcuts show as
// the application's own emoticon pictures ("qrc:" images), read from the emoticon manager,
// which never changes once made.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

#include "qhlib/History.h"

namespace historypage {

inline constexpr const char* kLinkScheme = "talvex-history";

// What one message may cost the page. The view lays a paragraph out in time that grows with
// the square of its length and spends a resource lookup and a layout object on each picture,
// so one stored message of a megabyte (or of 100,000 shortcuts) would hold the window for a
// minute. A chat or SMS text shows its first kShownCharacters characters in at most
// kShownLines lines, with at most kShownPictures emoticon pictures (later shortcuts stay text), in
// paragraphs of at most kBlockCharacters characters, ended at a blank when one is near; a
// notice (kCutNotice) stands for the rest. The stored message itself is untouched.
inline constexpr qsizetype kShownCharacters = 20000;
inline constexpr int kShownLines = 500;
inline constexpr int kShownPictures = 200;
inline constexpr qsizetype kBlockCharacters = 400;
inline constexpr const char* kCutNotice = "……（此消息过长，其余部分未在此显示）";

struct THistoryPage {
    QString html;
    QStringList dates;  // the day texts of the date headers, in page order, no duplicates
    QStringList paths;  // the paths of the page's open links, indexed by the links' N
};

// A link of the page: whether it opens the file (or its folder) and which path it names.
struct TPageLink {
    bool folder = false;
    int index = -1;
};

// The page of an answer (records oldest first); with no records, the head and an empty body.
THistoryPage BuildHistoryPage(const _QhContactHistoryMessage* records, uint32_t count);
// The page shown when nothing is selected or a buddy list is: the head without its style.
QString EmptyHistoryPage();
// The anchor name of a date header (day text "YYYY-MM-DD").
QString DateAnchor(const QString& day);
// The page's own link, or nothing for any other address.
std::optional<TPageLink> ParsePageLink(const QUrl& url);
// The header to scroll to for a date search of `day` over the page's headers: the header equal
// to it or the next later one; -1 (top) when it lies before the first header or there is none;
// dates.size() (end) when it lies after the last.
int NearestDateHeader(const QStringList& dates, const QString& day);

// HTML text of a stored text: ampersand, less-than, greater-than, double quote and apostrophe
// become character references.
QString EscapeHtml(const QString& text);

}  // namespace historypage
