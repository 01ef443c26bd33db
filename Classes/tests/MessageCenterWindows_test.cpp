// The message center with the real chat windows and conversation controller: a message with
// no window open makes a hidden window, is counted and shown on the tray count; once the
// window is the active window further messages are not counted. The pop-up of waiting
// senders and its buttons.
#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QTest>

#include "Classes/App/IMMessageCenterQtHost.h"
#include "Classes/ChatViews/ImCollectWndController.h"
#include "Classes/ChatWindow/ImChatWindow.h"
#include "Classes/Controller/CConversationController.h"
#include "Classes/MessageCenter/IMMessageStatusItem.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/tests/ContactTableSource.h"
#include "Classes/tests/QuietChatHost.h"
#include "Classes/tests/ShellTestSupport.h"
#include "Classes/tests/XvfbChild.h"

using namespace msgcenter;

namespace {

struct Core : IConversationCore {
    int OwnerConversation(int, int dialog) override { return dialog == 9 ? 77 : 0; }
    std::optional<std::vector<int>> DialogParticipants(int, int dialog) override {
        if (dialog != 9) return std::nullopt;
        return std::vector<int>{5};
    }
    void CloseConversation(int, int) override {}
    std::optional<QString> OwnServiceNumber(int) override { return std::nullopt; }
    int CurrentAgent() override { return 1; }
};

using QuietHost = shelltest::QuietChatHost;

}  // namespace

TEST(MessageCenterWindows, AWaitingSenderIsCountedAndItsWindowMadeWhenOpened) {
    Core core;
    auto* cc = CConversationController::GetInstance();
    cc->Reset();
    cc->setCore(&core);
    cc->setWindowFactory(
        [] { return std::make_unique<chatwnd::ImChatWindow>(std::make_unique<QuietHost>()); });
    cc->setPlainTextReader(&chatwnd::ReceivedPlainText);
    IMMessageCenterQtHost host;
    auto* mc = IMMessageCenterWindowController::messageCenterWindowController();
    mc->setHost(&host);
    mc->resetMessageCenter();

    _QzMessageReceivedArgs m{};
    m.dialog = 9;
    m.sender = 5;
    m.body = L"<Font Face='A'><B>hello</B></Font>";
    m.contentType = 1;
    mc->handleReceivedMessageWithAgent(1, m);
    EXPECT_EQ(cc->FindByContact(5), nullptr) << "a waiting message makes no window";
    EXPECT_EQ(cc->waitingCount(5), 1u);
    EXPECT_EQ(mc->allMessagesCount(), 1);
    EXPECT_EQ(host.trayText(), "1");
    EXPECT_EQ(mc->entry(5)->lastmessage, "hello");

    // The contact model does not know this sender: the tray click takes the entry and opens
    // nothing; the host's opener makes the window with what waited, and shows it.
    EXPECT_TRUE(mc->showMessageCenterWindow());
    EXPECT_EQ(cc->FindByContact(5), nullptr);
    EXPECT_EQ(host.trayText(), "");
    host.OpenChatWindow(5, false);
    auto* w = dynamic_cast<chatwnd::ImChatWindow*>(cc->FindByContact(5));
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_NE(w->receivedView()->toPlainText().indexOf("hello"), -1);
    EXPECT_EQ(cc->waitingCount(5), 0u);
    cc->setPlainTextReader(nullptr);

    mc->resetMessageCenter();
    mc->setHost(nullptr);
    cc->Reset();
    cc->setCore(nullptr);
    cc->setWindowFactory(nullptr);
}

namespace {

struct TwoSenders : Core {
    int OwnerConversation(int, int dialog) override { return dialog; }
    std::optional<std::vector<int>> DialogParticipants(int, int dialog) override {
        if (dialog < 9 || dialog > 11) return std::nullopt;
        return std::vector<int>{dialog - 4};
    }
};

class MessageCenterPopupTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_source.contacts = {{5, shelltest::TableBuddy(5, "Bob", {0}, 400)},
                             {6, shelltest::TableBuddy(6, "Carol", {0}, 400)},
                             {7, shelltest::TableBuddy(7, "Dave", {0}, 400)}};
        IMContactReader::getContactReader()->setContactSource(&m_source);
        IMContactReader::getContactReader()->initializeContactReader();
        IMContactReader::getContactReader()->updateContactData();
        cc()->Reset();
        cc()->setCore(&m_core);
        cc()->setWindowFactory(
            [] { return std::make_unique<chatwnd::ImChatWindow>(std::make_unique<QuietHost>()); });
        cc()->setPlainTextReader(&chatwnd::ReceivedPlainText);
        mc()->setHost(&m_host);
        mc()->resetMessageCenter();
    }
    void TearDown() override {
        mc()->resetMessageCenter();
        mc()->setHost(nullptr);
        cc()->Reset();
        cc()->setCore(nullptr);
        cc()->setWindowFactory(nullptr);
        cc()->setPlainTextReader(nullptr);
        IMContactReader::getContactReader()->clearContactData();
        IMContactReader::getContactReader()->setContactSource(nullptr);
    }
    static CConversationController* cc() { return CConversationController::GetInstance(); }
    static IMMessageCenterWindowController* mc() {
        return IMMessageCenterWindowController::messageCenterWindowController();
    }
    void receive(int dialog, const wchar_t* body = L"hi") {
        _QzMessageReceivedArgs m{};
        m.dialog = dialog;
        m.sender = dialog - 4;
        m.body = body;
        m.contentType = 1;
        mc()->handleReceivedMessageWithAgent(1, m);
    }
    QWidget* chat(int contact) {
        auto* w = dynamic_cast<chatwnd::ImChatWindow*>(cc()->FindByContact(contact));
        return w ? w->window() : nullptr;
    }
    QStringList gridTexts() {
        QStringList out;
        QListWidget* grid = m_host.popup()->messageCollectionView();
        for (int i = 0; i < grid->count(); ++i) out << grid->item(i)->text();
        return out;
    }

    shelltest::CTableSource m_source;
    TwoSenders m_core;
    IMMessageCenterQtHost m_host;
};

// The pop-up lists the waiting senders newest first with their counts; its buttons open all,
// ignore all, and a click on a sender opens that one; an entry goes when its window closes.
TEST_F(MessageCenterPopupTest, PopupListsSendersAndItsButtonsAct) {
    receive(9);
    receive(9);
    QTest::qWait(5);  // the arrival times differ
    receive(10);
    EXPECT_EQ(m_host.trayText(), "2");
    ASSERT_TRUE(mc()->showMessageCenterWindow());
    IMMessageCenterWindow* popup = m_host.popup();
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(gridTexts(), (QStringList{"Carol (1)", "Bob (2)"}));
    EXPECT_TRUE(popup->countTextField()->text().startsWith("2"));
    // A second click on the tray hides it again.
    EXPECT_TRUE(mc()->showMessageCenterWindow());
    EXPECT_FALSE(popup->isVisible());

    // A click on a sender opens that sender's window and takes its entry.
    ASSERT_TRUE(mc()->showMessageCenterWindow());
    QListWidget* grid = popup->messageCollectionView();
    const QRect bob = grid->visualItemRect(grid->item(1));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, bob.center());
    ASSERT_NE(chat(5), nullptr);
    EXPECT_TRUE(chat(5)->isVisible());
    EXPECT_EQ(mc()->entry(5), nullptr);
    EXPECT_EQ(m_host.trayText(), "1");

    // Ignore all: nothing waits, the pop-up is gone and the tray icon is plain.
    receive(9);
    ASSERT_TRUE(mc()->showMessageCenterWindow() && popup->isVisible());
    QTest::mouseClick(popup->ignorAllMessagesWindowButton(), Qt::LeftButton);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(mc()->allMessagesCount(), 0);
    EXPECT_EQ(m_host.trayText(), "");

    // Open all: every waiting sender's window shows.
    chat(5)->hide();
    receive(9);
    receive(10);
    ASSERT_TRUE(mc()->showMessageCenterWindow() && popup->isVisible());
    QTest::mouseClick(popup->showAllMessagesWindowButton(), Qt::LeftButton);
    EXPECT_TRUE(chat(5)->isVisible());
    EXPECT_TRUE(chat(6)->isVisible());
    EXPECT_EQ(mc()->allMessagesCount(), 0);

    // Closing a sender's window takes its entry, as its becoming the active window would.
    chat(6)->hide();
    receive(10);
    ASSERT_NE(mc()->entry(6), nullptr);
    chat(6)->show();
    chat(6)->close();
    EXPECT_EQ(mc()->entry(6), nullptr);
    EXPECT_EQ(mc()->allMessagesCount(), 0);
    // The main-window button without a main window does nothing.
    receive(10);
    receive(9);
    ASSERT_TRUE(mc()->showMessageCenterWindow());
    QTest::mouseClick(popup->mainWindowButton(), Qt::LeftButton);
    EXPECT_FALSE(popup->isVisible());
}

}  // namespace

// The status item: its icon carries the number of waiting senders and follows the message
// center exactly; its panel lists them oldest first and opens, ignores or shows the main window.
TEST_F(MessageCenterPopupTest, StatusItemFollowsTheCenterAndItsPanelActs) {
    QImage icon;
    IMMessageStatusItemController::setPlatform(
        [] { return QRect(600, 0, 30, 22); },
        [&icon](const QIcon& i) { icon = i.pixmap(64, 64).toImage(); });
    IMMessageStatusItemController* item = IMMessageStatusItemController::statusItemController();
    EXPECT_TRUE(IMMessageStatusItemController::IsExist());
    const auto shows = [&icon](const QString& count) {
        return icon == StatusItemIcon(count).pixmap(64, 64).toImage();
    };
    receive(9, L"<Font Face='A'>first</Font>");
    receive(9, L"<Font Face='A'>second</Font>");
    receive(10);
    receive(11);
    EXPECT_TRUE(shows("3"));
    EXPECT_EQ(m_host.trayText(), "3");

    item->toggleStatusBarPanel();
    IMMessagePanelController* panel = item->panelController();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(item->hasActiveIcon());
    // It grows out of the item, transparent at first, in 0.15 s.
    QAbstractAnimation* opening = panel->openingAnimation();
    ASSERT_NE(opening, nullptr);
    EXPECT_EQ(opening->totalDuration(), 150);
    EXPECT_EQ(panel->geometry(), QRect(600, 0, 30, 22));
    EXPECT_DOUBLE_EQ(panel->windowOpacity(), 0.0);
    opening->setCurrentTime(75);
    EXPECT_GT(panel->windowOpacity(), 0.0);
    EXPECT_LT(panel->windowOpacity(), 1.0);
    opening->setCurrentTime(150);
    EXPECT_DOUBLE_EQ(panel->windowOpacity(), 1.0);
    EXPECT_EQ(panel->size(), QSize(315, 417));
    EXPECT_EQ(panel->panelView()->arrowX(), 615 - panel->x());
    ASSERT_EQ(panel->tableView()->numberOfRows(), 3);
    const auto& rows = mc()->messageCollectionArray();
    EXPECT_EQ(rows[0]->buddyShowName, "Bob");
    EXPECT_EQ(rows[0]->lastmessage, "second");
    EXPECT_EQ(rows[0]->messageCountString, "2");
    EXPECT_EQ(rows[2]->buddyShowName, "Dave");

    // A click on Carol's row opens her window, closes the panel and drops the highlight.
    QTest::mouseClick(panel->tableView(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 70 + 35));
    ASSERT_NE(chat(6), nullptr);
    EXPECT_TRUE(chat(6)->isVisible());
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(item->hasActiveIcon());
    EXPECT_EQ(mc()->entry(6), nullptr);
    EXPECT_TRUE(shows("2"));

    // Escape closes it; Open all shows every waiting sender's window.
    item->toggleStatusBarPanel();
    ASSERT_TRUE(panel->isVisible());
    QTest::keyClick(panel, Qt::Key_Escape);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(item->hasActiveIcon());
    item->toggleStatusBarPanel();
    QTest::mouseClick(panel->viewButton(), Qt::LeftButton);
    EXPECT_TRUE(chat(5)->isVisible());
    EXPECT_TRUE(chat(7)->isVisible());
    EXPECT_EQ(mc()->allMessagesCount(), 0);
    EXPECT_TRUE(shows(""));

    // Ignore all empties the center; the panel and the icon follow.
    for (int d : {9, 10, 11}) chat(d - 4)->hide();
    receive(9);
    receive(10);
    EXPECT_TRUE(shows("2"));
    item->toggleStatusBarPanel();
    QTest::mouseClick(panel->ignoreButton(), Qt::LeftButton);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(mc()->allMessagesCount(), 0);
    EXPECT_TRUE(shows(""));
    EXPECT_FALSE(chat(5)->isVisible());

    // With nobody waiting a click shows the main window instead of an empty panel.
    item->toggleStatusBarPanel();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(item->hasActiveIcon());

    // An open panel follows the center: the last sender taken elsewhere closes it.
    receive(10);
    item->toggleStatusBarPanel();
    ASSERT_TRUE(panel->isVisible());
    mc()->showChatWindowWithBuddyID(6);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(item->hasActiveIcon());

    IMMessageStatusItemController::uninit();
    IMMessageStatusItemController::setPlatform(nullptr, nullptr);
    EXPECT_FALSE(IMMessageStatusItemController::IsExist());
}

TEST(MessageStatusItem, LengthAndNumberForTheSenderCount) {
    const struct {
        int senders, length, shown;
    } cases[] = {{0, 30, 0}, {1, 35, 1}, {9, 35, 9}, {10, 45, 10}, {120, 45, 99}};
    for (const auto& c : cases) {
        EXPECT_EQ(IMMessageStatusItemView::lengthFor(c.senders), c.length) << c.senders;
        EXPECT_EQ(IMMessageStatusItemView::shownNumber(c.senders), c.shown) << c.senders;
    }
    EXPECT_EQ(IMMessagePanelController::heightFor(3), 417);
}

namespace {

const char* const kPanelChild = "TALVEX_STATUS_PANEL_CHILD";

QString ShotDir() { return QString(TALVEX_BUILD_DIR) + "/message_center_shots"; }

// A grab is a picture: not one flat colour.
int Colours(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
    return static_cast<int>(colours.size());
}

}  // namespace

TEST(StatusPanelXvfb, GrabsThePanelAndTheEmoticonsOnARealDisplay) {
    if (getenv(kPanelChild)) GTEST_SKIP() << "the child runs the windows";
    QDir(ShotDir()).removeRecursively();
    shelltest::RunChildUnderXvfb(kPanelChild, "MessageCenterPopupTest.GrabsUnderXvfb", {},
                                 "1280x800x24", true);
    for (const char* name : {"status_panel.png", "chat_emoticons.png", "emoticon_picker.png"}) {
        const QImage shot(ShotDir() + "/" + name);
        ASSERT_FALSE(shot.isNull()) << name;
        EXPECT_GT(Colours(shot), 40) << name;
    }
}

TEST_F(MessageCenterPopupTest, GrabsUnderXvfb) {
    if (!getenv(kPanelChild)) GTEST_SKIP() << "runs under Xvfb only, started by StatusPanelXvfb";
    QDir().mkpath(ShotDir());
    IMMessageStatusItemController::setPlatform([] { return QRect(900, 0, 30, 22); }, nullptr);
    IMMessageStatusItemController* item = IMMessageStatusItemController::statusItemController();
    receive(9, L"<Font Face='A' Size='10'>see you at eight :)</Font>");
    receive(9,
            L"<Font Face='A' Size='10'>bring cake <OBJECT TYPE=\"CE\" NAME=\"蛋糕\" "
            L"ID=\"ce_cake\">/cake</OBJECT></Font>");
    receive(10, L"where are you? :(");
    receive(11);
    receive(11);
    receive(11);
    item->toggleStatusBarPanel();
    IMMessagePanelController* panel = item->panelController();
    // Shown, active, and grown to its frame (the opening's animation is over).
    ASSERT_TRUE(shelltest::ProcessUntil([&] {
        return panel->isVisible() && panel->isActiveWindow() && !panel->openingAnimation();
    }));
    QTest::mouseMove(panel->tableView(), QPoint(120, 105));
    QTest::qWait(50);
    ASSERT_TRUE(panel->grab().save(ShotDir() + "/status_panel.png"));
    EXPECT_EQ(panel->size(), QSize(315, 417));

    // The first sender's window with its emoticons, and its picker open.
    QTest::mouseClick(panel->tableView(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 35));
    auto* w = dynamic_cast<chatwnd::ImChatWindow*>(cc()->FindByContact(5));
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return w->isVisible(); }));
    w->OnMessageReceived([] {
        _QzMessageReceivedArgs m{};
        m.dialog = 9;
        m.sender = 5;
        m.body = L"plain :D ;) <3 (y) and http://example.org/a:p";
        m.contentType = 0;
        return m;
    }());
    QTest::qWait(50);
    ASSERT_TRUE(w->window()->grab().save(ShotDir() + "/chat_emoticons.png"));
    QTest::mouseClick(w->window()->findChild<QToolButton*>("m_faceBtn"), Qt::LeftButton);
    ImCollectWndController* picker = w->facePicker();
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return picker->isVisible(); }));
    QTest::mouseMove(picker->grid()->findChild<ImFaceImageView*>("ce_rose"));
    QTest::qWait(50);
    ASSERT_TRUE(picker->grab().save(ShotDir() + "/emoticon_picker.png"));
    IMMessageStatusItemController::uninit();
    IMMessageStatusItemController::setPlatform(nullptr, nullptr);
}
