// The chat window's rules end to end, under one virtual X display with a window manager: Alice's
// program (this process, over the real client interface) against the loopback service, with
// Bob's copy of the program signed in beside it. Alice writes to Bob by SMS through the switch,
// cut at 350 characters while she types, and to a buddy that is only a phone number; the
// service keeps both SMS. She blacklists Bob while his chat window is open, and the window turns
// read-only at once. Her first message to a stranger waits for the picture code and goes once
// she typed it. A robot's window closed by her ends its conversation on the service.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QStandardPaths>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

#include "Classes/AlertWindow/IMIdentifyCodeWindowController.h"
#include "Classes/ChatWindow/ImChatWindow.h"
#include "Classes/Controller/CConversationController.h"
#include "Classes/MainWindow/IMBuddyMenus.h"
#include "Classes/MainWindow/IMBuddyOutlineViewDataSource.h"
#include "Classes/MainWindow/IMMainWindowController.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/tests/ServiceShellTest.h"
#include "Classes/tests/XvfbChild.h"

namespace {

const char* const kChild = "TALVEX_CHAT_RULES_CHILD";

QString Root() { return QString(TALVEX_BUILD_DIR) + "/chat_rules"; }
QString Demo() { return QString(TALVEX_BUILD_DIR) + "/talvex_demo"; }

TEST(ChatRulesXvfbTest, SmsBlacklistStrangerAndRobotThroughTheWindows) {
    if (getenv(kChild)) GTEST_SKIP() << "the child runs the windows";
    if (!QFile::exists(Demo())) GTEST_SKIP() << "no window driver program in this build";
    if (QStandardPaths::findExecutable("xvfb-run").isEmpty()) GTEST_SKIP() << "no xvfb-run";
    shelltest::RunChildUnderXvfb(kChild, "ChatRulesXvfbChildTest.*", {}, "1280x800x24", true);
}

// Runs under Xvfb only, started by ChatRulesXvfbTest.
class ChatRulesXvfbChildTest : public shelltest::CServiceShellTest {
protected:
    void SetUp() override {
        if (!getenv(kChild)) GTEST_SKIP() << "runs under Xvfb only, started by its parent";
        startShell(talvex::testing::CLoginService::SampleAccounts());
        chatwnd::InstallChatWindowFactory();
        // The chat windows reach the core's conversations and SMS counts as in the program.
        CConversationController::GetInstance()->setCore(&m_conversations);
    }
    void TearDown() override {
        if (m_bob.state() != QProcess::NotRunning) {
            m_bob.kill();
            m_bob.waitForFinished(5000);
        }
        CServiceShellTest::TearDown();
        CConversationController::GetInstance()->setCore(nullptr);
    }
    static IMBuddyInfo* Contact(const QString& name) {
        for (IMBuddyInfo* b : IMContactReader::getContactReader()->getAllBuddy())
            if (b->showName == name) return b;
        return nullptr;
    }
    static chatwnd::ImChatWindow* ChatWith(const QString& name) {
        const IMBuddyInfo* b = Contact(name);
        return b ? dynamic_cast<chatwnd::ImChatWindow*>(
                       CConversationController::GetInstance()->FindByContact(b->handle))
                 : nullptr;
    }
    // The contact's first row in the buddy list, in view.
    QPoint Row(const QString& name) {
        IMOutlineView* view = m_main->mainOutlineView();
        view->expandAll();
        const auto rows = m_main->dataSource()->indexesForBuddy(Contact(name)->handle);
        if (rows.empty()) return {};
        view->scrollTo(rows.front());
        view->setCurrentIndex(rows.front());
        return view->visualRect(rows.front()).center();
    }
    // Opens the contact's chat as the user does, by a double click on the row.
    chatwnd::ImChatWindow* Open(const QString& name) {
        EXPECT_TRUE(shelltest::ProcessUntil([&] { return Contact(name) != nullptr; }, 30000))
            << name.toStdString();
        if (!Contact(name)) return nullptr;
        windowtest::DoubleClick(m_main->mainOutlineView()->viewport(), Row(name));
        EXPECT_TRUE(shelltest::ProcessUntil(
            [&] { return ChatWith(name) && ChatWith(name)->isVisible(); }, 30000))
            << name.toStdString();
        chatwnd::ImChatWindow* w = ChatWith(name);
        if (w) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(w->window()));
        }
        return w;
    }
    static void Send(chatwnd::ImChatWindow* w, const QString& text) {
        w->inputView()->setFocus();
        QTest::keyClicks(w->inputView(), text);
        QTest::mouseClick(w->window()->findChild<QPushButton*>("sendButton"), Qt::LeftButton);
    }
    static std::string Why(chatwnd::ImChatWindow* w) {
        const IMBuddyInfo* b =
            IMContactReader::getContactReader()->getBuddyInfoWithBuddyID(w->m_ContactHandle);
        _QzSmsChangeArgs a{};
        a.m_contactHandle = w->m_ContactHandle;
        CConversationController::GetInstance()->GetUserSmsAvailable(a);
        return QString("; carrier %1 status %2 receives %3 chat %4; sms day %5/%6 month %7/%8")
            .arg(b ? b->carrierCategory : -1)
            .arg(b ? b->carrierStatus : -1)
            .arg(b ? b->isReceiveSMS : -1)
            .arg(w->chatStatus())
            .arg(a.m_dayCount)
            .arg(a.m_dayLimit)
            .arg(a.m_monthCount)
            .arg(a.m_monthLimit)
            .toStdString();
    }
    // The SMS the service took from Alice, as its JSON reply.
    std::string Sms() const { return m_service->Command("sms 916000001"); }

    CQzLibConversationCore m_conversations;
    IMMainWindowController* m_main = nullptr;
    QProcess m_bob;
};

TEST_F(ChatRulesXvfbChildTest, SmsBlacklistStrangerAndRobotThroughTheWindows) {
    QDir(Root()).removeRecursively();
    ASSERT_TRUE(shelltest::WriteClientConfig(Root() + "/bob", *m_service, true));
    // Bob's program waits for Alice's last instant message and quits.
    shelltest::StartDemo(m_bob, kChild, Root() + "/bob",
                         {"--account", "916000002", "--password", "bob & = pass", "--peer", "Alice",
                          "--expect", "see you, Bob", "--limit-ms", "120000"});
    ASSERT_TRUE(m_service->Ok("set 916000001 stranger_check {\"times\": 1}"));
    m_main = signIn("916000001", "alice-pass1");
    ASSERT_NE(m_main, nullptr);
    // A conversation opened before Alice heard Bob is online starts nowhere.
    ASSERT_TRUE(shelltest::ProcessUntil(
        [&] { return Contact("Bob") && Contact("Bob")->isOnline(); }, 60000))
        << QString::fromUtf8(m_bob.readAll()).toStdString();

    // Bob by SMS through the switch: what she types stops at 350 characters.
    chatwnd::ImChatWindow* bob = Open("Bob");
    ASSERT_NE(bob, nullptr);
    QToolButton* phone = bob->window()->findChild<QToolButton*>("m_msgSwitchPhoneBtn");
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return phone->isEnabled(); }, 30000))
        << "the switch stays off: " << phone->toolTip().toStdString() << Why(bob);
    QTest::mouseClick(phone, Qt::LeftButton);
    EXPECT_EQ(bob->messageSwitch()->value(), 100);
    const QString longText = QString(340, QChar('s')) + "0123456789ABCDEFGHIJ";
    bob->inputView()->setFocus();
    QTest::keyClicks(bob->inputView(), longText);
    EXPECT_EQ(bob->inputView()->toPlainText(), longText.left(350));
    QTest::mouseClick(bob->window()->findChild<QPushButton*>("sendButton"), Qt::LeftButton);
    const std::string sent350 = longText.left(350).toStdString();
    EXPECT_TRUE(
        shelltest::ProcessUntil([&] { return Sms().find(sent350) != std::string::npos; }, 30000))
        << Sms();
    EXPECT_EQ(Sms().find(longText.left(351).toStdString()), std::string::npos);

    // Back to instant messages: Bob's program gets the last one and ends.
    QTest::mouseClick(bob->window()->findChild<QToolButton*>("m_msgSwitchPcBtn"), Qt::LeftButton);
    EXPECT_EQ(bob->messageSwitch()->value(), 0);
    Send(bob, "see you, Bob");
    EXPECT_TRUE(shelltest::ProcessUntil(
        [&] {
            return m_service->Command("received 916000002").find("see you, Bob") !=
                   std::string::npos;
        },
        30000))
        << m_service->Command("received 916000002") << "\n"
        << bob->receivedView()->toPlainText().toStdString() << "\n"
        << Sms();
    ASSERT_TRUE(m_bob.waitForFinished(120000));
    const std::string bobLog = QString::fromUtf8(m_bob.readAll()).toStdString();
    EXPECT_EQ(m_bob.exitCode(), 0) << bobLog;

    // A buddy that is only a phone number is written to by SMS, with no switch to turn.
    chatwnd::ImChatWindow* grandma = Open("Grandma");
    ASSERT_NE(grandma, nullptr);
    EXPECT_EQ(grandma->messageSwitch()->value(), 100);
    Send(grandma, "dinner at six");
    EXPECT_TRUE(shelltest::ProcessUntil(
        [&] { return Sms().find("dinner at six") != std::string::npos; }, 30000))
        << Sms();
    EXPECT_NE(Sms().find("13900000009"), std::string::npos) << Sms();

    // Bob blacklisted from the buddy menu while his window is open: it turns read-only.
    ASSERT_TRUE(bob->isVisible());
    EXPECT_FALSE(bob->inputView()->isReadOnly());
    {
        windowtest::CAlertAnswerer yes(true);
        IMOutlineView* view = m_main->mainOutlineView();
        const QPoint at = Row("Bob");
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(view->viewport(), &event);
        QMenu* menu = m_main->menuForShowWithOutlineView(view);
        ASSERT_NE(menu, nullptr);
        menu->hide();
        QAction* blacklist = IMBuddyMenus::itemWithTag(menu, 2005);
        ASSERT_NE(blacklist, nullptr);
        ASSERT_TRUE(blacklist->isEnabled());
        blacklist->trigger();
        EXPECT_TRUE(shelltest::ProcessUntil(
            [&] {
                return m_service->Command("lists 916000001").find("\"blacklist\": [{") !=
                       std::string::npos;
            },
            30000))
            << m_service->Command("lists 916000001");
        EXPECT_TRUE(shelltest::ProcessUntil([&] { return bob->inputView()->isReadOnly(); }, 30000));
    }
    EXPECT_NE(m_service->Command("lists 916000001").find("916000002"), std::string::npos);
    EXPECT_FALSE(bob->window()->findChild<QToolButton*>("m_msgSwitchPhoneBtn")->isEnabled());

    // A stranger's first message waits for the picture code and goes once it is typed.
    chatwnd::ImChatWindow* dan = Open("Dan");
    ASSERT_NE(dan, nullptr);
    IMIdentifyCodeWindowController* check =
        IMIdentifyCodeWindowController::getIdentifyCodeWindowController();
    QString tip;
    bool heldUntilTheCode = false;
    QTimer answerer;
    answerer.setInterval(20);
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        if (!check->window() || !check->window()->isVisible() || check->identifyImageID.isEmpty())
            return;
        const std::string reply =
            m_service->Command("picture_code " + check->identifyImageID.toStdString());
        const size_t at = reply.find("\"code\": \"");
        if (at == std::string::npos) return;
        tip = check->tipText;
        heldUntilTheCode = m_service->Records("hello stranger").empty();
        check->inputTextField()->setText(QString::fromStdString(reply.substr(at + 9, 4)));
        QTest::mouseClick(check->confirmButton(), Qt::LeftButton);
        answerer.stop();
    });
    answerer.start();
    Send(dan, "hello stranger");
    EXPECT_TRUE(shelltest::ProcessUntil(
        [&] { return !m_service->Records("hello stranger").empty(); }, 30000));
    answerer.stop();
    EXPECT_EQ(tip, windowtest::U("由于对方不是您的好友，您需要输入验证字符才能发起会话"));
    EXPECT_TRUE(heldUntilTheCode);
    EXPECT_EQ(m_service->Records("\"step\": \"validation\", ").size(), 1u);

    // A robot's window fetches its core conversation as it loads; closed by the user, the
    // window goes and so does the conversation. (The robot is no account of the service: the
    // conversation stays in the core until a message would carry it out.)
    chatwnd::ImChatWindow* helper = Open("Helper");
    ASSERT_NE(helper, nullptr);
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return helper->m_ConversationHandle != 0; }, 30000));
    const int conversation = helper->m_ConversationHandle;
    const auto open = [&] {
        const auto all = m_conversations.Conversations(m_conversations.CurrentAgent());
        return all && std::find(all->begin(), all->end(), conversation) != all->end();
    };
    EXPECT_TRUE(open());
    ASSERT_TRUE(helper->window()->close());
    EXPECT_EQ(ChatWith("Helper"), nullptr) << "a closed window is released";
    EXPECT_TRUE(shelltest::ProcessUntil([&] { return !open(); }, 30000));

    EXPECT_EQ(m_service->Failures(), "[]");
    quit();
}

}  // namespace
