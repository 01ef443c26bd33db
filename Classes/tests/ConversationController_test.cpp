// Routing of conversation events to one-to-one chat windows over a fake core.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "Classes/Controller/CConversationController.h"

namespace {

// Drives the conversation controller singleton between two recorders: a fake core that answers
// from plain maps, and windows that write the calls they get as lines in a shared log. An event
// names a dialog or a peer address; the core's tables turn it into a participant or a
// conversation, and the controller picks, opens or skips a window from that. Each test then
// compares the log, the window count and the conversations the core was told to close. The fixture
// installs the core and the window factory before a test and takes both back afterwards, because
// the singleton outlives every fixture.
class CFakeConversationCore : public IConversationCore {
public:
    // An unknown dialog gives 0, which stands for no conversation; with the fixture's tables
    // dialog 1 gives 101 and dialog 9 gives 0.
    int OwnerConversation(int, int dialog) override {
        auto it = owner.find(dialog);
        return it == owner.end() ? 0 : it->second;
    }
    // Nothing is returned for an unknown dialog, so the controller can tell it from a dialog with
    // an empty participant list.
    std::optional<std::vector<int>> DialogParticipants(int, int dialog) override {
        auto it = participants.find(dialog);
        if (it == participants.end()) return std::nullopt;
        return it->second;
    }
    void CloseConversation(int, int conversation) override { closed.push_back(conversation); }
    std::optional<QString> OwnServiceNumber(int) override { return own; }
    int CurrentAgent() override { return agent; }
    bool HasSession(int) override { return session; }
    int ContactByUri(int, const std::wstring& uri) override {
        auto it = uris.find(uri);
        return it == uris.end() ? 0 : it->second;
    }
    // Fills only the four counters and leaves m_contactHandle as the caller set it. Without a
    // session it writes nothing, so a zeroed argument stays zero.
    bool UserSmsCounts(int, _QzSmsChangeArgs& a) override {
        if (!session) return false;
        a.m_dayLimit = 10;
        a.m_monthLimit = 100;
        a.m_dayCount = 3;
        a.m_monthCount = 40;
        return true;
    }
    std::optional<std::vector<int>> Conversations(int) override {
        if (!session) return std::nullopt;
        return conversations;
    }
    std::vector<int> conversations;

    // Gates HasSession, UserSmsCounts and Conversations only. The dialog, participant and address
    // lookups keep answering when it is false, so a test that signs out shows that the controller
    // checks the session itself.
    bool session = true;
    std::map<std::wstring, int> uris;
    std::map<int, int> owner;
    std::map<int, std::vector<int>> participants;
    // Conversation handles in the order they were closed; tests compare the whole list, so an
    // extra or repeated close fails too.
    std::vector<int> closed;
    std::optional<QString> own = QString("916000001");
    int agent = 17;
};

class CRecordingWindow : public ImChatWndController {
public:
    // The log is borrowed and is written to even in the destructor, so it must outlive the window.
    explicit CRecordingWindow(std::vector<std::string>* log) : m_log(log) {}
    ~CRecordingWindow() override { m_log->push_back("gone " + Who()); }
    bool OnMessageReceived(const _QzMessageReceivedArgs& a) override {
        m_log->push_back("msg " + std::to_string(m_ContactHandle) + " " + std::to_string(a.dialog));
        // Kept for lastReceivedPlainText, which is how a test can tell text that came back through
        // a window from text made by the plain text reader.
        m_last = a.body ? a.body : L"";
        return true;
    }
    // Logs whether a time came with the message, not the time itself, so the expected lines do not
    // depend on the clock. The body is narrowed character by character, which suits the plain
    // ASCII texts used here.
    bool OnWaitingMessageReceived(const _QzMessageReceivedArgs& a, std::time_t at) override {
        m_log->push_back("waited " + Who() + " " +
                         std::string(a.body, a.body + std::wcslen(a.body)) +
                         (at > 0 ? " timed" : " untimed"));
        return true;
    }
    void OnWaitingMessagesDropped(int n) override {
        m_log->push_back("dropped " + Who() + " " + std::to_string(n));
    }
    std::wstring lastReceivedPlainText() const override { return m_last; }
    void messageSendNeedValid() override { m_log->push_back("validate " + Who()); }
    void Close() override {
        ImChatWndController::Close();
        m_log->push_back("close " + Who());
    }
    void OnNudgeReceived(const _QzNudgeReceivedArgs&) override {
        m_log->push_back("nudge " + std::to_string(m_ContactHandle));
    }
    void OnAutoReply(const _QzAutoReplyArgs&) override {
        m_log->push_back("reply " + std::to_string(m_ContactHandle));
    }
    // Returns false for every window, and the contact change test still expects both windows to be
    // told.
    bool OnContactsInfoChanged(const _QzContactsChangedArgs&) override {
        m_log->push_back("changed " + std::to_string(m_ContactHandle));
        return false;
    }
    void OnReceiveFile(const TTransferReport& r) override { Log("offer", r); }
    void OnTransferProcess(const TTransferReport& r) override { Log("progress", r); }
    // The path comes first in the line, then the id; for the picture made by Transfer these are
    // its savePath and its fileName.
    void OnDirectImageFinish(const QString& path, const QString& id) override {
        m_log->push_back("picture " + std::to_string(m_ContactHandle) + " " + path.toStdString() +
                         " " + id.toStdString());
    }
    void AppendNewFile(const TTransferReport& r) override { Log("append", r); }
    void ClearTransferList() override { m_log->push_back("clear " + Who()); }
    void OnUpFileList() override { m_log->push_back("list " + Who()); }
    // Writes the reason and the side that cancelled, for example "cancel 4100 t1 408 peer", so a
    // test sees that both arguments arrive unchanged.
    void OnCancelTransfer(const TTransferReport& r, int reason, bool fromPeer) override {
        m_log->push_back("cancel " + Who() + " " +
                         std::string(r.transferId.begin(), r.transferId.end()) + " " +
                         std::to_string(reason) + (fromPeer ? " peer" : " self"));
    }

private:
    std::string Who() const { return std::to_string(m_ContactHandle); }
    void Log(const char* what, const TTransferReport& r) {
        m_log->push_back(std::string(what) + " " + Who() + " " +
                         std::string(r.transferId.begin(), r.transferId.end()));
    }
    std::vector<std::string>* m_log;
    std::wstring m_last;
};

// Gives each test a freshly reset controller with three dialogs: 1 and 3 have a single
// participant, 2 has two and serves as the multi-party case. The core and the log are members
// here, while the controller keeps pointers to them, directly or through its windows.
class ConversationControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_c = CConversationController::GetInstance();
        m_c->Reset();
        m_c->setCore(&m_core);
        // The factory captures this fixture, so it must be cleared before the fixture goes.
        m_c->setWindowFactory([this] { return std::make_unique<CRecordingWindow>(&m_log); });
        m_core.owner = {{1, 101}, {2, 102}, {3, 103}};
        m_core.participants = {{1, {4097}}, {2, {4098, 4099}}, {3, {4100}}};
    }
    void TearDown() override {
        // Reset comes first, while the log and the core still exist, since a window writes its
        // "gone" line to the log as it is destroyed.
        m_c->Reset();
        m_c->setCore(nullptr);
        m_c->setWindowFactory(nullptr);
    }
    CFakeConversationCore m_core;
    std::vector<std::string> m_log;
    CConversationController* m_c = nullptr;
};

// A message is matched to a window by its contact or by the conversation of its dialog.
// Multi-party and unknown dialogs get neither a window nor a place among the waiting messages.
TEST_F(ConversationControllerTest, MessagesFindOrOpenTheWindowOfTheirDialog) {
    _QzMessageReceivedArgs m{};
    m.dialog = 1;
    m.sender = 4097;
    m.body = L"hi";
    m_c->CreateConversationWnd(nullptr, 4097, 0, 1);
    ASSERT_EQ(m_c->UpdateReceivedMessageToController(17, m, 0), std::optional<std::wstring>(L"hi"));
    EXPECT_EQ(m_c->windowCount(), 1u);
    // The window was created with 1 and the message came with 0, so the message's mode has
    // replaced the first one.
    EXPECT_EQ(m_c->windowAt(0)->m_messageType, 0);
    // The window shows conversation 101 now; a message of that conversation from another
    // contact goes to it.
    m_c->windowAt(0)->m_ConversationHandle = 101;
    // Contact 5000 has no window of its own. Dialog 1 belongs to conversation 101, which the
    // window of 4097 shows, so the log names 4097 and the window count stays at 1.
    m.sender = 5000;
    m_c->UpdateReceivedMessageToController(17, m, 1);
    EXPECT_EQ(m_c->windowCount(), 1u);
    EXPECT_EQ(m_log.back(), "msg 4097 1");
    m.dialog = 2;  // multi-party: no window
    EXPECT_EQ(m_c->UpdateReceivedMessageToController(17, m, 1), std::nullopt);
    m.dialog = 9;  // unknown dialog
    EXPECT_EQ(m_c->UpdateReceivedMessageToController(17, m, 1), std::nullopt);
    EXPECT_EQ(m_c->waitingTotal(), 0u);

    _QzNudgeReceivedArgs n{2, 4098};
    m_c->OnNudgeReceived(17, n);
    EXPECT_EQ(m_log.back(), "msg 4097 1");  // nudges of multi-party dialogs reach nobody
    // Contact 4100 has no window yet. Unlike a message, which would wait, an automatic reply opens
    // one and shows it.
    _QzAutoReplyArgs r{};
    r.dialog = 3;
    m_c->OnAutoReply(17, r);
    EXPECT_EQ(m_log.back(), "reply 4100");  // opened for the dialog's only participant
    EXPECT_TRUE(m_c->FindByContact(4100)->isVisible());
    // Opening a chat with a contact that has a window reuses it.
    ImChatWndController* again = m_c->CreateConversationWnd(nullptr, 4100, 0, 0);
    EXPECT_EQ(again, m_c->FindByContact(4100));
    EXPECT_EQ(again->m_messageType, 0);
    EXPECT_EQ(m_c->windowCount(), 2u);
}

// Both entries travel in one batch, and each window gets that batch once: two log lines for two
// windows, not one per entry and window.
TEST_F(ConversationControllerTest, ContactChangesReachEveryWindow) {
    m_c->CreateConversationWnd(nullptr, 4097, 0, 1);
    m_c->CreateConversationWnd(nullptr, 4100, 0, 1);
    _QzContactChangedArgs entries[] = {{4097, 1}, {4100, 1}};
    m_c->OnContactsInfoChanged(17, {2, entries});
    EXPECT_EQ(m_log, (std::vector<std::string>{"changed 4097", "changed 4100"}));
}

TEST_F(ConversationControllerTest, ReconnectKeepsWindowsOnlyForTheSameAccount) {
    m_c->CreateConversationWnd(nullptr, 4097, 0, 1)->m_ConversationHandle = 101;
    ImChatWndController* robot = m_c->CreateConversationWnd(nullptr, 4100, 0, 1);
    robot->m_ContactType = 5;
    robot->m_ConversationHandle = 103;
    m_c->OnLogonStatusChanged(17, 4);  // the first connect records the number, closing none
    EXPECT_EQ(m_c->windowCount(), 0u);
    m_c->CreateConversationWnd(nullptr, 4097, 0, 1)->m_ConversationHandle = 101;
    m_c->OnLogonStatusChanged(17, 4);
    EXPECT_EQ(m_c->windowCount(), 1u);
    // Only the number changes here; the status is the one that left the window open just before.
    // The list of closed conversations is emptied first so that it holds nothing but the effect of
    // this call.
    m_core.own = QString("916000002");
    m_core.closed.clear();
    m_c->OnLogonStatusChanged(17, 4);
    EXPECT_EQ(m_c->windowCount(), 0u);
    EXPECT_EQ(m_core.closed, std::vector<int>{101});  // closing all closes their conversations
}

// A refused nudge does not restart the wait. The one at 1009 is refused and the last stays 1000,
// so 1010 is exactly ten seconds later and passes; 1011 is then measured from 1010 and refused.
TEST(ConversationSessionTest, OneNudgePerTenSeconds) {
    ConversationSession s;
    EXPECT_TRUE(s.IsAllowSendSplash(1000));
    EXPECT_FALSE(s.IsAllowSendSplash(1009));
    EXPECT_EQ(s.lastNudge(), 1000);
    EXPECT_TRUE(s.IsAllowSendSplash(1010));
    EXPECT_FALSE(s.IsAllowSendSplash(1011));
    s.ResetSplash();  // a new window for the contact
    EXPECT_TRUE(s.IsAllowSendSplash(1012));
}

}  // namespace

namespace {

// Builds a report whose ids are plain ASCII, widened character by character. In these tests kind 1
// is a picture, while 2 and 3 are routed as files.
TTransferReport Transfer(const char* id, const wchar_t* peer, int dialog, int kind,
                         int status = 1) {
    TTransferReport r;
    r.transferId = std::wstring(id, id + std::strlen(id));
    r.peerUri = peer;
    r.dialog = dialog;
    r.kind = kind;
    r.status = status;
    // A received picture: the folder it went into, and a free name of its own there.
    r.filePath = "/tmp/in/pelq%3A4097@a";
    r.savePath = "/tmp/in/pelq%3A4097@a/pic (1).png";
    r.fileName = L"pic.png";
    return r;
}

using Log = std::vector<std::string>;

// Files are offered and followed as they go, but a picture is reported once, when its status is 2.
// Reports never make a window here.
TEST_F(ConversationControllerTest, TransferReportsReachThePeersWindowPicturesOnlyWhenFinished) {
    m_core.uris = {{L"pelq:4097@a", 4097}, {L"pelq:4100@a", 4100}};
    m_c->OnReceiveFile(Transfer("t0", L"pelq:4097@a", 1, 3));  // no window: none is made
    EXPECT_EQ(m_c->windowCount(), 0u);
    m_c->CreateConversationWnd(nullptr, 4097, 0, 1);
    m_log.clear();
    m_c->OnReceiveFile(Transfer("t1", L"pelq:4097@a", 1, 3));  // reaches the open window
    m_c->OnReceiveFile(Transfer("p1", L"pelq:4097@a", 1, 1));  // pictures are not offered
    m_c->OnTransferProcess(Transfer("t1", L"pelq:4097@a", 1, 3));
    m_c->OnTransferProcess(Transfer("p1", L"pelq:4097@a", 1, 1, 1));
    // The same picture with status 1 on the line before left no trace; status 2 yields the single
    // "picture" line, with the path from savePath rather than the folder in filePath.
    m_c->OnTransferProcess(Transfer("p1", L"pelq:4097@a", 1, 1, 2));
    m_c->OnReceiveFile(Transfer("t2", L"pelq:unknown@a", 1, 3));  // no contact: dropped
    // Contact 4097 does have an open window, but dialog 2 has two participants, and that alone
    // keeps the report out.
    m_c->OnReceiveFile(Transfer("t3", L"pelq:4097@a", 2, 3));     // a group dialog: no window
    EXPECT_EQ(m_log, (Log{"offer 4097 t1", "progress 4097 t1",
                          "picture 4097 /tmp/in/pelq%3A4097@a/pic (1).png pic.png"}));
    EXPECT_EQ(m_c->windowCount(), 1u);

    m_core.session = false;  // signed out: nothing is routed nor opened
    m_log.clear();
    m_c->OnReceiveFile(Transfer("t4", L"pelq:4100@a", 3, 3));
    m_c->OnUpFileList({Transfer("t4", L"pelq:4100@a", 3, 3)});
    m_c->OnCancelTransfer(Transfer("t4", L"pelq:4100@a", 3, 3), 409, false);
    EXPECT_TRUE(m_log.empty());
    EXPECT_EQ(m_c->windowCount(), 1u);
}

// The log shows three passes: files are appended in list order, windows without a file in the list
// are cleared, then each peer is told once. Contact 4100 has two files but one "list" line, and it
// comes before 4097 because its first file does. The picture and the unknown address add nothing.
TEST_F(ConversationControllerTest, AFileListGoesToEachPeersWindowAndClearsTheOthers) {
    m_core.uris = {{L"pelq:4097@a", 4097}, {L"pelq:4100@a", 4100}};
    m_core.owner[5] = 105;
    m_core.participants[5] = {4200};
    m_c->CreateConversationWnd(nullptr, 4200, 0, 1);  // a third window, no transfer of its own
    m_log.clear();
    m_c->OnUpFileList({Transfer("a", L"pelq:4100@a", 3, 3), Transfer("b", L"pelq:4097@a", 1, 2),
                       Transfer("c", L"pelq:4100@a", 3, 3), Transfer("pic", L"pelq:4097@a", 1, 1),
                       Transfer("x", L"pelq:nobody@a", 1, 3)});
    EXPECT_EQ(m_log, (Log{"append 4100 a", "append 4097 b", "append 4100 c", "clear 4200",
                          "list 4100", "list 4097"}));
    // A contact whose dialog has no conversation any more still finds its open window.
    m_log.clear();
    // Dialog 99 is in neither table, so the address alone leads to 4097. The windows of 4100 and
    // 4097 were opened by the list before, which is why 4100 is now among those cleared.
    m_c->OnUpFileList({Transfer("d", L"pelq:4097@a", 99, 3)});
    EXPECT_EQ(m_log, (Log{"append 4097 d", "clear 4200", "clear 4100", "list 4097"}));
}

// The peer's address decides first, then the dialog's conversation. A cancel with reason 409 from
// this side ignores both and goes to each of the three windows.
TEST_F(ConversationControllerTest, CancelsGoToThePeerOrEveryOpenWindowWhenOffline) {
    m_core.uris = {{L"pelq:4097@a", 4097}, {L"pelq:4100@a", 4100}};
    ImChatWndController* a = m_c->CreateConversationWnd(nullptr, 4097, 0, 1);
    ImChatWndController* b = m_c->CreateConversationWnd(nullptr, 4100, 0, 1);
    m_c->CreateConversationWnd(nullptr, 4300, 0, 1);  // only offers received: no conversation
    a->m_ConversationHandle = 101;
    b->m_ConversationHandle = 103;
    m_log.clear();
    m_c->OnCancelTransfer(Transfer("t1", L"pelq:4100@a", 3, 3), 408, true);
    // Offline cancels in every open window, whoever the peer is, with a conversation or not.
    m_c->OnCancelTransfer(Transfer("t2", L"pelq:4097@a", 1, 3), 409, false);
    // No contact for the address: the window showing the dialog's conversation.
    m_c->OnCancelTransfer(Transfer("t3", L"pelq:stranger@a", 1, 3), 408, true);
    // The core answers 0 for dialog 42. The expected log has no line for t4, so that 0 must not be
    // taken as a match for the window of 4300, which has no conversation.
    m_c->OnCancelTransfer(Transfer("t4", L"pelq:stranger@a", 42, 3), 408, true);  // unknown
    EXPECT_EQ(m_log,
              (Log{"cancel 4100 t1 408 peer", "cancel 4097 t2 409 self", "cancel 4100 t2 409 self",
                   "cancel 4300 t2 409 self", "cancel 4097 t3 408 peer"}));
}

// Follows messages from waiting to shown. Without a window the returned text comes from the plain
// text reader ("plain:one"); once the window is open it comes from the window ("three").
TEST_F(ConversationControllerTest, MessagesWithoutAWindowWaitAsRecordsUntilOneIsMade) {
    m_c->setPlainTextReader([](const std::wstring& body, int) { return L"plain:" + body; });
    _QzMessageReceivedArgs m{};
    m.dialog = 1;
    m.sender = 4097;
    m.contentType = 1;
    m.body = L"one";
    EXPECT_EQ(m_c->UpdateReceivedMessageToController(17, m, 0),
              std::optional<std::wstring>(L"plain:one"));
    m.body = L"two";
    m_c->UpdateReceivedMessageToController(17, m, 0);
    m.dialog = 3;  // another sender, alone in its dialog
    // With no sender given, the contact is taken from dialog 3, whose only participant is 4100;
    // that is where the message is counted.
    m.sender = 0;
    m.body = L"other";
    m_c->UpdateReceivedMessageToController(17, m, 1);
    EXPECT_EQ(m_c->windowCount(), 0u) << "no window is made for a waiting message";
    EXPECT_EQ(m_c->waitingCount(4097), 2u);
    EXPECT_EQ(m_c->waitingCount(4100), 1u);
    EXPECT_TRUE(m_log.empty());

    // The user opens the sender: the window shows what waited, in order, with its times.
    ImChatWndController* w = m_c->OpenConversationWnd(4097, 0, 1);
    EXPECT_EQ(m_log, (Log{"waited 4097 one timed", "waited 4097 two timed"}));
    EXPECT_EQ(w->m_messageType, 1) << "the opener's mode wins over the waiting one";
    EXPECT_EQ(m_c->waitingCount(4097), 0u);
    // Opening 4097 takes only its own two messages; the one from 4100 goes on waiting.
    EXPECT_EQ(m_c->waitingTotal(), 1u);
    EXPECT_EQ(m_c->OpenConversationWnd(4097, 0, 1), w);  // no second window, nothing again
    EXPECT_EQ(m_log.size(), 2u);
    // A later message goes straight to the window.
    m.dialog = 1;
    m.sender = 4097;
    m.body = L"three";
    EXPECT_EQ(m_c->UpdateReceivedMessageToController(17, m, 1),
              std::optional<std::wstring>(L"three"));
    EXPECT_EQ(m_log.back(), "msg 4097 1");

    // Signing out leaves nobody waiting.
    m_c->OnLogonStatusChanged(17, 2);
    EXPECT_EQ(m_c->waitingTotal(), 0u);
    // The reader was set for this test alone and TearDown does not clear it, so it is handed back
    // here.
    m_c->setPlainTextReader(nullptr);
}

// The limit holds per sender and drops the oldest first. With five messages too many, bodies 0 to
// 4 go, "5" is the first one shown, and the log has one line more than the limit for the dropped
// count.
TEST_F(ConversationControllerTest, AFloodFromOneSenderKeepsItsNewestAndSaysHowManyWent) {
    _QzMessageReceivedArgs m{};
    m.dialog = 1;
    m.sender = 4097;
    const size_t sent = CConversationController::kMaxWaitingPerSender + 5;
    // The message holds only a pointer to its text. All strings are stored before the first
    // pointer is taken, so no later growth of the vector can move them.
    std::vector<std::wstring> bodies;
    for (size_t i = 0; i < sent; ++i) bodies.push_back(std::to_wstring(i));
    for (const auto& b : bodies) {
        m.body = b.c_str();
        m_c->UpdateReceivedMessageToController(17, m, 1);
    }
    EXPECT_EQ(m_c->waitingCount(4097), CConversationController::kMaxWaitingPerSender);
    m_c->OpenConversationWnd(4097, 0, 1);
    ASSERT_EQ(m_log.size(), CConversationController::kMaxWaitingPerSender + 1);
    EXPECT_EQ(m_log.front(), "dropped 4097 5");
    EXPECT_EQ(m_log[1], "waited 4097 5 timed");
    EXPECT_EQ(m_log.back(), "waited 4097 " + std::to_string(sent - 1) + " timed");
}

// Three kinds of window are closed the same way. The plain contact's conversation 101 stays open
// in the core, while 103 (contact type 5) and 105 (not a two-person talk) are closed.
TEST_F(ConversationControllerTest, AWindowClosedByTheUserGoesAndClosesOnlyRobotOrGroupTalks) {
    std::vector<std::function<void()>> later;
    // Holds back the destruction until the test runs the stored functions. The raw window pointers
    // therefore stay valid through the closing loop, as they would for a window still inside its
    // own close event.
    m_c->setDeferredRelease([&](std::function<void()> fn) { later.push_back(std::move(fn)); });
    ImChatWndController* buddy = m_c->CreateConversationWnd(nullptr, 4097, 0, 1);
    buddy->m_ConversationHandle = 101;
    ImChatWndController* robot = m_c->CreateConversationWnd(nullptr, 4100, 0, 1);
    robot->m_ContactType = 5;
    robot->m_ConversationHandle = 103;
    ImChatWndController* multi = m_c->CreateConversationWnd(nullptr, 4200, 0, 1);
    multi->m_Is2Conversation = false;
    multi->m_ConversationHandle = 105;
    for (ImChatWndController* w : {buddy, robot, multi}) m_c->WindowClosedByUser(w);
    EXPECT_EQ(m_c->windowCount(), 0u) << "closed windows leave the list at once";
    EXPECT_EQ(m_core.closed, (std::vector<int>{103, 105}));
    EXPECT_EQ(m_c->FindByContact(4097), nullptr);
    EXPECT_TRUE(m_log.empty()) << "destroyed only after the closing event";
    for (auto& fn : later) fn();
    EXPECT_EQ(m_log, (Log{"gone 4097", "gone 4100", "gone 4200"}));
    // The hook refers to a local vector, so it must not outlive this test.
    m_c->setDeferredRelease(nullptr);
}

TEST_F(ConversationControllerTest, WindowsOfTheCoresConversationsSmsCountsAndOpeningByDialog) {
    ImChatWndController* a = m_c->CreateConversationWnd(nullptr, 4097, 0, 1);
    a->m_ConversationHandle = 101;
    m_core.conversations = {103, 101, 0};
    // The result keeps the core's order and length: 103 has no window and 0 is no conversation, so
    // both places hold null and only the middle one holds a window. Callers must check each entry.
    EXPECT_EQ(m_c->GetAllConversationWindow(),
              (std::vector<ImChatWndController*>{nullptr, a, nullptr}));
    _QzSmsChangeArgs sms{};
    sms.m_contactHandle = 4097;
    m_c->GetUserSmsAvailable(sms);
    EXPECT_EQ(sms.m_contactHandle, 4097);
    EXPECT_EQ(sms.m_monthLimit, 100);
    EXPECT_EQ(sms.m_dayCount, 3);

    m_c->ShowOneBuddyChatWindow(17, 0, 3);  // the dialog's only participant
    ImChatWndController* b = m_c->FindByContact(4100);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->isVisible());
    // Type 5 makes the release close the conversation as well; the list of closed ones then holds
    // 103 but not the 101 of the other window.
    b->m_ContactType = 5;
    b->m_ConversationHandle = 103;
    m_c->ReleaseOneBuddyChatWindow(17, 4100, 3);
    EXPECT_EQ(m_c->FindByContact(4100), nullptr);
    EXPECT_EQ(m_core.closed, std::vector<int>{103});

    m_core.session = false;
    _QzSmsChangeArgs none{};
    m_c->GetUserSmsAvailable(none);
    EXPECT_EQ(none.m_monthLimit, 0) << "nothing written without a session";
    EXPECT_TRUE(m_c->GetAllConversationWindow().empty());
}

// A check that finds no window is dropped, not kept: after the window is made, the log holds one
// "validate" line, for the second call only.
TEST_F(ConversationControllerTest, AStrangerCheckReachesTheWindowOfItsDialog) {
    m_c->OnStrangerValidation(17, 1);  // no window: nothing is made
    EXPECT_EQ(m_c->windowCount(), 0u);
    ImChatWndController* w = m_c->CreateConversationWnd(nullptr, 4097, 0, 1);
    w->m_ConversationHandle = 101;
    m_c->OnStrangerValidation(17, 1);
    EXPECT_EQ(m_log, Log{"validate 4097"});
    EXPECT_TRUE(w->isVisible());
}

// A received file, marked by endType 1, opens no window. Its record waits under the contact, takes
// in progress reports, and is handed over when the user opens the chat or forgotten when the
// transfer is cancelled.
TEST_F(ConversationControllerTest, ReceivedOffersWithoutAWindowWaitForTheOneTheUserOpens) {
    m_core.uris = {{L"pelq:4097@a", 4097}, {L"pelq:4100@a", 4100}};
    std::vector<int> flips;
    m_c->setProfileFlip([&](int contact) {
        flips.push_back(contact);
        return false;
    });
    TTransferReport in = Transfer("r1", L"pelq:4097@a", 1, 3);
    in.endType = 1;
    m_c->OnUpFileList({in});
    in.currentRecv = 10;
    m_c->OnTransferProcess(in);  // the waiting record follows the report
    EXPECT_EQ(m_c->windowCount(), 0u);
    // No waiting transfers is a null pointer rather than an empty list, so this check must come
    // before the record is read.
    ASSERT_NE(m_c->waitingTransfers(4097), nullptr);
    EXPECT_EQ(m_c->waitingTransfers(4097)->front().currentRecv, 10u);
    m_c->OpenConversationWnd(4097, 0, 1);
    EXPECT_EQ(m_log, (Log{"append 4097 r1", "list 4097"}));
    EXPECT_EQ(m_c->waitingTransfers(4097), nullptr);
    // With the window open, a new list flips from a visible profile first.
    m_log.clear();
    m_c->OnUpFileList({in});
    // A single entry shows that opening the chat did not ask for a flip; only the list that
    // arrived with the window open did.
    EXPECT_EQ(flips, std::vector<int>{4097});
    EXPECT_EQ(m_log, (Log{"append 4097 r1", "list 4097"}));
    // A received offer for a contact without a window that ends is forgotten.
    TTransferReport other = Transfer("r2", L"pelq:4100@a", 3, 3);
    other.endType = 1;
    // The first report is repeated so that 4097 keeps its file in the list; only 4100, which has
    // no window, gets a waiting record.
    m_c->OnUpFileList({in, other});
    ASSERT_NE(m_c->waitingTransfers(4100), nullptr);
    m_c->OnCancelTransfer(other, 502, true);
    EXPECT_EQ(m_c->waitingTransfers(4100), nullptr);
    EXPECT_EQ(m_c->FindByContact(4100), nullptr);
    m_c->setProfileFlip(nullptr);
}

}  // namespace
