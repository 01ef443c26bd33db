// Emoticons on the offscreen platform: the manager over fixture definitions (matching order,
// capitals, look-ups by file name, dropped records), the compiled-in definitions read back by
// python's XML reader, typed shortcuts and emoticon objects in the received view and the
// history page, and the picker opened from two chat windows in turn.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextImageFormat>

#include "Classes/ChatViews/ImCollectWndController.h"
#include "Classes/ChatViews/ImFaceManager.h"
#include "Classes/ChatWindow/ImChatWindow.h"
#include "Classes/HistoryWindow/IMHistoryPageBuilder.h"
#include "Classes/HistoryWindow/IMHistoryWndController.h"
#include "Classes/Utility/IMNotificationCenter.h"
#include "Classes/tests/QuietChatHost.h"
#include "Classes/tests/ShellTestSupport.h"

using namespace chatwnd;

namespace {

// A folder of definition files and pictures; `pictures` are base names given both resources,
// `gifOnly` only the message picture.
struct FaceFixture {
    QTemporaryDir dir;
    FaceFixture(const QString& faces, const QString& groups, const QString& map,
                const QStringList& pictures, const QStringList& gifOnly = {}) {
        write("emoticons.xml", faces);
        write("_group.dat", groups);
        write("_map.dat", map);
        QImage red(8, 8, QImage::Format_ARGB32);
        red.fill(Qt::red);
        for (const QString& p : pictures) {
            red.save(dir.path() + "/" + p + ".gif", "PNG");
            red.save(dir.path() + "/" + p + ".thumb", "PNG");
        }
        for (const QString& p : gifOnly) red.save(dir.path() + "/" + p + ".gif", "PNG");
    }
    void write(const QString& name, const QString& text) {
        if (text.isNull()) return;
        QFile f(dir.path() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    }
    ImFaceManager manager() { return ImFaceManager(dir.path()); }
};

QString faces(const QStringList& lines) {
    return "<ImpsConfiguration>" + lines.join("") + "</ImpsConfiguration>";
}

// The pieces as text: "t:<text>", "s:<id>" or "c:<id>".
QStringList pieces(const ImFaceManager& m, const std::wstring& text, int type) {
    QStringList out;
    for (const auto& p : m.ParseString(text, type)) {
        const char* kind = p->type == kParseText ? "t:" : p->type == kParseSystem ? "s:" : "c:";
        out << kind + QString::fromStdWString(p->emoticon ? p->emoticon->faceID : p->text);
    }
    return out;
}

const char kGroups[] =
    "<groups><group id='g1' name='one' EmoticonGroupPreSet='1'/>"
    "<group id='g2' name='two'/><group name='x' id='g3' EmoticonGroupPreSet='0'/></groups>";

// The images of the received view's text in order, by name.
QStringList images(const QTextDocument* d) {
    QStringList out;
    for (QTextBlock b = d->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                out << it.fragment().charFormat().toImageFormat().name();
    return out;
}

struct SendingHost : shelltest::QuietChatHost {
    std::vector<std::wstring> sent;
    std::optional<ContactRecord> Contact(int) override { return ContactRecord{}; }
    int CurrentDialog() override { return 9; }
    int SendIm(int, const std::wstring& t, int, int, const std::vector<std::wstring>&) override {
        sent.push_back(t);
        return 0;
    }
};

struct ChatUnderTest {
    SendingHost* host = nullptr;
    std::unique_ptr<ImChatWindow> window;
    explicit ChatUnderTest(int contact) {
        auto h = std::make_unique<SendingHost>();
        host = h.get();
        window = std::make_unique<ImChatWindow>(std::move(h));
        window->InitConversation(contact, 0);
        window->Show();
    }
    QToolButton* faceButton() { return window->window()->findChild<QToolButton*>("m_faceBtn"); }
};

}  // namespace

TEST(FaceManager, CuttingFollowsListOrderCapitalsAndKinds) {
    struct Case {
        QStringList faces;
        std::wstring text;
        int type;
        QStringList expected;
    } cases[] = {
        {{"<Face name='a' patterns='ab'/>", "<Face name='b' patterns='abc'/>"}, L"abc", 7, {"s:b"}},
        // The last matching shortcut of the list wins, not the longest.
        {{"<Face name='b' patterns='abc'/>", "<Face name='a' patterns='ab'/>"},
         L"abc",
         7,
         {"s:a", "t:c"}},
        // A typed capital matches; the text around keeps its letters.
        {{"<Face name='x' patterns='xy'/>"}, L"AXyB", 7, {"t:A", "s:x", "t:B"}},
        // A stored capital never matches.
        {{"<Face name='x' patterns='Xy'/>"}, L"Xy", 7, {"t:Xy"}},
        {{"<Face name='x' patterns='xy'/>"}, L"plain", 7, {"t:plain"}},
        {{"<Face name='x' patterns='xy'/>"}, L"plain", 2, {}},
        {{"<Face name='x' patterns='xy'/>"}, L"a xy b xy", 2, {"s:x", "s:x"}},
        {{"<Face name='x' patterns='xy'/>"}, L"", 7, {}},
        // Two spaces register an empty shortcut, which never matches; both others do.
        {{"<Face name='x' patterns='p  q'/>"}, L"pq", 3, {"s:x", "s:x"}},
        // A shortcut running past the end does not match.
        {{"<Face name='x' patterns='xyz'/>"}, L"xy", 3, {"t:xy"}},
        // Without name or patterns a face is skipped.
        {{"<Face patterns='xy'/>", "<Face name='x'/>"}, L"xy", 3, {"t:xy"}},
        // A system shortcut wins over a custom one at the same place; custom only with bit 4.
        {{"<Face name='x' patterns='/c'/>"}, L"/c/d", 7, {"s:x", "c:cd"}},
        {{}, L"/d", 3, {"t:/d"}},
        {{}, L"/d", 5, {"c:cd"}},
        // Links are never recognised.
        {{}, L"http://x.org", 15, {"t:http://x.org"}},
    };
    for (const auto& c : cases) {
        FaceFixture f(faces(c.faces), kGroups,
                      "<CustomEmotions><object id='cd' name='d' shortcut='/d' groupid='g1'/>"
                      "</CustomEmotions>",
                      {"cd"});
        EXPECT_EQ(pieces(f.manager(), c.text, c.type), c.expected)
            << QString::fromStdWString(c.text).toStdString();
    }
}

TEST(FaceManager, LookUpsGroupsAndDroppedRecords) {
    const QString longId = "0123456789abcdef0123456789abcdef";  // 32 characters
    FaceFixture f(faces({"<Face name='smile' desc='d' patterns=':) :-)'/>"}), kGroups,
                  "<CustomEmotions>"
                  "<object id='c1' name='one' shortcut='/1' groupid='g1'/>"
                  "<object id='" +
                      longId +
                      "' name='long' shortcut='/l' groupid='g1'/>"
                      "<object id='c2' name='nogroup' shortcut='/2' groupid='zz'/>"
                      "<object id='c3' name='nothumb' shortcut='/3' groupid='g1'/>"
                      "<object id='c4' name='second' shortcut='/4' groupid='g3'/>"
                      "<object id='c5' name='skipped group' shortcut='/5' groupid='g2'/>"
                      "</CustomEmotions>",
                  {"c1", longId, "c2", "c4", "c5", "smile"}, {"c3"});
    const ImFaceManager m = f.manager();
    // The group without its preset attribute is skipped.
    ASSERT_EQ(m.groups().size(), 2u);
    EXPECT_TRUE(m.groups()[0].m_isPreset);
    EXPECT_FALSE(m.groups()[1].m_isPreset);
    ASSERT_NE(m.GetTalvexEmoticons(0), nullptr);
    EXPECT_EQ(m.GetTalvexEmoticons(0)->size(), 2u);
    ASSERT_NE(m.GetTalvexEmoticons(1), nullptr);
    EXPECT_EQ(m.GetTalvexEmoticons(1)->size(), 1u);
    EXPECT_EQ(m.GetTalvexEmoticons(2), nullptr);
    EXPECT_EQ(m.GetTalvexEmoticons(-1), nullptr);
    const ImCustomEmotion& first = m.GetTalvexEmoticons(0)->front();
    EXPECT_FALSE(first.faceImage.isNull());
    EXPECT_EQ(first.imageName, L"c1");
    EXPECT_EQ(first.ToXml(), L"<OBJECT TYPE=\"CE\" NAME=\"one\" ID=\"c1\">/1</OBJECT>");

    const struct {
        QString key, id;  // id empty: unknown
    } cases[] = {
        {"c1", "c1"},       {"c1.gif", "c1"},
        {"c1.x.y", "c1"},   {"XXXXXXXX" + longId + ".gif", longId},
        {"smile", "smile"}, {"smile.png", "smile"},
        {"c2", ""},         {"c3", ""},
        {"nothing", ""},    {"", ""},
    };
    for (const auto& c : cases) {
        const ImCustomEmotion* e = m.GetTalvexEmoticonByID(c.key.toStdWString());
        EXPECT_EQ(e ? QString::fromStdWString(e->faceID) : QString(), c.id) << c.key.toStdString();
    }
    EXPECT_NE(m.GetTalvexEmoticonByShortcut(L"/4"), nullptr);
    EXPECT_EQ(m.GetTalvexEmoticonByShortcut(L"/2"), nullptr);
    EXPECT_EQ(m.GetTalvexEmoticonByShortcut(L"/5"), nullptr);
    EXPECT_EQ(m.GetTalvexEmoticonByShortcut(L"/3"), nullptr);
    const ImCustomEmotion* smile = m.GetTalvexEmoticonByID(L"smile");
    EXPECT_EQ(smile->emoticonType, 0);
    EXPECT_EQ(smile->faceShortcut, L":)");
    EXPECT_FALSE(m.picture(*smile).isNull());
}

TEST(FaceManager, MissingFilesLeaveTheFamiliesEmpty) {
    FaceFixture f(QString(), QString(), QString(), {});
    const ImFaceManager m = f.manager();
    EXPECT_TRUE(m.systemShortcuts().empty());
    EXPECT_EQ(m.GetTalvexEmoticons(0), nullptr);
    EXPECT_EQ(pieces(m, L":)", 7), QStringList{"t::)"});
    // With no group the picker's grid is empty.
    ImCollectWndController picker(const_cast<ImFaceManager&>(m));
    EXPECT_TRUE(picker.grid()->findChildren<ImFaceImageView*>().isEmpty());
}

// The grid's lines, read back from its drawing on an empty grid: 16 column lines (x = 1, every
// multiple of 34 up to 476, and 510) and 7 row lines (y = 1, every multiple of 34 up to 170,
// and 204).
TEST(FacePicker, GridDrawsEveryCellLine) {
    ImFaceManagerView grid;
    const QImage drawn = grid.grab().toImage();
    // A half-point line is drawn in grey: any pixel that is not the white ground is a line.
    auto dark = [&](int x, int y) { return qGray(drawn.pixel(x, y)) < 224; };
    QList<int> columns, rows;
    for (int x = 0; x < drawn.width(); ++x)
        if (dark(x, 100) && (columns.isEmpty() || columns.back() != x - 1)) columns << x;
    for (int y = 0; y < drawn.height(); ++y)
        if (dark(17, y) && (rows.isEmpty() || rows.back() != y - 1)) rows << y;
    QList<int> wantColumns{1}, wantRows{1};
    for (int x = 34; x <= 476; x += 34) wantColumns << x;
    wantColumns << 510;
    for (int y = 34; y <= 170; y += 34) wantRows << y;
    wantRows << 204;
    EXPECT_EQ(columns, wantColumns);
    EXPECT_EQ(rows, wantRows);
}

// python's XML reader reads the compiled-in definitions; every shortcut and custom emoticon it
// finds is known to the shared manager with a picture.
TEST(FaceManager, CompiledInDefinitionsAgreeWithPythonsReader) {
    QByteArray input;
    for (const char* name : {"emoticons.xml", "_group.dat", "_map.dat"}) {
        QFile f(QString(":/emoticons/") + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        input += f.readAll().toBase64() + "\n";
    }
    const QByteArray out = shelltest::Python(
        "import sys, base64, json, xml.etree.ElementTree as E\n"
        "faces, groups, cmap = [E.fromstring(base64.b64decode(l)) for l in sys.stdin]\n"
        "print(json.dumps({'faces': [[f.get('name'), f.get('patterns').split(' ')]"
        " for f in faces.iter('Face')],"
        " 'custom': [o.get('id') for o in cmap.iter('object')"
        " if o.get('groupid') == groups.find('group').get('id')]}))\n",
        input);
    const QJsonObject o = QJsonDocument::fromJson(out).object();
    const ImFaceManager& m = ImFaceManager::sharedInstance();
    ASSERT_GE(o["faces"].toArray().size(), 10);
    for (const auto& face : o["faces"].toArray()) {
        const std::wstring name = face[0].toString().toStdWString();
        for (const auto& p : face[1].toArray()) {
            const auto got = m.ParseString(p.toString().toStdWString(), 3);
            ASSERT_EQ(got.size(), 1u) << p.toString().toStdString();
            EXPECT_EQ(got[0]->emoticon->faceID, name);
            EXPECT_EQ(m.picture(*got[0]->emoticon).width(), 24);
        }
    }
    const auto* group = m.GetTalvexEmoticons(0);
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(static_cast<int>(group->size()), o["custom"].toArray().size());
    for (size_t i = 0; i < group->size(); ++i) {
        EXPECT_EQ((*group)[i].faceID, o["custom"][int(i)].toString().toStdWString());
        EXPECT_EQ((*group)[i].faceImage.width(), 24);
        EXPECT_FALSE(m.picture((*group)[i]).isNull());
    }
}

TEST(EmoticonViews, ReceivedBodiesShowShortcutsAndObjectsAsPictures) {
    struct Case {
        std::wstring body;
        int type;
        QStringList images;
        QString text;  // the view's plain text, images as U+FFFC
    } cases[] = {
        {L"hi :) there :-(",
         0,
         {"talvex-emoticon:smile", "talvex-emoticon:sad"},
         "hi \uFFFC there \uFFFC"},
        {L"<Font Face='x' Color='0' Size='10'>ok :D</Font>",
         1,
         {"talvex-emoticon:grin"},
         "ok \uFFFC"},
        // Inside a link the shortcut stays text; beside it, it is a picture.
        {L"see http://example.org/a:p and :p",
         0,
         {"talvex-emoticon:tongue"},
         "see http://example.org/a:p and \uFFFC"},
        {L"<Font Size='10'><OBJECT TYPE=\"CE\" NAME=\"玫瑰\" ID=\"ce_rose\">/rose</OBJECT></Font>",
         1,
         {"talvex-emoticon:ce_rose"},
         "\uFFFC"},
        // Custom shortcuts typed as text stay text.
        {L"/rose", 0, {}, "/rose"},
        // Ids this client does not know show the fallback and load nothing.
        {L"<Font Size='10'><OBJECT TYPE=\"CE\" ID=\"no_such\">x</OBJECT>"
         L"<OBJECT TYPE=\"CE\" ID=\"../../etc/passwd\">y</OBJECT>"
         L"<OBJECT TYPE=\"CE\" ID=\"http://198.51.100.1/e.gif\">z</OBJECT></Font>",
         1,
         {},
         "[自定义表情][自定义表情][自定义表情]"},
    };
    for (const auto& c : cases) {
        ImReceivedView view;
        view.appendBody(c.body, c.type);
        EXPECT_EQ(images(view.document()), c.images)
            << QString::fromStdWString(c.body).toStdString();
        EXPECT_EQ(view.document()->toPlainText().trimmed(), c.text)
            << QString::fromStdWString(c.body).toStdString();
        for (const QString& name : c.images)
            EXPECT_FALSE(
                view.document()->resource(QTextDocument::ImageResource, QUrl(name)).isNull());
    }
}

TEST(EmoticonViews, HistoryPageShowsSystemAndCustomShortcuts) {
    _QhContactHistoryMessage m{};
    m.time = _QhSimpleDateTime{2026, 12, 19, 10, 5, 9, 0};
    m.kind = 0x1;
    const std::wstring text = L"a:)b /rose <3 x", sender = L"A";
    m.sender.name = sender.c_str();
    m.slotA.text = text.c_str();
    const QString html = historypage::BuildHistoryPage(&m, 1).html;
    EXPECT_NE(html.indexOf("a<img src = \"qrc:/emoticons/smile.gif\">b "
                           "<img src = \"qrc:/emoticons/ce_rose.gif\"> "
                           "<img src = \"qrc:/emoticons/heart.gif\"> x"),
              -1)
        << html.toStdString();
    // The page view loads them from the application's resources.
    IMHistoryPageView view;
    view.setHtml(html);
    EXPECT_EQ(view.document()->toPlainText().count(QChar(0xFFFC)), 3);
    const QVariant smile =
        view.loadResource(QTextDocument::ImageResource, QUrl("qrc:/emoticons/smile.gif"));
    EXPECT_EQ(QImage::fromData(smile.toByteArray()).width(), 24);
}

// The picker opens from one window and then another; each choice goes only into the window
// that opened it, travels as the custom-emoticon object and shows as its picture; losing the
// active state closes it without inserting anything.
TEST(EmoticonPicker, OpensFromTwoWindowsInTurnAndAnnouncesItsChoice) {
    ChatUnderTest one(5), two(6);
    ASSERT_NE(one.faceButton(), nullptr);
    ASSERT_TRUE(one.faceButton()->isEnabled());
    int selections = 0;
    IMNotificationCenter::defaultCenter().addObserver(
        &selections, kCollectionSelection, [&selections](const IMNotification&) { ++selections; });

    QTest::mouseClick(one.faceButton(), Qt::LeftButton);
    ImCollectWndController* picker = one.window->facePicker();
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(picker->isVisible());
    EXPECT_EQ(picker->grid()->size(), QSize(512, 206));
    // Placed just above the button, its left edge at the button's.
    const QPoint button = one.faceButton()->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(picker->geometry().bottom() + 3, button.y());
    auto* rose = picker->grid()->findChild<ImFaceImageView*>("ce_rose");
    ASSERT_NE(rose, nullptr);
    QTest::mouseClick(rose, Qt::LeftButton);
    EXPECT_EQ(selections, 1);
    EXPECT_FALSE(picker->isVisible());
    QTest::keyClicks(one.window->inputView(), "x");
    QTest::keyClick(one.window->inputView(), Qt::Key_Return);
    ASSERT_EQ(one.host->sent.size(), 1u);
    EXPECT_NE(
        one.host->sent[0].find(L"<OBJECT TYPE=\"CE\" NAME=\"玫瑰\" ID=\"ce_rose\">/rose</OBJECT>x"),
        std::wstring::npos);
    EXPECT_EQ(images(one.window->receivedView()->document()),
              QStringList{"talvex-emoticon:ce_rose"});

    // The second window's picker; a choice there leaves the first window alone.
    QTest::mouseClick(two.faceButton(), Qt::LeftButton);
    ImCollectWndController* second = two.window->facePicker();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->isVisible());
    QTest::mouseClick(second->grid()->findChild<ImFaceImageView*>("ce_cake"), Qt::LeftButton);
    EXPECT_EQ(images(two.window->inputView()->document()), QStringList{"talvex-emoticon:ce_cake"});
    EXPECT_TRUE(one.window->inputView()->document()->isEmpty());

    // A hide announced while this window's picker is the active window is another picker's.
    // (The activations asked for so far are handled first, as a user's pace leaves them.)
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QTest::mouseClick(one.faceButton(), Qt::LeftButton);
    ASSERT_TRUE(
        shelltest::ProcessUntil([&] { return picker->isVisible() && picker->isActiveWindow(); }));
    IMNotificationCenter::defaultCenter().postNotification(kCollectionSelection,
                                                           QString(kCollectionHide));
    EXPECT_TRUE(picker->isVisible());
    QTest::mouseClick(picker->grid()->findChild<ImFaceImageView*>("ce_sun"), Qt::LeftButton);
    EXPECT_EQ(images(one.window->inputView()->document()), QStringList{"talvex-emoticon:ce_sun"});

    // Another window becoming active hides the picker and inserts nothing.
    QTest::mouseClick(two.faceButton(), Qt::LeftButton);
    second->activateWindow();
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return second->isActiveWindow(); }));
    const int before = selections;
    one.window->window()->activateWindow();
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return !second->isVisible(); }));
    EXPECT_EQ(selections, before + 1);
    EXPECT_EQ(images(two.window->inputView()->document()).size(), 1);
    IMNotificationCenter::defaultCenter().removeObserver(&selections);
}

// Shortcuts hold characters that markup reserves: the object must still read back whole.
TEST(EmoticonViews, AnEmoticonObjectWithReservedCharactersReadsBack) {
    const ImCustomEmotion* heart = ImFaceManager::sharedInstance().GetTalvexEmoticonByID(L"heart");
    ASSERT_NE(heart, nullptr);
    chatmarkup::MarkupInput in;
    in.pieces = {chatmarkup::MarkupPiece::text_(L"a"),
                 chatmarkup::MarkupPiece::emoticon(L"x\"&y", heart->faceID, heart->faceShortcut),
                 chatmarkup::MarkupPiece::text_(L"b")};
    std::vector<std::wstring> filters = {L"font"};
    const std::wstring markup = chatmarkup::GetHtml(in, filters);
    EXPECT_NE(markup.find(L"NAME=\"x&quot;&amp;y\" ID=\"heart\">&lt;3</OBJECT>"),
              std::wstring::npos);
    const chatmarkup::ReceivedMessage read = chatmarkup::ReadMarkup(markup);
    ASSERT_EQ(read.runs.size(), 3u);
    EXPECT_EQ(read.runs[1], (chatmarkup::ReceivedRun{chatmarkup::ReceivedRun::Emoticon, L"heart"}));
    EXPECT_EQ(chatmarkup::GetPlainText(in), L"a<3b");
    EXPECT_EQ(heart->ToXml(), L"<OBJECT TYPE=\"CE\" NAME=\"heart\" ID=\"heart\">&lt;3</OBJECT>");
}
