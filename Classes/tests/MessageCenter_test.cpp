// The message center's counting, tray number, attention request and opening of waiting
// senders, driven through a recording host in place of the windows and the tray icon.
#include <gtest/gtest.h>

#include <set>

#include "Classes/MessageCenter/IMMessageCenterWindowController.h"

using namespace msgcenter;

namespace {

struct RecordingHost : IMessageCenterHost {
    std::set<int> multiParty;           // dialogs with more than one other party
    std::map<int, int> contactWindows;  // contact -> window id (address of the value)
    std::map<int, int> groupWindows;
    const void* key = nullptr;
    std::set<int> unknown;  // contacts the models do not know
    std::set<int> smsOnline;
    bool active = false;
    QString tray = "untouched";
    int attention = 0, cancels = 0, statusBar = 0;
    std::vector<std::function<void()>> later;
    std::vector<std::pair<int, bool>> delivered;  // sender, instant flag
    std::vector<std::pair<int, bool>> opened;     // contact, file list
    std::vector<int> openedGroups;
    bool popup = false;

    bool IsTwoPersonChat(int, int dialog) override { return !multiParty.count(dialog); }
    const void* ContactWindow(int c) override {
        auto it = contactWindows.find(c);
        return it == contactWindows.end() ? nullptr : &it->second;
    }
    const void* GroupWindow(int g) override {
        auto it = groupWindows.find(g);
        return it == groupWindows.end() ? nullptr : &it->second;
    }
    const void* KeyWindow() override { return key; }
    std::optional<IMSenderDisplay> BuddyInfo(int c) override {
        if (unknown.count(c)) return std::nullopt;
        return IMSenderDisplay{QString("buddy%1").arg(c), {}, smsOnline.count(c) > 0};
    }
    std::optional<IMSenderDisplay> GroupInfo(int g) override {
        return IMSenderDisplay{QString("group%1").arg(g), {}, false};
    }
    int CurrentAgent() override { return 7; }
    QString DeliverMessage(int, const _QzMessageReceivedArgs& m, bool instant) override {
        delivered.push_back({m.sender, instant});
        return QString::fromWCharArray(m.body);
    }
    void OpenChatWindow(int c, bool files) override { opened.push_back({c, files}); }
    void OpenGroupWindow(int g) override { openedGroups.push_back(g); }
    void ShowMainWindow() override {}
    void SetTrayCount(const QString& t) override { tray = t; }
    bool IsApplicationActive() override { return active; }
    void RequestAttention() override { ++attention; }
    void CancelAttention() override { ++cancels; }
    void CallLater(int ms, std::function<void()> fn) override {
        EXPECT_EQ(ms, 1000);
        later.push_back(std::move(fn));
    }
    void SetPopupVisible(bool v) override { popup = v; }
    void NotifyStatusBar() override { ++statusBar; }
    int ContactByUri(const std::wstring& uri) override {
        return uri == L"sip:bob" ? 5 : uri == L"sip:carol" ? 6 : 0;
    }
    bool HasSession() override { return session; }
    void ReceiveFile(const TTransferReport& r) override { filesToWindow.push_back(r.transferId); }
    bool session = true;
    std::vector<std::wstring> filesToWindow;
};

class MessageCenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        mc = IMMessageCenterWindowController::messageCenterWindowController();
        mc->setHost(&host);
        mc->resetMessageCenter();  // also ends an attention request left by another test
        host = RecordingHost{};
    }
    void TearDown() override {
        mc->resetMessageCenter();
        mc->setHost(nullptr);
    }
    void receive(int sender, int dialog = 100, const wchar_t* body = L"hello") {
        _QzMessageReceivedArgs m{};
        m.dialog = dialog;
        m.sender = sender;
        m.body = body;
        mc->handleReceivedMessageWithAgent(1, m);
    }
    RecordingHost host;
    IMMessageCenterWindowController* mc = nullptr;
};

TEST_F(MessageCenterTest, CountsOnlyWhenTheSenderWindowIsNotKey) {
    receive(5, 100, L"first");
    ASSERT_NE(mc->entry(5), nullptr);
    EXPECT_EQ(mc->allMessagesCount(), 1);
    EXPECT_EQ(mc->entry(5)->lastmessage, "first");
    EXPECT_EQ(mc->entry(5)->buddyShowName, "buddy5");
    EXPECT_EQ(host.tray, "1");

    // The window now exists and is key: shown there, not counted, last text still updated.
    host.contactWindows[5] = 1;
    host.key = host.ContactWindow(5);
    receive(5, 100, L"second");
    EXPECT_EQ(mc->entry(5)->messageCount, 1);
    EXPECT_EQ(mc->entry(5)->lastmessage, "second");
    // A key window of a sender without entry: no entry is made.
    host.contactWindows[6] = 1;
    host.key = host.ContactWindow(6);
    receive(6);
    EXPECT_EQ(mc->entry(6), nullptr);
    EXPECT_EQ(host.delivered.size(), 3u);

    // A multi-party dialog is neither counted nor delivered.
    host.multiParty.insert(200);
    receive(8, 200);
    EXPECT_EQ(mc->entry(8), nullptr);
    EXPECT_EQ(host.delivered.size(), 3u);

    // An SMS-online buddy gets the SMS mode.
    host.smsOnline.insert(9);
    receive(9);
    EXPECT_EQ(host.delivered.back(), std::make_pair(9, false));
}

TEST_F(MessageCenterTest, CountTextsAndTrayNumber) {
    for (int i = 0; i < 99; ++i) receive(5);
    EXPECT_EQ(mc->entry(5)->messageCountString, "99");
    receive(5);
    EXPECT_EQ(mc->entry(5)->messageCountString, "99+");
    EXPECT_EQ(host.tray, "1");  // senders, not messages
    for (int s = 1; s <= 99; ++s) receive(1000 + s);
    EXPECT_EQ(host.tray, "99+");
    EXPECT_EQ(mc->allMessagesCount(), 199);
    // An unknown sender counts but shows no name or count text.
    host.unknown.insert(77);
    receive(77);
    EXPECT_EQ(mc->entry(77)->messageCount, 1);
    EXPECT_TRUE(mc->entry(77)->messageCountString.isEmpty());
    EXPECT_EQ(IMMessageCenterWindowController::gridRows(4), 2);
    EXPECT_EQ(IMMessageCenterWindowController::gridRows(10), 3);
    EXPECT_EQ(IMMessageCenterWindowController::gridRows(3), 1);
}

TEST_F(MessageCenterTest, OneAttentionRequestWhileInactive) {
    host.active = true;
    receive(5);
    EXPECT_EQ(host.attention, 0);
    host.active = false;
    receive(5);
    receive(6);
    EXPECT_EQ(host.attention, 1);
    ASSERT_EQ(host.later.size(), 1u);
    host.later[0]();
    EXPECT_EQ(host.cancels, 1);
    EXPECT_FALSE(mc->isShaking());
    receive(6);
    EXPECT_EQ(host.attention, 2);
}

TEST_F(MessageCenterTest, TrayClickOpensOneSenderOrTogglesThePopup) {
    EXPECT_FALSE(mc->showMessageCenterWindow());
    receive(5);
    EXPECT_TRUE(mc->showMessageCenterWindow());
    EXPECT_EQ(host.opened, (std::vector<std::pair<int, bool>>{{5, false}}));
    EXPECT_FALSE(host.popup);
    EXPECT_EQ(host.tray, "");  // plain icon again

    receive(5);
    receive(6);
    EXPECT_TRUE(mc->showMessageCenterWindow());
    EXPECT_TRUE(host.popup);
    EXPECT_TRUE(mc->showMessageCenterWindow());
    EXPECT_FALSE(host.popup);

    // Opening an unknown key changes nothing and tells the caller to open the chat itself.
    EXPECT_FALSE(mc->showChatWindowWithBuddyID(42));
    mc->showAllMessagesWindowHandle();
    EXPECT_EQ(host.opened.size(), 3u);
    EXPECT_EQ(mc->allMessagesCount(), 0);
    EXPECT_TRUE(mc->messageCollectionArray().empty());
}

TEST_F(MessageCenterTest, KeyOrClosingWindowTakesItsEntry) {
    receive(5);
    receive(5);
    receive(6);
    host.contactWindows[5] = 1;
    mc->windowDidBecomeKeyOrClose(host.ContactWindow(5));
    EXPECT_EQ(mc->entry(5), nullptr);
    EXPECT_EQ(mc->allMessagesCount(), 1);
    EXPECT_EQ(host.tray, "1");
    host.contactWindows[6] = 1;
    mc->windowDidBecomeKeyOrClose(host.ContactWindow(6));
    EXPECT_EQ(mc->allMessagesCount(), 0);
    EXPECT_EQ(host.tray, "");
}

TEST_F(MessageCenterTest, GroupMessagesAndSignOut) {
    int deliveries = 0;
    mc->handleReceivedGroupMessageWithAgent(1, 300, [&] {
        ++deliveries;
        return QString("group text");
    });
    ASSERT_NE(mc->entry(300), nullptr);
    EXPECT_EQ(mc->entry(300)->messageSource, 1);
    EXPECT_EQ(mc->entry(300)->agent, 7);
    EXPECT_EQ(mc->entry(300)->lastmessage, "group text");
    EXPECT_EQ(deliveries, 1);
    mc->handleReceivedGroupMessageWithAgent(1, 301, nullptr);  // no record: nothing
    EXPECT_EQ(mc->entry(301), nullptr);
    EXPECT_TRUE(mc->showChatWindowWithBuddyID(300));
    EXPECT_EQ(host.openedGroups, std::vector<int>{300});

    receive(5);
    receive(6);
    const int before = host.statusBar;
    mc->resetMessageCenter();
    EXPECT_EQ(host.tray, "");
    EXPECT_TRUE(mc->messageCollectionArray().empty());
    EXPECT_EQ(host.statusBar, before + 1);
}

}  // namespace

// A received offer is counted as a file offer of its sender unless that sender's window is
// key; opening the entry opens the window with its file list.
TEST_F(MessageCenterTest, FileOffersAreCountedAndOpenTheFileList) {
    TTransferReport offer;
    offer.transferId = L"t1";
    offer.peerUri = L"sip:bob";
    offer.dialog = 100;
    mc->handleReceivedFileWithFileTransferRecorder(offer);
    ASSERT_NE(mc->entry(5), nullptr);
    EXPECT_EQ(mc->entry(5)->messageType, 1);
    EXPECT_EQ(mc->entry(5)->dialog, 100);
    EXPECT_EQ(mc->allMessagesCount(), 1);
    EXPECT_EQ(host.tray, "1");
    EXPECT_EQ(host.attention, 0) << "an offer asks for no attention";
    receive(5);  // a message after it keeps the entry a file offer
    EXPECT_EQ(mc->entry(5)->messageType, 1);
    EXPECT_TRUE(mc->showChatWindowWithBuddyID(5));
    EXPECT_EQ(host.opened, (std::vector<std::pair<int, bool>>{{5, true}}));

    // The sender's window is key: the offer goes to it, nothing is counted.
    host.contactWindows[6] = 1;
    host.key = host.ContactWindow(6);
    offer.transferId = L"t2";
    offer.peerUri = L"sip:carol";
    mc->handleReceivedFileWithFileTransferRecorder(offer);
    EXPECT_EQ(mc->entry(6), nullptr);
    EXPECT_EQ(host.filesToWindow, std::vector<std::wstring>{L"t2"});
    // Nobody in the contact list, or no session: dropped.
    offer.peerUri = L"sip:nobody";
    mc->handleReceivedFileWithFileTransferRecorder(offer);
    host.session = false;
    offer.peerUri = L"sip:bob";
    mc->handleReceivedFileWithFileTransferRecorder(offer);
    EXPECT_EQ(mc->allMessagesCount(), 0);
    EXPECT_EQ(host.filesToWindow.size(), 1u);
}
