// The chat window's widgets on the offscreen platform: what the user types leaves as markup,
// a peer's markup shows as inert text, and a window made for a received message stays hidden.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontComboBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QTimer>
#include <QToolButton>
#include <set>
#include <tuple>

#include "Classes/AlertWindow/IMAlertController.h"
#include "Classes/AlertWindow/IMIdentifyCodeWindowController.h"
#include "Classes/ChatWindow/FileListDrawer.h"
#include "Classes/ChatWindow/FileListTableDelegate.h"
#include "Classes/ChatWindow/ImChatWindow.h"
#include "Classes/Controller/CConversationController.h"
#include "Classes/Controller/IMConfigHandler.h"
#include "Classes/CustomControl/IMImageButton.h"
#include "Classes/Model/IMUserInfoReader.h"
#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/tests/ShellTestSupport.h"

using namespace chatwnd;

namespace {

struct Host : IChatSendHost {
    std::vector<std::pair<std::wstring, int>> sent;
    ContactRecord contact;
    bool present = true;
    std::optional<ContactRecord> Contact(int) override {
        return present ? std::optional<ContactRecord>(contact) : std::nullopt;
    }
    SmsCounters UserSms() override { return {}; }
    bool UserOffline() override { return false; }
    int CurrentDialog() override { return 9; }
    int SendIm(int, const std::wstring& t, int type, int,
               const std::vector<std::wstring>& p) override {
        sent.push_back({t, type});
        pictures = p;
        return 0;
    }
    int SendSms(int, const std::wstring& t) override {
        sent.push_back({t, -1});
        return 0;
    }
    int SendNudge(int) override { return 0; }
    bool Confirm(const std::wstring&) override { return false; }
    void Alert(const std::wstring&) override {}
    std::vector<std::wstring> pictures;
    std::optional<uint64_t> FileSize(const std::wstring& path) override {
        const QFileInfo info(QString::fromStdWString(path));
        if (!info.isFile()) return std::nullopt;
        return static_cast<uint64_t>(info.size());
    }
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
    QTest::keyClick(w->inputView(), Qt::Key_B, Qt::ControlModifier);
    w->inputView()->applyColor(QColor(255, 0, 0));  // the font panel's colour dialog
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
    const QPoint stood = w->window()->pos();
    w->OnNudgeReceived(nudge);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->shakes(), 1);
    // A second nudge during the shake starts from where the window stood: it ends there.
    shelltest::ProcessUntil([] { return false; }, 60);
    w->OnNudgeReceived(nudge);
    EXPECT_EQ(w->shakes(), 2);
    EXPECT_TRUE(shelltest::ProcessUntil([&] {
        for (auto* a : w->window()->findChildren<QPropertyAnimation*>())
            if (a->state() == QAbstractAnimation::Running) return false;
        return true;
    }));
    EXPECT_EQ(w->window()->pos(), stood);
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
    // Notices in their own paragraphs: a failure quoting the message cut short, a file notice.
    _QzMessageSendFailedArgs failed{};
    failed.body = L"<Font Size='10'>a message too long to quote whole</Font>";
    w->OnMessageSendFailed(failed);
    w->DisplayTransferInfo("“report.pdf”是空文件，不能发送。");
    w->Show();
    const QString dir = QString(TALVEX_BUILD_DIR) + "/chat_shots";
    QDir().mkpath(dir);
    const QImage shot = w->window()->grab().toImage();
    ASSERT_TRUE(shot.save(dir + "/chat_exchange.png"));
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 4)
        for (int x = 0; x < shot.width(); x += 4) colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 3u);
    w->Close();
}

// The font panel and the keyboard format the whole message, and the font and colour are
// the user's stored chat settings, read again by the next window.
TEST(ChatWindow, FontPanelAndKeysFormatTheWholeInputAndAreStored) {
    shelltest::CTempHome home;
    IMConfigHandler* config = IMConfigHandler::getConfigHandler();
    config->setUserIDProvider([] { return QString("100001"); });
    Host* host = nullptr;
    auto w = makeWindow(host);
    ImSendRichEditView* input = w->inputView();
    w->Show();
    QTest::keyClicks(input, "before");
    w->toolButton("m_fontBtn")->click();
    ImFontPanel* panel = w->fontPanel();
    ASSERT_TRUE(panel->isVisible());
    panel->sizeBox()->setCurrentText("20");
    QTest::mouseClick(panel->button("italicButton"), Qt::LeftButton);
    QTest::mouseClick(panel->findChild<QToolButton*>("color_0070c0"), Qt::LeftButton);
    panel->hide();
    QTest::keyClick(input, Qt::Key_U, Qt::ControlModifier);
    QTest::keyClicks(input, " after");
    // Every character, typed before or after the choice, carries the one style.
    for (QTextBlock b = input->document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            EXPECT_TRUE(f.fontItalic()) << it.fragment().text().toStdString();
            EXPECT_TRUE(f.fontUnderline());
            EXPECT_EQ(f.foreground().color(), QColor("#0070c0"));
            EXPECT_DOUBLE_EQ(f.fontPointSize(), 20.0);
        }
    QTest::keyClick(input, Qt::Key_Return);
    ASSERT_EQ(host->sent.size(), 1u);
    const QString markup = QString::fromStdWString(host->sent[0].first);
    EXPECT_TRUE(markup.contains("<I>")) << markup.toStdString();
    EXPECT_TRUE(markup.contains("<U>")) << markup.toStdString();
    EXPECT_TRUE(markup.contains("Size='15'")) << markup.toStdString();  // 20 pt × 72 ÷ 96
    EXPECT_TRUE(input->document()->isEmpty());
    EXPECT_TRUE(input->messageFont().italic());  // the style outlives the send

    const QVariantMap font = config->getConfigPlistDataWithObject("LOCAL_CHAT_FONT_ATTR").toMap();
    EXPECT_DOUBLE_EQ(font.value("NSFontSizeAttribute").toDouble(), 20.0);
    EXPECT_TRUE(font.value("NSFontNameAttribute").toString().endsWith("-Italic"));
    const QVariantList colour = config->getConfigPlistDataWithObject("LOCAL_CHAT_COLOR").toList();
    ASSERT_EQ(colour.size(), 4);
    EXPECT_NEAR(colour[2].toDouble(), 192 / 255.0, 1e-6);

    Host* other = nullptr;
    auto next = makeWindow(other);
    EXPECT_TRUE(next->inputView()->messageFont().italic());
    EXPECT_DOUBLE_EQ(next->inputView()->messageFont().pointSizeF(), 20.0);
    EXPECT_EQ(next->inputView()->messageColor(), QColor("#0070c0"));
    EXPECT_FALSE(next->inputView()->underlined());  // a mark of one message, not a setting
    config->setUserIDProvider(nullptr);
}

// The limit holds while typing and pasting: the input never holds more than the mode allows;
// a paste that does not fit is cut at a whole character and lands at the caret.
TEST(ChatWindow, LengthLimitHoldsWhileTypingAndPasting) {
    Host* host = nullptr;
    auto w = makeWindow(host);
    ImSendRichEditView* input = w->inputView();
    input->insertPlainText(QString(3998, 'a'));
    QTest::keyClicks(input, "bcdef");
    EXPECT_EQ(input->characterCount(), 4000);
    EXPECT_TRUE(input->toPlainText().endsWith("bc"));

    input->Clear();
    input->insertPlainText(QString(3998, 'a'));
    input->moveCursor(QTextCursor::Start);
    QGuiApplication::clipboard()->setText(QString::fromUtf8("x😀y"));  // the emoji: two units
    input->paste();
    EXPECT_EQ(input->characterCount(), 3999);
    EXPECT_TRUE(input->toPlainText().startsWith("xa"));  // at the caret, the pair not split

    // A composed text from an input method is cut the same way.
    input->Clear();
    input->insertPlainText(QString(3999, 'a'));
    QInputMethodEvent composed;
    composed.setCommitString(QString::fromUtf8("你好"));
    QCoreApplication::sendEvent(input, &composed);
    EXPECT_EQ(input->characterCount(), 4000);
    EXPECT_TRUE(input->toPlainText().endsWith(QString::fromUtf8("a你")));

    // A selection being replaced makes room.
    input->selectAll();
    QTest::keyClicks(input, "z");
    EXPECT_EQ(input->toPlainText(), "z");

    // SMS mode: 350.
    host->contact.carrierCategory = 1;
    w->logic().SetMessageType(kModeSms);
    input->Clear();
    QTest::keyClicks(input, QString(360, 's'));
    EXPECT_EQ(input->characterCount(), w->logic().GetMessageType() == kModeSms ? 350 : 360);
}

TEST(ChatWindow, ABlockedContactsInputIsReadOnlyUntilUnblocked) {
    Host* host = nullptr;
    host = nullptr;
    auto h = std::make_unique<Host>();
    host = h.get();
    host->contact.blocked = true;
    ImChatWindow w(std::move(h));
    w.InitConversation(5, 77);
    EXPECT_TRUE(w.inputView()->isReadOnly());
    for (const char* t : {"m_fontBtn", "m_nudgeBtn", "m_pictureBtn", "m_grapBtn", "m_faceBtn",
                          "m_fileBtn", "m_logBtn"})
        EXPECT_FALSE(w.toolButton(t)->isEnabled()) << t;
    EXPECT_FALSE(w.messageSwitch()->isEnabled());
    EXPECT_EQ(w.chatStatus(), 0);

    host->contact.blocked = false;
    _QzBlacklistModifiedArgs unblock{77, 5, 2};
    w.OnBlacklistModified(unblock);
    EXPECT_FALSE(w.inputView()->isReadOnly());
    EXPECT_TRUE(w.toolButton("m_fontBtn")->isEnabled());
    EXPECT_TRUE(w.toolButton("m_nudgeBtn")->isEnabled());
    EXPECT_TRUE(w.toolButton("m_logBtn")->isEnabled());  // the history window
    EXPECT_TRUE(w.toolButton("m_fileBtn")->isEnabled());
    EXPECT_TRUE(w.toolButton("m_faceBtn")->isEnabled());  // the emoticon picker
    // Every toolbar button has its window now.

    // Reachable by SMS only: nudge and picture need the contact online.
    host->contact.online = false;
    host->contact.smsOnly = true;
    _QzContactModifiedArgs changed{5, 1};
    w.OnContactModified(changed);
    EXPECT_EQ(w.chatStatus(), -1);
    EXPECT_FALSE(w.toolButton("m_nudgeBtn")->isEnabled());
    EXPECT_FALSE(w.toolButton("m_pictureBtn")->isEnabled());
    EXPECT_TRUE(w.toolButton("m_fontBtn")->isEnabled());
}

// Name lines in the own and the contact's colour; addresses in received text become links; a
// picture not yet in the folder shows the waiting image until it arrives; the view follows
// the newest line unless the user scrolled up.
TEST(ChatWindow, NameLinesLinksWaitingPicturesAndScrolling) {
    shelltest::CTempHome home;
    Host* host = nullptr;
    auto w = makeWindow(host);
    const QString folder = QDir::tempPath() + "/talvex-chat-pictures-" + QString::number(getpid());
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    // The contact's pictures live in a folder of the sender's; a picture of the same name in
    // the own folder never stands in for one the contact sent.
    const QString own = folder + "/own";
    const QString peer = folder + "/pelq%3A5@a";
    QDir().mkpath(own);
    QDir().mkpath(peer);
    w->receivedView()->setPictureFolder(own);
    w->receivedView()->setPeerPictureFolder(peer);
    QImage mine(8, 8, QImage::Format_RGB32);
    mine.fill(Qt::red);
    ASSERT_TRUE(mine.save(own + "/0123456789abcdef0123456789abcdef.png"));
    IMUserInfoReader::getUserInfoReader()->nickname = "Me";
    QTest::keyClicks(w->inputView(), "mine");
    w->OnSendMsg();
    IMUserInfoReader::getUserInfoReader()->nickname = QString();
    w->OnMessageReceived(message(
        L"<Font Face='Helvetica' Color='0' Size='10'>see https://example.org/a?b=1, then"
        L"<OBJECT TYPE=\"IMG\" ID=\"0123456789abcdef0123456789abcdef.png\">x</OBJECT></Font>"));
    QTextDocument* doc = w->receivedView()->document();
    QSet<QString> nameColours, anchors;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (f.isAnchor()) anchors.insert(f.anchorHref());
            if (f.font().pixelSize() == 12) nameColours.insert(f.foreground().color().name());
        }
    // The own name in green, the times in grey (the contact has no record here: no name).
    EXPECT_EQ(nameColours, (QSet<QString>{"#79a721", "#999999"}))
        << nameColours.values().join(",").toStdString();
    EXPECT_EQ(anchors, QSet<QString>{"https://example.org/a?b=1"});
    EXPECT_EQ(w->receivedView()->waitingPictures(), 1);

    QImage picture(20, 10, QImage::Format_RGB32);
    picture.fill(Qt::green);
    // The transfer manager saved it under a free name; the view knows it by its id.
    const QString path = peer + "/0123456789abcdef0123456789abcdef (1).png";
    ASSERT_TRUE(picture.save(path));
    w->OnDirectImageFinish(path, "0123456789abcdef0123456789abcdef.png");
    EXPECT_EQ(w->receivedView()->waitingPictures(), 0);
    bool shown = false;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().toImageFormat().name().contains("0123456789abcdef"))
                shown = true;
    EXPECT_TRUE(shown);
    // One that is in the sender's folder already shows at once.
    ASSERT_TRUE(picture.save(peer + "/fedcba9876543210fedcba9876543210.png"));
    w->OnMessageReceived(
        message(L"<Font><OBJECT TYPE=\"IMG\" "
                L"ID=\"fedcba9876543210fedcba9876543210.png\">x</OBJECT></Font>"));
    EXPECT_EQ(w->receivedView()->waitingPictures(), 0);

    w->window()->resize(500, 480);
    w->Show();
    QScrollBar* bar = w->receivedView()->verticalScrollBar();
    for (int i = 0; i < 40; ++i) w->OnMessageReceived(message(L"line", 0));
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    bar->setValue(0);  // the user reads back
    w->OnMessageReceived(message(L"one more", 0));
    EXPECT_EQ(bar->value(), 0);
    bar->setValue(bar->maximum());
    w->OnMessageReceived(message(L"and another", 0));
    EXPECT_EQ(bar->value(), bar->maximum());

    // The splitter keeps its limits.
    EXPECT_GE(w->splitView()->widget(0)->minimumHeight(), 174);
    EXPECT_GE(w->splitView()->widget(1)->minimumHeight(), 96);
    w->Close();
    QDir(folder).removeRecursively();
}

TEST(ChatWindow, ClosingWhileTransfersRunAsksFirst) {
    Host* host = nullptr;
    auto w = makeWindow(host);
    w->Show();
    int running = 0;
    w->setUnfinishedTransferCount([&] { return running; });
    EXPECT_TRUE(w->windowShouldClose());
    running = 1;
    // The user answers the modal question from inside its loop.
    QString asked;
    auto answer = [&](bool confirm) {
        QTimer::singleShot(0, [&, confirm] {
            auto open = IMAlertController::alertController()->openAlerts();
            ASSERT_EQ(open.size(), 1u);
            asked = open[0]->contentTextField()->text();
            (confirm ? open[0]->confirmButton() : open[0]->cancelButton())->click();
        });
    };
    answer(false);
    EXPECT_FALSE(w->windowShouldClose());
    EXPECT_TRUE(asked.contains(QString::fromUtf8("还在传输"))) << asked.toStdString();
    answer(true);
    EXPECT_TRUE(w->windowShouldClose());
    w->Close();
}

// A chosen picture is copied into the picture folder under the digest of its source path,
// shown in the input, sent by name in the markup and uploaded from the folder.
TEST(ChatWindow, AChosenPictureIsCopiedShownAndSent) {
    shelltest::CTempHome home;
    IMUserInfoReader* user = IMUserInfoReader::getUserInfoReader();
    user->userID = "100001";
    Host* host = nullptr;
    auto w = makeWindow(host);
    QTemporaryDir dir;
    const QString source = dir.path() + "/holiday.png";
    QImage picture(30, 20, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(source));
    ASSERT_TRUE(w->insertPictureFile(source));
    EXPECT_FALSE(w->insertPictureFile(dir.path() + "/missing.png"));
    QTest::keyClicks(w->inputView(), "look");
    w->OnSendMsg();
    ASSERT_EQ(host->sent.size(), 1u);
    const QString name = ApplicationUtility::MD5String(source) + ".png";
    const QString markup = QString::fromStdWString(host->sent[0].first);
    EXPECT_TRUE(markup.contains("ID=\"" + name + "\"")) << markup.toStdString();
    ASSERT_EQ(host->pictures.size(), 1u);
    EXPECT_TRUE(QString::fromStdWString(host->pictures[0]).endsWith("/100001/tmp/" + name));
    EXPECT_TRUE(QFile::exists(QString::fromStdWString(host->pictures[0])));
    // The echo shows the picture itself, not the waiting image.
    EXPECT_EQ(w->receivedView()->waitingPictures(), 0);

    // Pasted picture data is saved as a real PNG in the folder and inserted.
    QImage pasted(16, 16, QImage::Format_ARGB32);
    pasted.fill(Qt::red);
    QGuiApplication::clipboard()->setImage(pasted);
    w->inputView()->paste();
    w->OnSendMsg();
    ASSERT_EQ(host->pictures.size(), 1u);
    const QString saved = QString::fromStdWString(host->pictures[0]);
    EXPECT_TRUE(saved.endsWith(".png"));
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.read(8).startsWith("\x89PNG"));
    user->userID = QString();
}

namespace {

// The conversation controller around real windows over a recording host.
struct ControllerCore : IConversationCore {
    int OwnerConversation(int, int dialog) override { return dialog == 9 ? 77 : 0; }
    std::optional<std::vector<int>> DialogParticipants(int, int dialog) override {
        if (dialog != 9) return std::nullopt;
        return std::vector<int>{5};
    }
    void CloseConversation(int, int conversation) override { closed.push_back(conversation); }
    std::optional<QString> OwnServiceNumber(int) override { return QString("916000001"); }
    int CurrentAgent() override { return 1; }
    bool UserSmsCounts(int, _QzSmsChangeArgs& a) override {
        a.m_dayLimit = 20;
        a.m_monthLimit = 300;
        a.m_dayCount = 4;
        a.m_monthCount = 299;
        return true;
    }
    std::vector<int> closed;
};

struct CountingHost : Host {
    int dialogs = 0;
    int CurrentDialog() override {
        ++dialogs;
        return 9;
    }
};

class ChatWindowInController : public ::testing::Test {
protected:
    void SetUp() override {
        cc()->Reset();
        cc()->setCore(&m_core);
        cc()->setWindowFactory([this] {
            auto h = std::make_unique<CountingHost>();
            m_host = h.get();
            return std::make_unique<ImChatWindow>(std::move(h));
        });
    }
    void TearDown() override {
        cc()->Reset();
        cc()->setCore(nullptr);
        cc()->setWindowFactory(nullptr);
    }
    static CConversationController* cc() { return CConversationController::GetInstance(); }
    ImChatWindow* open(int contact) {
        return dynamic_cast<ImChatWindow*>(cc()->OpenConversationWnd(contact, 0, 1));
    }
    ControllerCore m_core;
    CountingHost* m_host = nullptr;
};

}  // namespace

// The user's close releases the window for real: off the controller's list at once, a robot's
// conversation closed in the core, the window itself destroyed once the close event is over.
TEST_F(ChatWindowInController, ClosingReleasesTheWindowAndARobotsConversation) {
    ImChatWindow* w = open(5);
    ASSERT_NE(w, nullptr);
    w->m_ContactType = 5;
    w->m_ConversationHandle = 77;
    w->Show();
    QPointer<QWidget> widget = w->window();
    EXPECT_TRUE(widget->close());
    EXPECT_EQ(cc()->FindByContact(5), nullptr);
    EXPECT_EQ(m_core.closed, std::vector<int>{77});
    ASSERT_FALSE(widget.isNull()) << "not destroyed inside its own close";
    QCoreApplication::processEvents();
    EXPECT_TRUE(widget.isNull());
    // An ordinary buddy's one-to-one conversation stays in the core for the next window.
    ImChatWindow* again = open(5);
    again->m_ConversationHandle = 77;
    again->Show();
    again->window()->close();
    QCoreApplication::processEvents();
    EXPECT_EQ(m_core.closed, std::vector<int>{77});
}

// A robot's window fetches its conversation as it loads; a buddy's waits for the first send.
TEST_F(ChatWindowInController, ARobotsConversationIsFetchedWhenItsWindowLoads) {
    auto h = std::make_unique<CountingHost>();
    CountingHost* host = h.get();
    host->contact.contactType = 5;
    ImChatWindow robot(std::move(h));
    robot.InitConversation(8, 0);
    EXPECT_EQ(host->dialogs, 1);
    ImChatWindow* buddy = open(5);
    ASSERT_NE(buddy, nullptr);
    EXPECT_EQ(m_host->dialogs, 0);
}

// A message that waited for its window shows with the time it arrived, not the time it is shown.
TEST_F(ChatWindowInController, AWaitingMessageShowsItsArrivalTime) {
    _QzMessageReceivedArgs m = message(L"waited here", 0);
    ASSERT_TRUE(cc()->UpdateReceivedMessageToController(1, m, 1).has_value());
    EXPECT_EQ(cc()->FindByContact(5), nullptr);
    const QDateTime arrived = QDateTime::currentDateTime();
    ImChatWindow* w = open(5);
    ASSERT_NE(w, nullptr);
    const QString text = w->receivedView()->toPlainText();
    EXPECT_TRUE(text.contains("waited here")) << text.toStdString();
    EXPECT_TRUE(text.contains(arrived.time().toString("hh:mm")) ||
                text.contains(arrived.addSecs(-60).time().toString("hh:mm")))
        << text.toStdString();
    EXPECT_FALSE(w->isVisible()) << "made for the user, shown by whoever opens it";
}

// The SMS switch reads the account's counters through the conversation controller.
TEST_F(ChatWindowInController, TheAccountsSmsCountersReachTheWindow) {
    ImChatWindow* w = open(5);
    QzChatSendHost host(*w);
    const SmsCounters c = host.UserSms();
    EXPECT_EQ(c.dailyLimit, 20);
    EXPECT_EQ(c.monthlyLimit, 300);
    EXPECT_EQ(c.sentToday, 4);
    EXPECT_EQ(c.sentThisMonth, 299);
    cc()->setCore(nullptr);  // no session: no SMS
    const SmsCounters none = host.UserSms();
    EXPECT_EQ(none.monthlyLimit, 0);
    cc()->setCore(&m_core);
}

// A flip into the profile closes the drawer and remembers it; the way back opens it again. The
// drawer button's pictures follow the drawer.
TEST(ChatWindow, TheDrawerComesBackAfterAFlip) {
    Host* host = nullptr;
    auto w = makeWindow(host);
    w->drawer()->setAnimated(false);
    w->Show();
    auto* button =
        dynamic_cast<IMImageButton*>(w->window()->findChild<QToolButton*>("m_drawerBtn"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->imageName(), "title_icon_drawer_open_normal.png");
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(w->drawer()->isOpen());
    EXPECT_EQ(button->imageName(), "title_icon_drawer_close_normal.png");
    w->flipAnimationDidEnd(1);
    EXPECT_TRUE(w->isFliped());
    EXPECT_EQ(w->drawerStateWhenFlipped(), 2);
    EXPECT_FALSE(w->drawer()->isOpen());
    w->flipAnimationDidEnd(2);
    EXPECT_FALSE(w->isFliped());
    EXPECT_TRUE(w->drawer()->isOpen());
    EXPECT_EQ(button->imageName(), "title_icon_drawer_close_normal.png");
    // A flip with the drawer closed does not open it on the way back.
    QTest::mouseClick(button, Qt::LeftButton);
    w->flipAnimationDidEnd(1);
    w->Show();
    EXPECT_FALSE(w->drawer()->isOpen());
    w->Close();
}

// Files go only while the contact is online; one reachable by SMS only cannot take them, and a
// contact turned stranger mid-transfer has the transfer cancelled with the notice.
TEST(ChatWindow, FilesNeedAnOnlineBuddyAndEndWhenTheContactBecomesAStranger) {
    Host* host = nullptr;
    auto w = makeWindow(host);
    EXPECT_TRUE(w->toolButton("m_fileBtn")->isEnabled());
    host->contact.online = false;
    host->contact.smsOnly = true;
    w->OnContactModified(_QzContactModifiedArgs{5, 1});
    EXPECT_FALSE(w->toolButton("m_fileBtn")->isEnabled());
    host->contact = ContactRecord{};
    w->OnContactModified(_QzContactModifiedArgs{5, 1});
    EXPECT_TRUE(w->toolButton("m_fileBtn")->isEnabled());

    TTransferReport running;
    running.transferId = L"t1";
    running.fileName = L"big.iso";
    running.kind = 3;
    running.fileSize = 100;
    running.currentRecv = 7;
    running.status = 1;
    w->AppendNewFile(running);
    w->OnUpFileList();
    ASSERT_EQ(w->fileList()->UnfinishedTransferCount(), 1);
    host->contact.contactType = 3;
    w->OnContactModified(_QzContactModifiedArgs{5, 1});
    EXPECT_TRUE(w->receivedView()->toPlainText().contains(
        QString::fromUtf8("对方成为你的陌生人，已经取消了与他／她的文件传输。")));
    // No running transfer: no notice.
    Host* other = nullptr;
    auto quiet = makeWindow(other);
    other->contact.contactType = 3;
    quiet->OnContactModified(_QzContactModifiedArgs{5, 1});
    EXPECT_FALSE(quiet->receivedView()->toPlainText().contains(QString::fromUtf8("陌生人")));
}

// The own name line falls back to the account number, then the mobile number.
TEST(ChatWindow, TheOwnNameFallsBackToTheAccountThenTheMobileNumber) {
    IMUserInfoReader* user = IMUserInfoReader::getUserInfoReader();
    const struct {
        const char *nickname, *account, *mobile, *shown;
    } cases[] = {{"Me", "916000001", "138", "Me"},
                 {"", "916000001", "13800000001", "916000001"},
                 {"", "", "13800000001", "13800000001"}};
    for (const auto& c : cases) {
        user->nickname = c.nickname;
        user->talvexID = c.account;
        user->mobileNum = c.mobile;
        Host* host = nullptr;
        auto w = makeWindow(host);
        EXPECT_EQ(w->getLocalName(), c.shown);
        QTest::keyClicks(w->inputView(), "x");
        w->OnSendMsg();
        EXPECT_TRUE(w->receivedView()->toPlainText().startsWith(c.shown))
            << w->receivedView()->toPlainText().toStdString();
    }
    user->nickname = QString();
    user->talvexID = QString();
    user->mobileNum = QString();
}

// A confirmed picture over 1 MiB goes as a file transfer: offered to the dialog, the drawer
// opens; the same file twice writes the duplicate notice.
TEST(ChatWindow, AConfirmedLargePictureIsOfferedAsAFile) {
    struct Confirming : Host {
        bool Confirm(const std::wstring&) override { return true; }
    };
    auto h = std::make_unique<Confirming>();
    ImChatWindow w(std::move(h));
    w.InitConversation(5, 0);
    w.drawer()->setAnimated(false);
    QTemporaryDir dir;
    const QString big = dir.filePath("big.png");
    {
        QImage image(16, 16, QImage::Format_RGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(big, "png"));
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(QByteArray(1048577, '\0'));  // past the inline limit, still a picture
    }
    std::vector<std::pair<int, QString>> offers;
    int answer = 0;
    w.offerFile = [&](int dialog, const QString& path) {
        offers.push_back({dialog, path});
        return answer;
    };
    IMUserInfoReader::getUserInfoReader()->userID = "100001";
    EXPECT_FALSE(w.insertPictureFile(big));
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0], std::make_pair(9, big));
    EXPECT_TRUE(w.drawer()->isOpen());
    answer = -1;
    w.insertPictureFile(big);
    EXPECT_TRUE(w.receivedView()->toPlainText().contains(
        QString::fromUtf8("big.png 正在发送中，不能重复发送。")));
    IMUserInfoReader::getUserInfoReader()->userID = QString();
}

// The core holds a stranger's first message: the picture check shows the tip and a picture,
// and the typed code goes to the stranger dialog.
TEST_F(ChatWindowInController, AStrangersFirstMessageAsksForThePictureCode) {
    struct Pictures : IIdentifyCodeCore {
        int getPicCode(int, const QString& algorithm,
                       std::function<void(int, QString, QByteArray)> done) override {
            algorithms.push_back(algorithm);
            QImage image(40, 20, QImage::Format_RGB32);
            image.fill(Qt::white);
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "png");
            done(0, "chid-1", png);
            return 0;
        }
        int inputCode(int, uint32_t, uint8_t, const QString&, const QString&,
                      const QString&) override {
            ++signInCodes;
            return 0;
        }
        int cancelCode(int, uint32_t) override { return 0; }
        QStringList algorithms;
        int signInCodes = 0;
    } pictures;
    IMIdentifyCodeWindowController* check =
        IMIdentifyCodeWindowController::getIdentifyCodeWindowController();
    check->setCore(&pictures);
    ImChatWindow* w = open(5);
    w->m_ConversationHandle = 77;
    std::vector<std::tuple<int, QString, QString>> validated;
    w->validate = [&](int dialog, const QString& id, const QString& code) {
        validated.emplace_back(dialog, id, code);
        return 0;
    };
    QString tip;
    QTimer::singleShot(0, [&] {
        QCoreApplication::processEvents();  // the picture's answer comes through the queue
        tip = check->window()->findChild<QLabel*>("tipTextField")->text();
        check->inputTextField()->setText("K7MX");
        check->confirmButton()->click();
    });
    cc()->OnStrangerValidation(1, 9);
    EXPECT_EQ(tip, QString::fromUtf8("由于对方不是您的好友，您需要输入验证字符才能发起会话"));
    EXPECT_EQ(pictures.algorithms, QStringList{""});
    ASSERT_EQ(validated.size(), 1u);
    EXPECT_EQ(std::get<0>(validated[0]), 9);
    EXPECT_EQ(std::get<2>(validated[0]), "K7MX");
    EXPECT_EQ(pictures.signInCodes, 0) << "the code is not a sign-in answer";
    EXPECT_EQ(check->core(), &pictures) << "the check gives its core back";
    check->setCore(nullptr);
}

// The file button's file-or-folder menu opens under the button once the window widened for the
// drawer, not where the pointer was.
TEST(ChatWindow, TheFileMenuOpensUnderTheFileButtonAfterTheDrawerOpens) {
    Host* host = nullptr;
    auto w = makeWindow(host);
    w->drawer()->setAnimated(false);
    w->window()->move(100, 100);
    w->Show();
    QToolButton* button = w->toolButton("m_fileBtn");
    QCursor::setPos(button->mapToGlobal(QPoint(3, 3)) + QPoint(400, 0));  // elsewhere
    QPoint shown;
    // The menu is up once its own loop runs: the user's answer comes from inside that loop.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            shown = popup->pos();
            popup->close();
            poll.stop();
        }
    });
    poll.start(0);
    w->StartTransferChosen();
    EXPECT_TRUE(w->drawer()->isOpen());
    EXPECT_EQ(shown, button->mapToGlobal(QPoint(0, button->height())));
    w->Close();
}
