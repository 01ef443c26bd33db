// The chat window's widgets on the offscreen platform: what the user types leaves as markup,
// a peer's markup shows as inert text, and a window made for a received message stays hidden.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QTest>
#include <QTextDocument>
#include <set>

#include "Classes/ChatWindow/ImChatWindow.h"

using namespace chatwnd;

namespace {

struct Host : IChatSendHost {
    std::vector<std::pair<std::wstring, int>> sent;
    std::optional<ContactRecord> Contact(int) override { return ContactRecord{}; }
    SmsCounters UserSms() override { return {}; }
    bool UserOffline() override { return false; }
    int CurrentDialog() override { return 9; }
    int SendIm(int, const std::wstring& t, int type, int,
               const std::vector<std::wstring>&) override {
        sent.push_back({t, type});
        return 0;
    }
    int SendSms(int, const std::wstring& t) override {
        sent.push_back({t, -1});
        return 0;
    }
    int SendNudge(int) override { return 0; }
    bool Confirm(const std::wstring&) override { return false; }
    void Alert(const std::wstring&) override {}
    std::optional<uint64_t> FileSize(const std::wstring&) override { return std::nullopt; }
    std::time_t Now() override { return 5000; }
};

std::unique_ptr<ImChatWindow> makeWindow(Host*& host) {
    auto h = std::make_unique<Host>();
    host = h.get();
    auto w = std::make_unique<ImChatWindow>(std::move(h));
    w->InitConversation(5, 0);
    return w;
}

_QzMessageReceivedArgs message(const wchar_t* body, int type = 1) {
    _QzMessageReceivedArgs m{};
    m.dialog = 9;
    m.sender = 5;
    m.body = body;
    m.contentType = type;
    return m;
}

}  // namespace

TEST(ChatWindow, TypedBoldColouredTextLeavesAsMarkupAndEchoes) {
    Host* host = nullptr;
    auto w = makeWindow(host);
    QFont bold("Helvetica");
    bold.setPointSizeF(14);
    bold.setBold(true);
    w->inputView()->setCurrentFont(bold);
    w->inputView()->setTextColor(QColor(255, 0, 0));
    QTest::keyClicks(w->inputView(), "a<b");
    QTest::keyClick(w->inputView(), Qt::Key_Return);
    ASSERT_EQ(host->sent.size(), 1u);
    const std::wstring& markup = host->sent[0].first;
    EXPECT_EQ(host->sent[0].second, 1);
    EXPECT_NE(markup.find(L"Color='33488896'"), std::wstring::npos) << markup.c_str();
    EXPECT_NE(markup.find(L"<B>a&lt;b</B>"), std::wstring::npos);
    EXPECT_TRUE(w->inputView()->document()->isEmpty());
    EXPECT_NE(w->receivedView()->toPlainText().indexOf("a<b"), -1);

    // Ctrl+Return breaks the line and sends nothing.
    QTest::keyClicks(w->inputView(), "x");
    QTest::keyClick(w->inputView(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(host->sent.size(), 1u);
    EXPECT_NE(w->inputView()->document()->toRawText().indexOf(QChar(0x2028)), -1);
}

// Before any font setting, text is typed in 14 points: the markup says Size 10, which the
// receiving view shows at 13 pixels (not the platform's small default).
TEST(ChatWindow, TypingStartsInFourteenPoints) {
    Host* host = nullptr;
    auto w = makeWindow(host);
    QTest::keyClicks(w->inputView(), "hi");
    w->OnSendMsg();
    ASSERT_EQ(host->sent.size(), 1u);
    EXPECT_NE(host->sent[0].first.find(L"Size='10'"), std::wstring::npos)
        << QString::fromStdWString(host->sent[0].first).toStdString();
}

TEST(ChatWindow, ReceivedMarkupIsShownInertAndTheWindowStaysHidden) {
    Host* host = nullptr;
    auto w = makeWindow(host);
    w->OnMessageReceived(message(
        L"<Font Face='NoSuchFace' Color='16711680' Size='10'><B>hi <script>alert(1)</script>"
        L"<img src='http://198.51.100.1/x.png'/><a href='http://198.51.100.1/'>link</a>"
        L"<OBJECT TYPE=\"IMG\" ID=\"http://198.51.100.1/y.png\">x</OBJECT></B></Font>"));
    EXPECT_FALSE(w->isVisible());
    const QString shown = w->receivedView()->toPlainText();
    EXPECT_NE(shown.indexOf("hi alert(1)link[图片]"), -1) << shown.toStdString();
    EXPECT_EQ(w->receivedView()->document()->toHtml().indexOf("198.51.100.1"), -1);
    EXPECT_EQ(w->lastReceivedPlainText(), L"hi alert(1)link[图片]");

    // A plain body keeps its angle brackets as text.
    w->OnMessageReceived(message(L"<b>not bold</b>", 0));
    EXPECT_NE(w->receivedView()->toPlainText().indexOf("<b>not bold</b>"), -1);

    // A received nudge brings the window forward and shakes it.
    _QzNudgeReceivedArgs nudge{};
    w->OnNudgeReceived(nudge);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->shakes(), 1);
    EXPECT_NE(w->receivedView()->toPlainText().indexOf(QString::fromUtf8("给您发送了一个窗口闪屏")),
              -1);
}

// The received view asks about a face once, yet a font added while the program runs is used by
// the next message that names it.
TEST(ChatWindow, AFaceAddedWhileRunningIsUsedByTheNextMessage) {
    // A system font under a family name no system has: the same bytes, the name table renamed.
    QFile file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    if (!file.open(QIODevice::ReadOnly)) GTEST_SKIP() << "no DejaVu Sans to rename";
    QByteArray bytes = file.readAll();
    const QString from = "DejaVu Sans", to = "Talvex Sans";
    bytes.replace(from.toLatin1(), to.toLatin1());
    auto utf16be = [](const QString& s) {
        QByteArray out;
        for (QChar c : s) out.append('\0').append(static_cast<char>(c.unicode()));
        return out;
    };
    bytes.replace(utf16be(from), utf16be(to));

    Host* host = nullptr;
    auto w = makeWindow(host);
    auto familyOf = [&](const QString& text) {
        const QTextCursor at = w->receivedView()->document()->find(text);
        return at.isNull() ? QString("(not shown)") : at.charFormat().font().family();
    };
    w->OnMessageReceived(message(L"<Font Face='Talvex Sans' Size='10'>before</Font>"));
    EXPECT_EQ(familyOf("before"), "Helvetica");
    w->OnMessageReceived(message(L"<Font Face='Talvex Sans' Size='10'>again</Font>"));
    EXPECT_EQ(familyOf("again"), "Helvetica");

    const int id = QFontDatabase::addApplicationFontFromData(bytes);
    ASSERT_NE(id, -1);
    ASSERT_TRUE(QFontDatabase::applicationFontFamilies(id).contains(to));
    w->OnMessageReceived(message(L"<Font Face='Talvex Sans' Size='10'>after</Font>"));
    EXPECT_EQ(familyOf("after"), to);
    QFontDatabase::removeApplicationFont(id);
}

// A chat exchange drawn by the window, kept as a picture in the build tree for review.
TEST(ChatWindow, ExchangeGrabIsAPicture) {
    Host* host = nullptr;
    auto w = makeWindow(host);
    w->inputView()->setTextColor(QColor(0, 0, 200));
    QTest::keyClicks(w->inputView(), "Hello, are you there?");
    w->OnSendMsg();
    w->OnMessageReceived(
        message(L"<Font Face='Helvetica' Color='33488896' weight = '9' Size='10'><B>Yes! "
                L"&lt;script&gt; stays text</B></Font>"));
    w->Show();
    const QString dir = QString(TALVEX_BUILD_DIR) + "/window_shots";
    QDir().mkpath(dir);
    const QImage shot = w->window()->grab().toImage();
    ASSERT_TRUE(shot.save(dir + "/chat_exchange.png"));
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 4)
        for (int x = 0; x < shot.width(); x += 4) colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 3u);
    w->Close();
}
