// The history page built from tables of stored records: every kind's sender line and content,
// line splitting, date headers, and hostile stored texts, read back by python's HTML parser
// (an independent reader) and by the page view's own document: each hostile text is shown as
// text and the only links are the window's own.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBlock>
#include <QTextDocument>
#include <deque>

#include "Classes/HistoryWindow/IMHistoryPageBuilder.h"
#include "Classes/HistoryWindow/IMHistroyTreeViewController.h"
#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/tests/ShellTestSupport.h"

namespace {

using namespace historypage;

QString U(const char* s) { return QString::fromUtf8(s); }

struct TRecord {
    int kind;
    const char* sender;
    int senderType;        // 1 the signed-in user
    const char* receiver;  // nullptr: no receivers
    QString text;
    int status;
    int day = 19, hour = 10;
};

// Records with their texts kept alive for the builder.
class CRecords {
public:
    explicit CRecords(const std::vector<TRecord>& rows) {
        for (const TRecord& r : rows) {
            _QhContactHistoryMessage m{};
            m.time = _QhSimpleDateTime{2026, 12, r.day, r.hour, 5, 9, 0};
            m.kind = r.kind;
            m.sender.name = Keep(U(r.sender));
            m.sender.type = static_cast<uint8_t>(r.senderType);
            if (r.receiver) {
                _QhParticipant p{};
                p.name = Keep(U(r.receiver));
                m_receivers.push_back(p);
                m.receivers = &m_receivers.back();
                m.receiverCount = 1;
            }
            if (r.kind == 0x100 || r.kind == 0x200) {
                m.slotB.status = static_cast<uintptr_t>(r.status);
            } else {
                m.slotA.text = Keep(r.text);
                if (r.kind & 0xF0) m.slotB.status = static_cast<uintptr_t>(r.status);
            }
            m_records.push_back(m);
        }
    }
    THistoryPage Build() const {
        return BuildHistoryPage(m_records.data(), static_cast<uint32_t>(m_records.size()));
    }

private:
    const wchar_t* Keep(const QString& s) {
        m_texts.push_back(ApplicationUtility::toWide(s));
        return m_texts.back().c_str();
    }
    std::deque<std::wstring> m_texts;
    std::deque<_QhParticipant> m_receivers;
    std::vector<_QhContactHistoryMessage> m_records;
};

// What python's HTML parser finds in the page: the start tags, every link address, every
// attribute whose name starts with "on", the text of each record's content block ("paras"),
// of each line block inside them ("lines": blocks holding no other block) and of each SENDER
// paragraph that is not inside another.
QJsonObject Parse(const QString& html) {
    const char* script = R"PY(
import sys, json
from html.parser import HTMLParser
class P(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags, self.hrefs, self.handlers, self.paras, self.open = [], [], [], [], []
    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        for k, v in attrs:
            if k.startswith('on'): self.handlers.append(k)
            if k in ('href', 'src'): self.hrefs.append(v)
        if tag == 'p':
            cls = dict(attrs).get('class')
            for o in self.open:
                if o['cls'] == cls: o['inner'] = True
            o = {'cls': cls, 'text': '', 'inner': False, 'top': not any(
                q['cls'] == cls for q in self.open)}
            self.open.append(o)
            self.paras.append(o)
    def handle_endtag(self, tag):
        if tag == 'p' and self.open: self.open.pop()
    def handle_data(self, data):
        for o in self.open: o['text'] += data
p = P()
p.feed(sys.stdin.read())
content = [o for o in p.paras if o['cls'] == 'MSGCONTENT']
print(json.dumps({'tags': p.tags, 'hrefs': p.hrefs, 'handlers': p.handlers,
                  'paras': [o['text'] for o in content if o['top']],
                  'lines': [o['text'] for o in content if not o['inner']],
                  'senders': [o['text'] for o in p.paras if o['cls'] == 'SENDER' and o['top']]}))
)PY";
    return QJsonDocument::fromJson(shelltest::Python(U(script), html.toUtf8())).object();
}

QStringList Strings(const QJsonValue& v) {
    QStringList out;
    for (const QJsonValue& s : v.toArray()) out << s.toString();
    return out;
}

TEST(HistoryPageTest, EveryKindGivesItsSenderLineAndContent) {
    struct TCase {
        TRecord record;
        const char* name;     // on the sender line
        const char* content;  // the content block's text (links' texts included)
        bool links;
    };
    const char* L = " 打开所在文件夹\u00a0 打开";
    const std::vector<TCase> cases = {
        {{0x1, "我", 1, "Bob", U("hello"), 0}, "我", "hello", false},
        {{0x4, "我", 1, "Bob", U("sms out"), 0}, "我", "sms out", false},
        {{0x8, "Bob", 0, "我", U("sms in"), 0}, "Bob", "sms in", false},
        {{0x10, "我", 1, "Bob", U("/tmp/a.txt"), 1}, "我", "", true},
        {{0x20, "我", 1, "Bob", U("/tmp/a.txt"), 2},
         "我",
         "给Bob发送文件“/tmp/a.txt”失败了。",
         false},
        {{0x10, "Bob", 0, "我", U("/tmp/b.txt"), 3}, "Bob", "", true},
        {{0x20, "Bob", 0, "我", U("/tmp/b.txt"), 4},
         "Bob",
         "接收Bob发送的文件“/tmp/b.txt”失败了。",
         false},
        {{0x10, "Bob", 0, "我", U("/tmp/c"), 5}, "Bob", "", false},
        {{0x40, "我", 1, "Bob", U("/tmp/d"), 1}, "我", "", true},
        {{0x40, "我", 1, "Bob", U("/tmp/d"), 2}, "我", "给Bob发送文件夹“/tmp/d”失败了。", false},
        {{0x40, "Bob", 0, "我", U("/tmp/e"), 3}, "Bob", "", true},
        {{0x40, "Bob", 0, "我", U("/tmp/e"), 4},
         "Bob",
         "接收Bob发送的文件夹“/tmp/e”失败了。",
         false},
        {{0x100, "我", 1, "Bob", {}, 1}, "我", "我请求添加Bob为好友", false},
        {{0x100, "Bob", 0, "我", {}, 1}, "Bob", "Bob请求添加我为好友", false},
        {{0x200, "Bob", 0, "Carol", {}, 2}, "Bob", "我忽略了Carol添加好友的请求", false},
        {{0x200, "我", 1, "Bob", {}, 3}, "我", "我拒绝了Bob添加好友的请求", false},
        {{0x200, "Bob", 0, "我", {}, 3}, "Bob", "Bob拒绝了我添加好友的请求", false},
        {{0x200, "我", 1, "Bob", {}, 4}, "我", "我同意了Bob添加好友的请求", false},
        {{0x200, "Bob", 0, "我", {}, 4}, "Bob", "Bob同意了我添加好友的请求", false},
        {{0x200, "Bob", 0, "我", {}, 9}, "Bob", "", false},
        {{0x200000, "我", 1, "Bob", {}, 0}, "我", "您发送了一个窗口闪屏！", false},
        {{0x200000, "Bob", 0, "我", {}, 0}, "Bob", "Bob给您发送了一个窗口闪屏！", false},
        {{0x1, "Bob", 0, nullptr, U("no receivers"), 0}, "Bob", "no receivers", false},
        {{0x8000, "Bob", 0, "我", U("other"), 0}, "", "", false},
    };
    // The notices that carry links, whole: the link texts follow the notice.
    const std::map<std::pair<int, int>, QString> linked = {
        {{0x10, 1}, U("您发送了文件“/tmp/a.txt”给Bob。") + U(L)},
        {{0x10, 3}, U("您接收了Bob发送的文件“/tmp/b.txt”。") + U(L)},
        {{0x40, 1}, U("您发送了文件夹“/tmp/d”给Bob") + U(L)},
        {{0x40, 3}, U("您接收了Bob发送的文件夹“/tmp/e”。") + U(L)},
    };
    for (const TCase& c : cases) {
        const THistoryPage page = CRecords({c.record}).Build();
        const QJsonObject parsed = Parse(page.html);
        const std::string label =
            QString::asprintf("kind %#x status %d", c.record.kind, c.record.status).toStdString();
        const QStringList senders = Strings(parsed["senders"]);
        ASSERT_FALSE(senders.isEmpty()) << label;
        EXPECT_EQ(senders.front(), U(c.name) + U("\u00a0  10:05:09")) << label;
        const QString content = Strings(parsed["paras"]).join("|");
        if (c.links)
            EXPECT_EQ(content,
                      linked.at({c.record.kind == 0x20 ? 0x10 : c.record.kind, c.record.status}))
                << label;
        else
            EXPECT_EQ(content, U(c.content)) << label;
        EXPECT_EQ(page.paths.size(), c.links ? 1 : 0) << label;
        EXPECT_EQ(Strings(parsed["hrefs"]).size(), c.links ? 2 : 0) << label;
    }
}

TEST(HistoryPageTest, LinesDateHeadersAndTheEmptyPage) {
    const THistoryPage page = CRecords({{0x1, "A", 0, "B", U("a\n\nb"), 0, 18, 9},
                                        {0x1, "A", 0, "B", U("x\u2028y\n"), 0, 18, 23},
                                        {0x8, "A", 0, "B", U("\n"), 0, 19, 1},
                                        {0x1, "A", 0, "B", QString(), 0, 19, 2}})
                                  .Build();
    const QJsonObject parsed = Parse(page.html);
    // One inner block a line, the empty one between two breaks included, nothing for an empty
    // rest; the outer content block of each record holds them (an empty one for an empty text).
    // The last record's empty text leaves its content block empty, with no inner block.
    EXPECT_EQ(Strings(parsed["lines"]), (QStringList{"a", "", "b", "x", "y", "", ""}));
    EXPECT_EQ(Strings(parsed["paras"]), (QStringList{"ab", "xy", "", ""}));
    EXPECT_EQ(page.dates, (QStringList{"2026-12-18", "2026-12-19"}));
    EXPECT_EQ(page.html.count(U("<date class=\"DATEVALUE\"")), 2);
    // Only the second day's header is preceded by the spacer.
    EXPECT_EQ(page.html.count(U("<div style=\"height: 15px;\"></div>")), 1);
    EXPECT_LT(page.html.indexOf(U("2026-12-18</b>")), page.html.indexOf(U("height: 15px")));
    EXPECT_TRUE(page.html.startsWith(U("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\"")));

    const QString empty = EmptyHistoryPage();
    EXPECT_FALSE(empty.contains(U("<style")));
    EXPECT_TRUE(empty.endsWith(U("<body style=\"margin-top: 10px;\"></body></html>")));
    EXPECT_TRUE(BuildHistoryPage(nullptr, 3).html.endsWith(U("10px;\"></body></html>")));
}

// A stored message of any size costs the page a bounded amount: its text shows in paragraphs
// of bounded length (joined again they are the text), up to a bounded part of the message with
// a bounded number of pictures, and a notice stands for the rest.
TEST(HistoryPageTest, LargeMessagesShowInBoundedParagraphsUpToABoundedPart) {
    // The text of a page's content paragraphs, without the breaks between paragraphs, and the
    // longest paragraph.
    auto Shown = [](const THistoryPage& page, qsizetype* longest, int* pictures) {
        QTextDocument doc;
        doc.setHtml(page.html);
        QString text;
        *longest = 0;
        *pictures = 0;
        for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
            for (auto it = b.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isImageFormat()) ++*pictures;
            *longest = std::max<qsizetype>(*longest, b.length() - 1);
            text += b.text();
        }
        return text;
    };
    QString words;
    for (int i = 0; i < 3000; ++i) words += QString("w%1 ").arg(i % 10);
    QString unbroken(5000, QChar('x'));
    // Pairs at a paragraph's end (units 399 and 400) and elsewhere.
    for (int at : {399, 1000, 2399, 4001})
        unbroken[at] = QChar(0xD83D), unbroken[at + 1] = QChar(0xDE00);
    const QString mega(1 << 20, QChar('y'));
    QString smileys;
    for (int i = 0; i < 100000; ++i) smileys += ":)";
    const QString breaks(200000, QChar('\n'));
    struct Case {
        const char* what;
        QString text;
        bool cut;
    } cases[] = {
        {"12,000 characters of words", words, false},
        {"5,000 characters without a blank, with pairs", unbroken, false},
        {"1 MiB without a blank", mega, true},
        {"100,000 shortcuts", smileys, true},
        {"200,000 line breaks", breaks, true},
    };
    for (const Case& c : cases) {
        const THistoryPage page = CRecords({{0x1, "A", 0, "B", c.text, 0}}).Build();
        qsizetype longest = 0;
        int pictures = 0;
        const QString shown = Shown(page, &longest, &pictures);
        EXPECT_LE(longest, kBlockCharacters + 2) << c.what;
        EXPECT_LT(page.html.size(),
                  4 * kShownCharacters + 120 * kShownPictures + 80 * kShownLines + 4000)
            << c.what;
        EXPECT_EQ(page.html.contains(U(kCutNotice)), c.cut) << c.what;
        EXPECT_LE(pictures, kShownPictures) << c.what;
        if (!c.cut) {
            EXPECT_TRUE(shown.contains(c.text)) << c.what;
            // No pair is cut in two by a paragraph's end.
            EXPECT_EQ(shown.count(QChar(0xD83D)), c.text.count(QChar(0xD83D))) << c.what;
        }
    }
    // The first part of a cut message is shown as it was stored.
    qsizetype longest = 0;
    int pictures = 0;
    const THistoryPage cut = CRecords({{0x1, "A", 0, "B", mega, 0}}).Build();
    EXPECT_TRUE(Shown(cut, &longest, &pictures).contains(mega.left(kShownCharacters)));
    EXPECT_FALSE(Shown(cut, &longest, &pictures).contains(mega.left(kShownCharacters + 1)));
    // Shortcuts past the pictures' bound stay their text.
    const THistoryPage faces = CRecords({{0x1, "A", 0, "B", smileys, 0}}).Build();
    const QString facesShown = Shown(faces, &longest, &pictures);
    EXPECT_EQ(pictures, kShownPictures);
    EXPECT_EQ(faces.html.count("<img"), kShownPictures);
    EXPECT_EQ(facesShown.count(":)"), kShownCharacters / 2 - kShownPictures);
}

TEST(HistoryPageTest, HostileStoredTextsAreShownAsTextAndAddNoLink) {
    const QStringList hostile = {
        U("<script>alert(1)</script>"),
        U("\"><img src=x onerror=alert(1)>"),
        U("</p></div><a href=\"javascript:alert(1)\">x</a>"),
        U("<a href='file:///etc/passwd'>passwd</a> & &amp; 'quoted' \"double\""),
        U("javascript:alert(document.cookie)"),
        U("<img src=\"file:///etc/hosts\">"),
    };
    std::vector<TRecord> rows;
    for (const QString& h : hostile) rows.push_back({0x1, "<b>Eve</b>'\"", 0, "Bob</p>", h, 0});
    const QString path = U("/tmp/it's a\n<dir>/\"x\"'); alert('1.txt");
    rows.push_back({0x10, "Eve", 0, "我", path, 3});
    rows.push_back({0x40, "我", 1, "<i>Bob</i>", path, 1});
    const THistoryPage page = CRecords(rows).Build();
    const QJsonObject parsed = Parse(page.html);

    // The parser sees the fixed markup only: no script, no image, no event handler, and every
    // address is one of the window's own links, each naming a path by its place on the page.
    const QStringList tags = Strings(parsed["tags"]);
    EXPECT_FALSE(tags.contains("script"));
    EXPECT_FALSE(tags.contains("img"));
    EXPECT_FALSE(tags.contains("i"));
    EXPECT_TRUE(Strings(parsed["handlers"]).isEmpty());
    EXPECT_EQ(Strings(parsed["hrefs"]),
              (QStringList{"talvex-history:folder/0", "talvex-history:open/0",
                           "talvex-history:folder/1", "talvex-history:open/1"}));
    EXPECT_EQ(page.paths, (QStringList{path, path}));
    const QStringList paras = Strings(parsed["paras"]);
    for (int i = 0; i < hostile.size(); ++i) EXPECT_EQ(paras[i], hostile[i]);
    EXPECT_TRUE(paras[hostile.size()].startsWith(U("您接收了Eve发送的文件“") + path + U("”。")));
    EXPECT_TRUE(
        paras[hostile.size() + 1].startsWith(U("您发送了文件夹“") + path + U("”给<i>Bob</i>")));
    EXPECT_EQ(Strings(parsed["senders"]).front(), U("<b>Eve</b>'\"\u00a0  10:05:09"));

    // The page view's own reading: the texts are there as text, and its only anchors are the
    // window's links and the date headers' names.
    QTextDocument doc;
    doc.setHtml(page.html);
    const QString plain = doc.toPlainText();
    for (const QString& h : hostile) EXPECT_TRUE(plain.contains(h)) << h.toStdString();
    QStringList anchors;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor())
                anchors << it.fragment().charFormat().anchorHref();
    anchors.removeAll(QString());
    anchors.removeDuplicates();
    EXPECT_EQ(anchors, (QStringList{"talvex-history:folder/0", "talvex-history:open/0",
                                    "talvex-history:folder/1", "talvex-history:open/1"}));
}

TEST(HistoryPageTest, OwnLinksAndNearestHeaders) {
    EXPECT_EQ(ParsePageLink(QUrl("talvex-history:open/3"))->index, 3);
    EXPECT_TRUE(ParsePageLink(QUrl("talvex-history:folder/0"))->folder);
    for (const char* bad : {"javascript:alert(1)", "file:///etc/passwd", "talvex-history:open/",
                            "talvex-history:open/-1", "talvex-history:open/1x",
                            "talvex-history:run/1", "http://example.com/open/1"})
        EXPECT_FALSE(ParsePageLink(QUrl(bad))) << bad;

    const QStringList dates = {"2026-12-01", "2026-12-05", "2026-12-09"};
    EXPECT_EQ(NearestDateHeader(dates, "2026-11-30"), -1);
    EXPECT_EQ(NearestDateHeader(dates, "2026-12-01"), 0);
    EXPECT_EQ(NearestDateHeader(dates, "2026-12-03"), 1);  // between two: the later one
    EXPECT_EQ(NearestDateHeader(dates, "2026-12-09"), 2);
    EXPECT_EQ(NearestDateHeader(dates, "2026-12-10"), 3);  // after the last: the end
    EXPECT_EQ(NearestDateHeader({}, "2026-12-10"), -1);
}

TEST(NumberFieldTest, TypedTextIsBoundedToThePageCount) {
    const struct {
        const char* typed;
        int max;
        const char* shown;
    } cases[] = {{"0", 5, "1"},  {"7", 5, "5"},  {"3", 5, "3"}, {"", 5, ""},
                 {"-4", 5, "1"}, {"ab", 5, "1"}, {"5", 5, "5"}, {"99999999999999999999", 5, "5"},
                 {"1", 0, "0"}};
    for (const auto& c : cases)
        EXPECT_EQ(NumberField::boundedText(U(c.typed), c.max), U(c.shown)) << c.typed;
}

}  // namespace
