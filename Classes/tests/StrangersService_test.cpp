// Messages from outside Alice's list, end to end through the loopback service on the offscreen
// platform: a real account that is not her buddy and a crowd of strangers (accounts of the
// service's own, unknown to her) write to her while she is signed in. Every message is
// answered 200, waits in the message center, and is in her history file once she has quit;
// none of them opens a window, and the waiting records stay within their bounds.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <fstream>
#include <string>

#include "Classes/App/IMMessageCenterQtHost.h"
#include "Classes/ChatWindow/ImChatWindow.h"
#include "Classes/MessageCenter/IMMessageCenterWindowController.h"
#include "Classes/tests/ServiceShellTest.h"
#include "Classes/tests/XvfbChild.h"

namespace {

using msgcenter::IMMessageCenterWindowController;

constexpr int kStrangers = 2000;
const std::string kAlice = "916000001";
const std::string kCleo = "916000003";  // an account of the service, not Alice's buddy

std::string StrangerSid(int i) { return std::to_string(917000000 + i); }

// The sample accounts and the strangers, each an account of its own without lists.
std::string AccountsWithStrangers() {
    QFile f(QString::fromStdString(talvex::testing::CLoginService::SampleAccounts()));
    f.open(QIODevice::ReadOnly);
    QJsonObject root = QJsonDocument::fromJson(f.readAll()).object();
    QJsonArray accounts = root["accounts"].toArray();
    for (int i = 0; i < kStrangers; ++i) {
        QJsonObject a;
        a["sid"] = QString::fromStdString(StrangerSid(i));
        a["user_id"] = QString::number(300000 + i);
        a["mobile"] = QString::number(13900000000LL + i);
        a["password"] = "stranger";
        a["nickname"] = QString("Stranger %1").arg(i);
        accounts.append(a);
    }
    root["accounts"] = accounts;
    return QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString();
}

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

class StrangersServiceTest : public shelltest::CServiceShellTest {
protected:
    void SetUp() override {
        startShell(AccountsWithStrangers());
        chatwnd::InstallChatWindowFactory();
        CConversationController::GetInstance()->setCore(&m_conversationCore);
        m_center = IMMessageCenterWindowController::messageCenterWindowController();
        m_center->setHost(&m_host);
        m_center->resetMessageCenter();
    }
    void TearDown() override {
        m_center->resetMessageCenter();
        m_center->setHost(nullptr);
        CServiceShellTest::TearDown();
        CConversationController::GetInstance()->setCore(nullptr);
    }
    // Alice's received messages that the service has seen answered, and how many of them 200.
    std::pair<int, int> answered() const {
        const std::string reply = m_service->Command("received " + kAlice);
        int all = 0, ok = 0;
        for (size_t at = reply.find("\"answer\": "); at != std::string::npos;
             at = reply.find("\"answer\": ", at + 1)) {
            const std::string value = reply.substr(at + 10, 4);
            if (value == "null") continue;
            ++all;
            if (value.rfind("200", 0) == 0) ++ok;
        }
        return {all, ok};
    }
    static QStringList shownWindows(QWidget* main) {
        QStringList out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w != main && !qobject_cast<QMenu*>(w))
                out << w->metaObject()->className() + QString(" ") + w->windowTitle();
        return out;
    }

    CQzLibConversationCore m_conversationCore;
    msgcenter::IMMessageCenterQtHost m_host;
    IMMessageCenterWindowController* m_center = nullptr;
};

TEST_F(StrangersServiceTest, ANonBuddyAndThousandsOfStrangersReachTheMessageCenterAndHistory) {
    IMMainWindowController* main = signIn(kAlice.c_str(), "alice-pass1");
    ASSERT_NE(main, nullptr);
    const QString history = m_home.path() + "/Cache/100001/_History.dat";
    const long residentBefore = ResidentKiB();

    // Cleo writes as a plain message; each stranger in a stranger conversation.
    ASSERT_TRUE(m_service->Ok("message " + kCleo + " " + kAlice + " hello from Cleo"));
    for (int i = 0; i < kStrangers; ++i)
        ASSERT_TRUE(m_service->Ok("xeno_message " + StrangerSid(i) + " " + kAlice + " stranger " +
                                  std::to_string(i) + " says hello"))
            << i;
    const int expected = kStrangers + 1;
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return answered().first == expected; }, 120000))
        << answered().first << " of " << expected << " answered";
    EXPECT_EQ(answered().second, expected) << "every message answered 200";
    ASSERT_TRUE(
        shelltest::ProcessUntil([&] { return m_center->allMessagesCount() == expected; }, 30000))
        << m_center->allMessagesCount();
    EXPECT_EQ(m_center->messageCollectionArray().size(), static_cast<size_t>(expected))
        << "one entry a sender";
    CConversationController* conversations = CConversationController::GetInstance();
    EXPECT_EQ(conversations->waitingTotal(), static_cast<size_t>(expected));
    EXPECT_TRUE(shownWindows(main->window()).isEmpty())
        << shownWindows(main->window()).join(" | ").toStdString();
    // A record a message, a few hundred bytes each: far below a window per sender.
    const long grownKiB = ResidentKiB() - residentBefore;
#if !defined(__SANITIZE_ADDRESS__)
    // Under the address sanitizer freed memory waits in its quarantine, so resident memory says
    // nothing of what the program holds.
    EXPECT_LT(grownKiB, 100 * 1024) << grownKiB << " KiB";
#else
    (void)grownKiB;
#endif

    quit();
    EXPECT_EQ(shelltest::Sqlite(history,
                                "select count(*) from Message where Body like "
                                "'%stranger % says hello%'"),
              QString::number(kStrangers));
    EXPECT_EQ(shelltest::Sqlite(history,
                                "select count(*) from Message where Body like "
                                "'%hello from Cleo%'"),
              "1");
}

}  // namespace
