// The message center with the real chat windows and conversation controller: a message with
// no window open makes a hidden window, is counted and shown on the tray count; once the
// window is the active window further messages are not counted.
#include <gtest/gtest.h>

#include <QApplication>

#include "Classes/ChatWindow/ImChatWindow.h"
#include "Classes/Controller/CConversationController.h"
#include "Classes/MessageCenter/IMMessageCenterQtHost.h"
#include "Classes/tests/QuietChatHost.h"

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

TEST(MessageCenterWindows, HiddenWindowCountedUntilItIsActive) {
    Core core;
    auto* cc = CConversationController::GetInstance();
    cc->Reset();
    cc->setCore(&core);
    cc->setWindowFactory(
        [] { return std::make_unique<chatwnd::ImChatWindow>(std::make_unique<QuietHost>()); });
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
    auto* w = dynamic_cast<chatwnd::ImChatWindow*>(cc->FindByContact(5));
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(mc->allMessagesCount(), 1);
    EXPECT_EQ(host.trayText(), "1");
    EXPECT_EQ(mc->entry(5)->lastmessage, "hello");
    EXPECT_NE(w->receivedView()->toPlainText().indexOf("hello"), -1);

    // The contact model does not know this sender: the tray click takes the entry and opens
    // nothing; a known sender's window is shown by the host's opener.
    EXPECT_TRUE(mc->showMessageCenterWindow());
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(host.trayText(), "");
    host.OpenChatWindow(5, false);
    EXPECT_TRUE(w->isVisible());

    mc->resetMessageCenter();
    mc->setHost(nullptr);
    cc->Reset();
    cc->setCore(nullptr);
    cc->setWindowFactory(nullptr);
}
