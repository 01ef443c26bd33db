/*
 * Turns an array of history records into one self-contained HTML page, plus the list of days it
 * shows and the list of file paths its links refer to. BuildHistoryPage walks the records once,
 * starts a dated section when the day changes and renders each record by its kind. Chat text goes
 * through Lines, LineText and AppendText, which share one budget per message so that a huge
 * message cannot swell the page. Transfer links carry only an index into the page's paths, and
 * ParsePageLink later recovers that index from a clicked address. Names, paths and message text
 * are escaped before they are joined into markup, so the helpers that take ready markup must not
 * escape again.
 */
#include "Classes/HistoryWindow/IMHistoryPageBuilder.h"

#include <QFile>
#include <algorithm>

#include "Classes/ChatViews/ImFaceManager.h"
#include "Classes/Utility/ApplicationUtility.h"

namespace historypage {

namespace {

// The literals here contain Chinese text, so they are decoded explicitly as UTF-8.
QString U(const char* s) { return QString::fromUtf8(s); }

const char kDocType[] =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" "
    "\"http://www.w3.org/TR/html4/strict.dtd\">";
const char kHeadStart[] =
    "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">"
    "<meta http-equiv=\"Content-Style-Type\" content=\"text/css\">"
    "<title></title>"
    "<meta name=\"Generator\" content=\"Cocoa HTML Writer\">"
    "<meta name=\"CocoaVersion\" content=\"1038.36\">";
const char kStyle[] =
    "<style type=\"text/css\">"
    ".content { width:100%;} .div_td_left { float:left;color:#FF0000;text-align:left;} "
    ".div_td_right { float:right;color:#FF0000;text-align:right;}"
    "date.DATEVALUE {margin: 0.0px 0.0px 0.0px 0.0px; font: 12.0px 'Helvetica'; color: #999999}   "
    "p.SENDER {margin: 0.0px 0.0px 0.0px 0.0px; font: 14.0px 'Helvetica';color: #1779ae}    "
    "p.p4 {margin: 0.0px 0.0px 0.0px 0.0px; font: 11.0px 'Helvetica';color: #999999}    "
    "p.MSGCONTENT {margin: 0.0px 0.0px 0.0px 0.0px; font: 14.0px 'Helvetica';color: #000000}"
    "</style>";
// Closes the head that kHeadStart opens; anything for the head, such as kStyle, has to be placed
// between the two.
const char kHeadEnd[] = "</head><body style=\"margin-top: 10px;\">";
const char kTail[] = "</body></html>";

QString Text(const wchar_t* w) { return ApplicationUtility::convertwcharString(w); }

// Expects finished markup and inserts it as it is, so plain text must have passed through
// EscapeHtml first.
QString ContentBlock(const QString& inner) {
    return U("<div style=\"margin-bottom: 7px;\"><p class=\"MSGCONTENT\">") + inner +
           U("</p></div>");
}

constexpr qsizetype kBlankSearch = 60;  // how far back a paragraph's end looks for a blank

// Ends and reopens the paragraph that ContentBlock started. The class must stay the same as there,
// or the later parts of a long line would lose their style.
const char kBlockBreak[] = "</p><p class=\"MSGCONTENT\">";

// The budget of one message's content, spent line by line.
struct TBudget {
    // Counted in UTF-16 units of the source text, not of the markup, and reduced by Lines once per
    // line.
    qsizetype characters = kShownCharacters;
    int lines = kShownLines;
    int pictures = kShownPictures;
    // Unlike the other fields this one is per paragraph: LineText and each block break set it back
    // to zero.
    qsizetype inBlock = 0;  // characters in the current paragraph
};

// Escaped text, closing the paragraph about every kBlockCharacters characters (at a blank when
// one is near, never inside a surrogate pair).
void AppendText(QString& out, QStringView text, TBudget& budget) {
    while (!text.isEmpty()) {
        const qsizetype room = kBlockCharacters - budget.inBlock;
        // The paragraph is already full, for instance after a text piece that fitted exactly or a
        // long shortcut, so a new one is opened before anything is written.
        if (room <= 0) {
            out += U(kBlockBreak);
            budget.inBlock = 0;
            continue;
        }
        if (text.size() <= room) {
            out += EscapeHtml(text.toString());
            budget.inBlock += text.size();
            return;
        }
        qsizetype cut = room;
        // Looks at the last 60 positions before the limit and cuts just after the blank, which
        // stays in the old paragraph. With room 100 and the nearest blank at index 79, cut becomes
        // 80. Without a blank the text is cut at the limit.
        for (qsizetype i = room; i > 0 && i > room - kBlankSearch; --i)
            if (text[i - 1] == QLatin1Char(' ')) {
                cut = i;
                break;
            }
        if (cut > 0 && text[cut - 1].isHighSurrogate()) --cut;
        // With room for one unit and a surrogate pair next, the step back leaves cut at 0. Taking
        // two units keeps the pair whole and guarantees progress; otherwise the loop would never
        // end.
        if (cut <= 0) cut = std::min<qsizetype>(text.size(), 2);
        out += EscapeHtml(text.left(cut).toString());
        out += U(kBlockBreak);
        budget.inBlock = 0;
        text = text.mid(cut);
    }
}

// The page text of one line: system and custom emoticon shortcuts become their compiled-in
// pictures; a shortcut whose picture is missing, or past the message's pictures, stays its text.
QString LineText(const QString& line, TBudget& budget) {
    QString out;
    // Each line gets its own paragraph from ContentBlock, so the count starts afresh, while the
    // picture allowance carries on from the message's earlier lines.
    budget.inBlock = 0;
    for (const auto& piece : ImFaceManager::sharedInstance().ParseString(
             ApplicationUtility::toWide(line), kParseText | kParseSystem | kParseCustom)) {
        if (!piece->emoticon) {
            AppendText(out, ApplicationUtility::fromWide(piece->text), budget);
            continue;
        }
        const ImCustomEmotion& e = *piece->emoticon;
        const QString shortcut = ApplicationUtility::fromWide(e.faceShortcut);
        const QString file =
            QStringLiteral(":/emoticons/") +
            ApplicationUtility::fromWide(e.emoticonType == 0 ? e.faceName : e.faceID) +
            QStringLiteral(".gif");
        if (budget.pictures > 0 && QFile::exists(file)) {
            --budget.pictures;
            // A picture does not pass through AppendText, so the check for a full paragraph is
            // repeated here; without it a long run of emoticons would form one endless paragraph.
            if (budget.inBlock >= kBlockCharacters) {
                out += U(kBlockBreak);
                budget.inBlock = 0;
            }
            // The file starts with ":/", the form QFile needs for a resource; with "qrc" in front
            // it becomes the matching URL, such as qrc:/emoticons/x.gif.
            out += U("<img src = \"qrc") + EscapeHtml(file) + U("\">");
            // A picture counts as much as the shortcut it replaces.
            budget.inBlock += shortcut.size();
        } else {
            AppendText(out, shortcut, budget);
        }
    }
    return out;
}

// A chat or SMS text, one inner block per line; the piece after the last break only when it
// is not empty. Past the message's budget the rest is left out, and a notice says so.
QString Lines(const QString& text) {
    QString out;
    TBudget budget;
    bool cut = false;
    // Emits one line and charges it to the budget. Setting cut ends the scan below and brings the
    // notice.
    auto line = [&](qsizetype from, qsizetype length) {
        if (budget.lines == 0) {
            cut = true;
            return;
        }
        // With 5 characters left, a line of 8 shows its first 5 and ends the message. With none
        // left nothing is emitted, but an empty line still gets its block, because 0 is not
        // greater than 0.
        if (length > budget.characters) {
            length = budget.characters;
            cut = true;
            if (length == 0) return;
        }
        out += ContentBlock(LineText(text.mid(from, length), budget));
        budget.characters -= length;
        --budget.lines;
    };
    qsizetype start = 0;
    // Both the line feed and the Unicode line separator end a line. "a", break, break, "b" gives
    // three blocks, the middle one empty. A text that uses up exactly the permitted lines and ends
    // with a break gets no notice, because line is not called again.
    for (qsizetype i = 0; i < text.size() && !cut; ++i) {
        const QChar c = text.at(i);
        if (c != QChar(0x000A) && c != QChar(0x2028)) continue;
        line(start, i - start);
        start = i + 1;
    }
    if (!cut && start < text.size()) line(start, text.size() - start);
    if (cut) out += ContentBlock(U(kCutNotice));
    return out;
}

// The index is the position of the transfer's path in the page's paths. The "folder/" and "open/"
// forms must match what ParsePageLink accepts.
QString OpenLinks(int index) {
    const QString n = QString::number(index);
    return U("<div class=\"content\" style=\"height:18px;\"><div class=\"div_td_left\">"
             "<p class=\"SENDER\"> <a href=\"") +
           kLinkScheme + U(":folder/") + n + U("\">打开所在文件夹</a>") +
           U("<span class=\"Apple-converted-space\">&nbsp; </span><a href=\"") + kLinkScheme +
           U(":open/") + n + U("\">打开</a></p></div></div>");
}

// The notice of a file (folder false) or folder transfer; `link` is the open links' markup.
QString TransferNotice(int status, bool folder, const QString& s, const QString& n,
                       const QString& p, const QString& link) {
    // s, n and p arrive escaped. Status 1 is sent, 2 sending failed, 3 received, 4 receiving
    // failed; another status gives an empty notice.
    const QString what = folder ? U("文件夹") : U("文件");
    switch (status) {
        case 1:
            return U("您发送了") + what + U("“") + p + U("”给") + n +
                   (folder ? QString() : U("。")) + link;
        case 2:
            return U("给") + n + U("发送") + what + U("“") + p + U("”失败了。");
        case 3:
            return U("您接收了") + s + U("发送的") + what + U("“") + p + U("”。") + link;
        case 4:
            return U("接收") + s + U("发送的") + what + U("“") + p + U("”失败了。");
        default:
            return {};
    }
}

// For status 1, 3 and 4 self picks the wording: the own user acted and n is the other side, or s
// acted towards the own user. Status 2 has one wording, whoever the sender is.
QString RequestNotice(int status, bool self, const QString& s, const QString& n) {
    switch (status) {
        case 1:
            return self ? U("我请求添加") + n + U("为好友") : s + U("请求添加我为好友");
        case 2:
            return U("我忽略了") + n + U("添加好友的请求");
        case 3:
            return self ? U("我拒绝了") + n + U("添加好友的请求") : s + U("拒绝了我添加好友的请求");
        case 4:
            return self ? U("我同意了") + n + U("添加好友的请求") : s + U("同意了我添加好友的请求");
        default:
            return {};
    }
}

// The zero padding makes text order equal to date order, which NearestDateHeader relies on.
QString Day(const _QhSimpleDateTime& t) {
    return QString::asprintf("%04d-%02d-%02d", t.year, t.month, t.day);
}

}  // namespace

// Both kinds of quote are replaced too, so the result can also stand inside an attribute value, as
// the picture source does.
QString EscapeHtml(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (QChar c : text) {
        switch (c.unicode()) {
            case '&':
                out += U("&amp;");
                break;
            case '<':
                out += U("&lt;");
                break;
            case '>':
                out += U("&gt;");
                break;
            case '"':
                out += U("&quot;");
                break;
            case '\'':
                out += U("&#39;");
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The header's anchor name: "2024-03-05" becomes "d2024-03-05". A jump to a day must use this same
// function to hit it.
QString DateAnchor(const QString& day) { return U("d") + day; }

// A null array or a count of 0 gives a valid page with no sections, dates or paths.
THistoryPage BuildHistoryPage(const _QhContactHistoryMessage* records, uint32_t count) {
    THistoryPage page;
    QString& h = page.html;
    h = U(kDocType) + U(kHeadStart) + U(kStyle) + U(kHeadEnd);
    const _QhSimpleDateTime* previous = nullptr;
    for (uint32_t i = 0; records && i < count; ++i) {
        const _QhContactHistoryMessage& m = records[i];
        const _QhSimpleDateTime& t = m.time;
        // Compared with the record just before, so records must come grouped by day. If a day
        // returned after another one, it would get a second header but no second entry in dates.
        if (!previous || previous->year != t.year || previous->month != t.month ||
            previous->day != t.day) {
            const QString day = Day(t);
            if (!page.dates.contains(day)) page.dates << day;
            if (previous) h += U("<div style=\"height: 15px;\"></div>");
            // The anchor stands in for the page script that found a header by its text.
            h += U("<a name=\"") + DateAnchor(day) + U("\"></a>");
            h += U("<date class=\"DATEVALUE\" style=\"height: 12px;\"><b style=\"height: "
                   "12px;\">") +
                 day + U("</b></date>");
            h +=
                U("<hr align=\"center\" width=\"100%\" color=\"#7C7C7C\" noshade=\"\" "
                  "size=\"1\" style=\"margin-top: 4px; margin-bottom: 10px;\">");
        }
        previous = &t;

        const QString s = EscapeHtml(Text(m.sender.name));
        // Only the first receiver is named; without receivers the name is empty.
        const QString n =
            EscapeHtml(m.receivers && m.receiverCount > 0 ? Text(m.receivers[0].name) : QString());
        const bool self = m.sender.type == 1;
        // Only the low byte holds the state the notices switch on: 0x0103 counts as 3.
        const int status = static_cast<int>(m.slotB.status & 0xFF);
        QString name = s, content;
        switch (m.kind) {
            case 0x1:
            case 0x4:
            case 0x8:
                content = Lines(Text(m.slotA.text));
                break;
            case 0x10:
            case 0x20:
            case 0x40: {
                const QString path = Text(m.slotA.text);
                QString link;
                if (status == 1 || status == 3) {
                    // The index is taken before the path is appended, so the first linked transfer
                    // gets 0. Failed transfers add no path and use up no index. The stored path is
                    // the raw one; only the displayed copy is escaped.
                    link = OpenLinks(static_cast<int>(page.paths.size()));
                    page.paths << path;
                }
                content = TransferNotice(status, m.kind == 0x40, s, n, EscapeHtml(path), link);
                break;
            }
            case 0x100:
            case 0x200:
                content = RequestNotice(status, self, s, n);
                break;
            case 0x200000:
                content = self ? U("您发送了一个窗口闪屏！") : s + U("给您发送了一个窗口闪屏！");
                break;
            default:
                // A record of another kind still takes its place on the page, showing its time but
                // neither name nor content.
                name.clear();
        }
        h += U("<div class=\"content\" style=\"height:18px;\"><div class=\"div_td_left\"><p "
               "class=\"SENDER\">") +
             name + U("<span class=\"Apple-converted-space\">&nbsp; </span>") +
             QString::asprintf(" %02d:%02d:%02d", t.hour, t.minute, t.second) +
             U("</p></div></div>");
        h += ContentBlock(content);
    }
    h += U(kTail);
    return page;
}

QString EmptyHistoryPage() { return U(kDocType) + U(kHeadStart) + U(kHeadEnd) + U(kTail); }

std::optional<TPageLink> ParsePageLink(const QUrl& url) {
    if (url.scheme() != QLatin1String(kLinkScheme)) return std::nullopt;
    const QString path = url.path();
    TPageLink link;
    QString number;
    if (path.startsWith(U("open/"))) {
        number = path.mid(5);
    } else if (path.startsWith(U("folder/"))) {
        link.folder = true;
        number = path.mid(7);
    } else {
        return std::nullopt;
    }
    bool ok = false;
    link.index = number.toInt(&ok);
    // Accepts only the exact spelling OpenLinks writes: "07" parses to 7 but differs from "7" and
    // is refused, as is "+3". The upper bound is not known here, so the caller has to compare the
    // index with the page's paths.
    if (!ok || link.index < 0 || number != QString::number(link.index)) return std::nullopt;
    return link;
}

// Needs dates in ascending order. With 2024-01-02 and 2024-01-05, the day 2024-01-03 gives 1,
// 2024-01-01 gives -1 and 2024-01-06 gives 2, one past the end, so the result must be checked
// before it is used as an index.
int NearestDateHeader(const QStringList& dates, const QString& day) {
    if (dates.isEmpty() || day < dates.front()) return -1;
    for (int i = 0; i < dates.size(); ++i)
        if (dates[i] >= day) return i;
    return static_cast<int>(dates.size());
}

}  // namespace historypage
