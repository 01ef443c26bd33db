// The group chat window, its controller and its member list on the offscreen platform, over a
// host of the test's own: what reaches which window, what the header and the list show of the
// service's data (hostile data included), and what Return sends.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <map>

#include "Classes/ChatViews/ImCollectWndController.h"
#include "Classes/ChatViews/ImFaceManager.h"
#include "Classes/ChatViews/ImReceivedView.h"
#include "Classes/ChatViews/ImSendRichEditView.h"
#include "Classes/GroupChatWindow/IMGroupChatController.h"
#include "Classes/GroupChatWindow/IMGroupChatWindowController.h"
#include "Classes/GroupChatWindow/IMGroupMemberList.h"
#include "Classes/GroupReader/IMPGroupReader.h"
#include "Classes/Utility/IMNotificationCenter.h"
#include "Classes/tests/ShellTestSupport.h"

namespace {

// Agent 7 is the one the fake host reports as current. Calls made with kAgent + 1 play a second
// account whose events must leave the windows untouched.
constexpr int kAgent = 7;
constexpr int kGroup = 31;

// Stands in for the model behind the chat windows. Tests edit the maps directly to change what the
// windows read next, and the vectors log each call so a test can check what was asked for. Nothing
// here posts a notification, so a test that changes data must also post one or call the window's
// update method itself.
struct FakeHost : IGroupChatHost {
    std::map<int, TGroupChatInfo> groups;
    std::map<int, std::vector<int>> members;         // loaded lists
    // Kept apart from members so that a test can tell a loaded list from one that is merely
    // available: clearing members and loading again brings the same handles back from here.
    std::map<int, std::vector<int>> serviceMembers;  // what a load brings
    std::map<int, TGroupChatMember> records;
    std::map<int, TGroupChatMember> coreOnly;  // found by QueryMember only
    std::vector<int> subscribed, cleared, resorted;
    std::vector<std::pair<std::wstring, int>> sent;
    std::vector<QUrl> opened;
    std::vector<QString> alerts;
    std::vector<int> profiles;  // member handles; -1 the own profile
    // subscribeAccepted and sendAccepted are the answers given to the caller. The calls are logged
    // whichever answer is set.
    bool subscribeAccepted = true, sendAccepted = true, offline = false;

    int CurrentAgent() override { return kAgent; }
    std::optional<TGroupChatInfo> GroupInfo(int g) override {
        auto it = groups.find(g);
        return it == groups.end() ? std::nullopt : std::optional<TGroupChatInfo>(it->second);
    }
    bool SubscribeGroup(int g) override {
        subscribed.push_back(g);
        return subscribeAccepted;
    }
    void LoadMemberList(int g) override {
        // Copies only into an empty list, so handles a test removed from a loaded group stay
        // removed when a window loads the list again.
        if (members[g].empty()) members[g] = serviceMembers[g];
    }
    std::vector<int> MemberHandles(int g) override { return members[g]; }
    int OnlineMemberCount(int g) override {
        int n = 0;
        // Counts the loaded members by their own records and ignores the offline flag. When the
        // header shows zero online for an offline user, that zero comes from the window and not
        // from here.
        for (int m : members[g]) n += records[m].isOnline;
        return n;
    }
    std::optional<TGroupChatMember> Member(int m) override {
        // Answers only for a handle that is in some loaded list and also has a record. A handle
        // known to coreOnly alone gets nullopt here, which leaves QueryMember as the way to find
        // it. Testing count first keeps the lookup from creating an empty record.
        for (const auto& [g, list] : members)
            for (int h : list)
                if (h == m && records.count(m)) return records[m];
        return std::nullopt;
    }
    std::optional<TGroupChatMember> QueryMember(int m) override {
        auto it = coreOnly.find(m);
        return it == coreOnly.end() ? std::nullopt : std::optional<TGroupChatMember>(it->second);
    }
    void ResortMembers(int g) override { resorted.push_back(g); }
    void ClearMemberList(int g) override {
        cleared.push_back(g);
        members[g].clear();
    }
    QUrl SpaceUrl(int) override { return space; }
    bool SendMessage(int, const std::wstring& markup, int type) override {
        // Logged before the answer is given, so a refused send still adds an entry to sent.
        sent.push_back({markup, type});
        return sendAccepted;
    }
    bool UserOffline() override { return offline; }
    QString OwnNickname() override { return "Me"; }
    QString OwnTalvexID() override { return "100"; }
    bool RingOnReceivingMessage() override { return false; }
    void OpenUrl(const QUrl& u) override { opened.push_back(u); }
    void ShowOwnProfile() override { profiles.push_back(-1); }
    void ShowMemberProfile(const TGroupChatMember& m) override { profiles.push_back(m.handle); }
    void Alert(const QString& text, void*) override { alerts.push_back(text); }
    QUrl space;

    // A group of n members, the first `online` of them online; member handles 1000 + i.
    void addGroup(int g, int n, int online, bool loaded = true) {
        // With loaded false the group exists but its members list stays empty; the handles wait in
        // serviceMembers until LoadMemberList copies them.
        groups[g] = TGroupChatInfo{"Group " + QString::number(g), "", QImage(), loaded};
        for (int i = 0; i < n; ++i) {
            // Handles are built from the group, so groups do not collide while they have at most
            // 1000 members: group 31 with 12 members gets 31000 to 31011, and member 3 has sID
            // "203" and buddyHandle 36003.
            const int h = g * 1000 + i;
            TGroupChatMember m;
            m.handle = h;
            m.displayName = "Member " + QString::number(i);
            m.sID = QString::number(200 + i);
            m.buddyHandle = 5000 + h;
            // For the fixture's group of 12 with 5 online, members 0 to 4 are online and 5 to 11
            // offline. The portrait test relies on member 6 being offline.
            m.isOnline = i < online;
            records[h] = m;
            // This appends, so adding the same group number twice would list its handles twice.
            serviceMembers[g].push_back(h);
        }
        if (loaded) members[g] = serviceMembers[g];
    }
};

QString viewText(IMGroupChatWindowController& w) {
    return w.receivedView()->document()->toPlainText();
}

_QzPGroupReceiveMessageArgs received(int group, int member, const wchar_t* body, int h, int m,
                                     int s) {
    // The braces zero every field first, so whatever is not set below has a fixed value from test
    // to test.
    _QzPGroupReceiveMessageArgs a{};
    a.groupHandle = group;
    a.memberHandle = member;
    a.body = body;
    a.time.hour = h;
    a.time.minute = m;
    a.time.second = s;
    a.contentType = 1;
    return a;
}

// Runs the deferred destruction of closed windows.
void settle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

class GroupChat : public ::testing::Test {
protected:
    void SetUp() override {
        // The controller is reached through a static accessor and is shared by the tests, while
        // the host belongs to one test. The host must be in place before anything opens a window,
        // and must be detached in TearDown while it still exists, because the fixture destroys it
        // afterwards.
        controller()->setHost(&host);
        host.addGroup(kGroup, 12, 5);
    }
    void TearDown() override {
        controller()->setHost(nullptr);
        settle();
    }
    static IMGroupChatController* controller() {
        return IMGroupChatController::groupChatController();
    }
    // Looks a window up without opening one, so nullptr means the group has none. Tests that want
    // a window made call getGroupChatWindowControllerWithGroupHandle instead.
    IMGroupChatWindowController* window(int g = kGroup) {
        return controller()->queryGroupChatWindowControllerWithGroupHandle(g);
    }
    void post(const char* name, const QVariant& object) {
        // Delivers a notification the way the group reader would. The object's type depends on the
        // name: kMemberInfoUpdate takes a list of group handles, while the load, list and info
        // notifications used here take a single handle.
        IMNotificationCenter::defaultCenter().postNotification(name, object);
    }
    shelltest::CTempHome home;
    FakeHost host;
};

// ---- the header ----

TEST_F(GroupChat, HeaderShowsTheBulletinOnOneLineAndTheCountsOfOnlineAndAllMembers) {
    // Mixes both kinds of line break with markup. The label drops the breaks without putting a
    // space in their place, hence "linesecond" and "</b>third" in the expected text.
    host.groups[kGroup].bulletin = "first line\r\nsecond <b>line</b>\nthird";
    auto* w = controller()->getGroupChatWindowControllerWithGroupHandle(kGroup);
    // Qt holds back the resize event of a window that is not shown, so the header is refreshed by
    // hand afterwards to fit the text to the new width.
    w->window()->resize(900, 500);
    w->updateGroupInfoUI();
    EXPECT_EQ(w->bulletinLabel()->text(), "first linesecond <b>line</b>third");
    EXPECT_EQ(w->bulletinLabel()->textFormat(), Qt::PlainText);
    // The tip keeps the breaks and shows the markup as text.
    QTextDocument tip;
    // The tip is read as HTML and turned back into plain text. If the bulletin were not escaped,
    // its b tags would be taken as formatting and be missing from the result.
    tip.setHtml(w->bulletinLabel()->toolTip());
    EXPECT_EQ(tip.toPlainText(), "first line\nsecond <b>line</b>\nthird");
    EXPECT_EQ(w->memberCountLabel()->text(), "(5 / 12)");
    host.offline = true;
    w->updateMemberCountTextField();
    EXPECT_EQ(w->memberCountLabel()->text(), "(0 / 12)");
    // GroupInfo now answers nullopt, and the count label goes blank instead of keeping the old
    // numbers.
    host.groups.erase(kGroup);
    w->updateMemberCountTextField();
    EXPECT_EQ(w->memberCountLabel()->text(), "");
}

TEST_F(GroupChat, HostileGroupNamesShowAsPlainTextCutToTheHeader) {
    // Markup followed by 10,000 wide characters tests two things at once: that tags are not
    // interpreted and that the length neither overflows the header nor stretches the window.
    const QString huge = "<img src=x onerror=1>" + QString(10000, QChar(0x7fa4));
    host.groups[kGroup].name = huge;
    host.groups[kGroup].bulletin = QString(10000, 'b');
    auto* w = controller()->getGroupChatWindowControllerWithGroupHandle(kGroup);
    w->window()->resize(520, 500);
    w->window()->show();
    QApplication::processEvents();
    EXPECT_EQ(w->nameLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(w->nameLabel()->text().startsWith("<img src=x"));
    EXPECT_LT(w->nameLabel()->text().size(), 300);
    // U+2026 is the ellipsis, which shows that the name was shortened visibly and not just clipped
    // by the label's edge.
    EXPECT_TRUE(w->nameLabel()->text().endsWith(QChar(0x2026)));
    EXPECT_LT(w->bulletinLabel()->text().size(), 300);
    EXPECT_LT(w->window()->windowTitle().size(), 300);
    EXPECT_LE(w->window()->width(), 1200);
    // The model's text stays whole for whoever asks.
    EXPECT_EQ(w->groupName(), huge);
}

// ---- receiving ----

TEST_F(GroupChat, AReceivedMessageShowsItsSenderAndTimeAndAnswersItsPlainText) {
    // The sender is handle 31003, which addGroup named "Member 3". The single digits in 9, 5, 7
    // check the zero padding in "09 : 05 : 07"; received messages have spaces round the colons,
    // unlike the echo of a sent one.
    const auto a = received(kGroup, kGroup * 1000 + 3, L"hello <b>there</b>", 9, 5, 7);
    const auto text = controller()->handleGroupReceivedMessageWithAgent(kAgent, &a);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "hello <b>there</b>");  // a plain body stays text, markup and all
    auto* w = window();
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->isVisible());  // made hidden for the message
    EXPECT_TRUE(viewText(*w).contains("Member 3    09 : 05 : 07\nhello <b>there</b>"))
        << viewText(*w).toStdString();
}

// Group messages carry no picture files: a picture object is the word "[图片]", with no waiting
// image left spinning.
TEST_F(GroupChat, APictureObjectShowsAsAWordAndNothingWaits) {
    const auto a = received(kGroup, kGroup * 1000 + 3,
                            L"<Font Size='10'>look <OBJECT TYPE=\"IMG\" "
                            L"ID=\"0123456789abcdef0123456789abcdef.png\">x</OBJECT></Font>",
                            9, 5, 7);
    ASSERT_TRUE(controller()->handleGroupReceivedMessageWithAgent(kAgent, &a).has_value());
    auto* w = window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(viewText(*w).contains("look [图片]")) << viewText(*w).toStdString();
    EXPECT_EQ(w->receivedView()->waitingPictures(), 0);
}

TEST_F(GroupChat, MessagesFromUnknownSendersOrOtherAgentsAreNotShown) {
    // A member who joined after the list loaded is found through the core.
    TGroupChatMember late;
    late.handle = 77;
    late.displayName = "Latecomer";
    // Handle 77 is in no member list, so Member fails for it and the name can only come from
    // QueryMember.
    host.coreOnly[77] = late;
    auto a = received(kGroup, 77, L"hi", 1, 2, 3);
    EXPECT_TRUE(controller()->handleGroupReceivedMessageWithAgent(kAgent, &a).has_value());
    EXPECT_TRUE(viewText(*window()).contains("Latecomer"));

    // Taken after the accepted message, so the comparison further down proves that none of the
    // three refused calls added text.
    const QString before = viewText(*window());
    a.memberHandle = 78;  // nobody
    EXPECT_FALSE(controller()->handleGroupReceivedMessageWithAgent(kAgent, &a).has_value());
    // Back to a valid sender, so that the wrong agent is the only reason left to refuse the next
    // call.
    a.memberHandle = kGroup * 1000;
    EXPECT_FALSE(controller()->handleGroupReceivedMessageWithAgent(kAgent + 1, &a).has_value());
    EXPECT_FALSE(controller()->handleGroupReceivedMessageWithAgent(kAgent, nullptr).has_value());
    EXPECT_EQ(viewText(*window()), before);
    // A group the model does not hold gets no window.
    a.groupHandle = 999;
    EXPECT_FALSE(controller()->handleGroupReceivedMessageWithAgent(kAgent, &a).has_value());
    EXPECT_EQ(window(999), nullptr);
}

// ---- sending ----

TEST_F(GroupChat, ReturnSendsTheMarkupEchoesItAndClearsTheInput) {
    auto* w = controller()->getGroupChatWindowControllerWithGroupHandle(kGroup);
    w->inputView()->setPlainText("hello group");
    QTest::keyClick(w->inputView(), Qt::Key_Return);
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0].second, 1);
    EXPECT_NE(host.sent[0].first.find(L"hello group"), std::wstring::npos);
    // rfind with position 0 can match only at the start, so this checks that the markup begins
    // with the Font tag.
    EXPECT_EQ(host.sent[0].first.rfind(L"<Font", 0), 0u)
        << std::string(host.sent[0].first.begin(), host.sent[0].first.end());
    EXPECT_TRUE(w->inputView()->document()->isEmpty());
    const QString shown = viewText(*w);
    EXPECT_TRUE(
        QRegularExpression("^Me    \\d\\d:\\d\\d:\\d\\d\\nhello group").match(shown).hasMatch())
        << shown.toStdString();
}

TEST_F(GroupChat, WhatReturnDoesNotSend) {
    auto* w = controller()->getGroupChatWindowControllerWithGroupHandle(kGroup);
    // Empty: nothing at all, no new line either.
    QTest::keyClick(w->inputView(), Qt::Key_Return);
    EXPECT_TRUE(host.sent.empty());
    EXPECT_TRUE(w->inputView()->document()->isEmpty());

    // Offline: the tip, and the text stays.
    host.offline = true;
    w->inputView()->setPlainText("later");
    w->sendMessage();
    EXPECT_TRUE(host.sent.empty());
    EXPECT_TRUE(viewText(*w).contains("您已处于脱机状态，无法发送消息，请上线后再次尝试。"));
    EXPECT_EQ(w->inputView()->toPlainText(), "later");

    // A send the model refuses is not shown as sent and keeps the text.
    host.offline = false;
    host.sendAccepted = false;
    w->sendMessage();
    // One entry, from the refused attempt just made: the fake logs before it answers, and the
    // offline attempt above never reached SendMessage.
    EXPECT_EQ(host.sent.size(), 1u);
    EXPECT_TRUE(viewText(*w).contains("由于网络原因，消息 “later” 可能未成功到达。"));
    // "Me    " opens the heading of an echoed message, so its absence shows that the refused text
    // was not written as sent.
    EXPECT_FALSE(viewText(*w).contains("Me    "));
    EXPECT_EQ(w->inputView()->toPlainText(), "later");
}

TEST_F(GroupChat, AtMostFifteenEmoticonsGoInOneMessage) {
    ImFaceManager& faces = ImFaceManager::sharedInstance();
    const ImCustomEmotion* smile = faces.GetTalvexEmoticonByID(L"smile");
    ASSERT_NE(smile, nullptr);
    auto* w = controller()->getGroupChatWindowControllerWithGroupHandle(kGroup);
    // Sixteen is one past the limit. The refused send leaves them all in the input, and deleting
    // one brings the count to fifteen, which goes through.
    for (int i = 0; i < 16; ++i)
        w->inputView()->insertEmoticon(QString::fromStdWString(smile->faceID),
                                       faces.picture(*smile));
    w->sendMessage();
    ASSERT_EQ(host.alerts.size(), 1u);
    EXPECT_EQ(host.alerts[0], "每次发送表情的数量不能超过15个。");
    EXPECT_TRUE(host.sent.empty());
    // An emoticon counts as one character, whatever the length of its ID.
    EXPECT_EQ(w->inputView()->characterCount(), 16);
    QTextCursor c(w->inputView()->document());
    c.movePosition(QTextCursor::End);
    c.deletePreviousChar();
    w->sendMessage();
    EXPECT_EQ(host.sent.size(), 1u);
}

TEST_F(GroupChat, TheInputHoldsFourHundredCharactersAndAnEmoticonNoMore) {
    auto* w = controller()->getGroupChatWindowControllerWithGroupHandle(kGroup);
    w->window()->show();
    w->inputView()->setFocus();
    // One short of the limit: the typed "b" makes 400 and fits, the "c" is dropped, so the text
    // ends in "ab".
    w->inputView()->setPlainText(QString(399, 'a'));
    w->inputView()->moveCursor(QTextCursor::End);
    QTest::keyClicks(w->inputView(), "bc");
    EXPECT_EQ(w->inputView()->characterCount(), 400);
    EXPECT_TRUE(w->inputView()->toPlainText().endsWith("ab"));

    // The picker still closes when its choice does not fit.
    w->showExpressionPanel();
    ASSERT_NE(w->emoticonPicker(), nullptr);
    EXPECT_TRUE(w->emoticonPicker()->isVisible());
    // Posts the choice as the picker does. The input is full at 400, so the emoticon is not
    // inserted, yet the picker must close.
    IMNotificationCenter::defaultCenter().postNotification(kCollectionSelection, QString("smile"));
    EXPECT_FALSE(w->emoticonPicker()->isVisible());
    EXPECT_EQ(w->inputView()->characterCount(), 400);
    w->inputView()->setPlainText(QString(10, 'a'));
    w->showExpressionPanel();
    IMNotificationCenter::defaultCenter().postNotification(kCollectionSelection, QString("smile"));
    // Ten letters and one emoticon make 11, which shows that the same choice is inserted when
    // there is room.
    EXPECT_EQ(w->inputView()->characterCount(), 11);
}

// ---- send failures ----

TEST_F(GroupChat, SendFailuresAreWrittenIntoTheGroupsWindowByKind) {
    // Pairs each failure code with the text the window must contain. Codes 0, 1 and 5 share the
    // network text, and 42 stands for a code with no text of its own, which falls back to it. Code
    // 4 does not quote the message, and code 6 shows the body as it came, tags included.
    struct Case {
        int kind;
        const char* text;
    } cases[] = {
        {0, " 由于网络原因，消息 “hi” 可能未成功到达。"},
        {1, " 由于网络原因，消息 “hi” 可能未成功到达。"},
        {5, " 由于网络原因，消息 “hi” 可能未成功到达。"},
        {42, " 由于网络原因，消息 “hi” 可能未成功到达。"},
        {2, " 消息 “hi” 发送失败：您今天发送的短信数量超过了限额。"},
        {3, " 消息 “hi” 发送失败：您这个月发送短信的数量超出了限额。"},
        {4, " 您说的太快了，喝口水歇一下吧。"},
        {6, " <Font>hi</Font>"},
    };
    for (const Case& c : cases) {
        // Each case starts without a window. Otherwise the text of an earlier case, such as the
        // shared network message, could satisfy a later one.
        controller()->closeAllChatWindow();
        settle();
        _QzPGroupMessageSendFailedArgs f{};
        f.groupHandle = kGroup;
        f.failureCode = c.kind;
        f.body = L"<Font>hi</Font>";
        controller()->handleGroupSendMessageFailureWithAgent(kAgent, &f);
        auto* w = window();
        ASSERT_NE(w, nullptr) << c.kind;
        EXPECT_TRUE(w->isVisible()) << c.kind;  // shown for the failure
        EXPECT_TRUE(viewText(*w).contains(QString::fromUtf8(c.text)))
            << c.kind << " " << viewText(*w).toStdString();
    }
    // Without markup, or for another agent, nothing is written.
    const QString before = viewText(*window());
    _QzPGroupMessageSendFailedArgs f{};
    // The group is valid but body stays unset, so the missing markup is the only reason to write
    // nothing.
    f.groupHandle = kGroup;
    controller()->handleGroupSendMessageFailureWithAgent(kAgent, &f);
    f.body = L"x";
    controller()->handleGroupSendMessageFailureWithAgent(kAgent + 1, &f);
    EXPECT_EQ(viewText(*window()), before);
}

// ---- opening, waiting for the members, closing ----

TEST_F(GroupChat, AGroupStillLoadingOpensOnceWhenItsMembersArrive) {
    host.addGroup(8, 3, 1, false);
    controller()->showGroupChatWindowWithGroupHandle(8);
    controller()->showGroupChatWindowWithGroupHandle(8);
    // Both requests subscribe, yet the group waits only once, so the arrival of its members opens
    // one window.
    EXPECT_EQ(host.subscribed, (std::vector<int>{8, 8}));
    EXPECT_EQ(controller()->waitingGroups(), std::vector<int>{8});
    EXPECT_EQ(window(8), nullptr);
    post(pgroupnote::kMemberLoadSuccess, 9);  // another group: nothing
    EXPECT_EQ(window(8), nullptr);
    // The fake does not mark a group as loaded by itself, so the test puts the model in its
    // finished state before announcing it.
    host.groups[8].hasSubscribed = true;
    post(pgroupnote::kMemberLoadSuccess, 8);
    ASSERT_NE(window(8), nullptr);
    EXPECT_TRUE(window(8)->isVisible());
    EXPECT_TRUE(window(8)->memberDrawer()->isOpen());
    // The three rows show that opening the window called LoadMemberList, because addGroup left the
    // loaded list empty.
    EXPECT_EQ(window(8)->memberDataSource()->rowCount(), 3);
    EXPECT_TRUE(controller()->waitingGroups().empty());
    // A second success opens nothing more.
    post(pgroupnote::kMemberLoadSuccess, 8);
    EXPECT_EQ(controller()->windowCount(), 1u);
}

TEST_F(GroupChat, AFailedMemberLoadOpensTheWindowWithTheWarningAndNoDrawer) {
    host.addGroup(8, 0, 0, false);
    controller()->showGroupChatWindowWithGroupHandle(8);
    post(pgroupnote::kMemberLoadFailure, 8);
    ASSERT_NE(window(8), nullptr);
    EXPECT_TRUE(window(8)->isVisible());
    EXPECT_FALSE(window(8)->memberDrawer()->isOpen());
    EXPECT_TRUE(viewText(*window(8)).contains("   群组信息获取失败，请重新登录。"));
    EXPECT_TRUE(controller()->waitingGroups().empty());
    // A refused subscription waits for nothing.
    host.subscribeAccepted = false;
    host.addGroup(9, 2, 0, false);
    controller()->showGroupChatWindowWithGroupHandle(9);
    EXPECT_TRUE(controller()->waitingGroups().empty());
    EXPECT_EQ(window(9), nullptr);
}

TEST_F(GroupChat, ClosingTheWindowDropsItAndItsMembersAndTheNextOpeningLoadsThemAgain) {
    controller()->showGroupChatWindowWithGroupHandle(kGroup);
    ASSERT_NE(window(), nullptr);
    EXPECT_TRUE(host.subscribed.empty());  // loaded already: opened at once
    window()->window()->close();
    // The controller forgets the window as soon as it closes. The object itself may live until
    // settle runs its deferred destruction.
    EXPECT_EQ(window(), nullptr);
    EXPECT_EQ(host.cleared, std::vector<int>{kGroup});
    settle();
    controller()->showGroupChatWindowWithGroupHandle(kGroup);
    ASSERT_NE(window(), nullptr);
    // Closing emptied the loaded list, so twelve rows can only come from loading it again out of
    // serviceMembers.
    EXPECT_EQ(window()->memberDataSource()->rowCount(), 12);
}

TEST_F(GroupChat, LoginStateChangesKeepOrCloseTheWindows) {
    // Each row gives the new state, the previous one and whether the window survives. State 2
    // closes the windows when it follows 4 or 5 but keeps them after 9, so the previous state
    // decides as well as the new one.
    struct Case {
        int now, before;
        bool kept;
    } cases[] = {{4, 3, true}, {4, 8, true},  {7, 4, true},  {7, 9, true},
                 {2, 9, true}, {2, 4, false}, {2, 5, false}, {6, 4, true}};
    for (const Case& c : cases) {
        controller()->showGroupChatWindowWithGroupHandle(kGroup);
        // Opening a window may also ask for a sort; clearing the log leaves only what the state
        // change causes.
        host.resorted.clear();
        controller()->groupChatStatusChangedWithCurrentLoginStatus(c.now, c.before, 0);
        EXPECT_EQ(window() != nullptr, c.kept) << c.now << " " << c.before;
        // Keeping a window does not imply sorting its members: the change from 4 to 6 keeps it and
        // sorts nothing.
        const bool resorts = c.now == 4 || c.now == 7 || (c.now == 2 && c.before == 9);
        EXPECT_EQ(!host.resorted.empty(), resorts) << c.now << " " << c.before;
        settle();
    }
}

TEST_F(GroupChat, AGroupGoneFromTheModelClosesItsWindow) {
    host.addGroup(8, 2, 0);
    controller()->showGroupChatWindowWithGroupHandle(8);
    controller()->showGroupChatWindowWithGroupHandle(kGroup);
    // The same notification is posted twice. What decides is whether the host still knows the
    // group when it arrives, not the notification itself.
    post(pgroupnote::kListModify, 8);  // still there: kept
    EXPECT_NE(window(8), nullptr);
    host.groups.erase(8);
    post(pgroupnote::kListModify, 8);
    EXPECT_EQ(window(8), nullptr);
    EXPECT_NE(window(kGroup), nullptr);
    settle();
}

TEST_F(GroupChat, MemberChangesRedrawOnlyVisibleWindowsOfTheirGroups) {
    controller()->showGroupChatWindowWithGroupHandle(kGroup);
    auto* w = window();
    // Drops handle 31011, which is offline, so the header goes from 12 to 11 members while the
    // online count stays at 5.
    host.members[kGroup].pop_back();
    post(pgroupnote::kMemberInfoUpdate, QVariantList{kGroup});
    EXPECT_EQ(w->memberDataSource()->rowCount(), 11);
    EXPECT_EQ(w->memberCountLabel()->text(), "(5 / 11)");
    host.groups[kGroup].name = "Renamed";
    post(pgroupnote::kInfoUpdate, kGroup);
    EXPECT_EQ(w->groupName(), "Renamed");
    w->window()->hide();
    // Ten members are left in the host, but the hidden window keeps its eleven rows because it
    // does not follow changes while out of sight.
    host.members[kGroup].pop_back();
    post(pgroupnote::kMemberListModify, kGroup);
    EXPECT_EQ(w->memberDataSource()->rowCount(), 11);
}

// ---- the header's buttons and the member list's double click ----

TEST_F(GroupChat, TheSpaceButtonOpensOnlyWebAddresses) {
    auto* w = controller()->getGroupChatWindowControllerWithGroupHandle(kGroup);
    // Clicks with each of these must not reach OpenUrl: the address comes from the host, and a
    // file, script or share address must not be handed to the desktop.
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share", ""}) {
        host.space = QUrl(bad);
        w->button("spaceButton")->click();
    }
    EXPECT_TRUE(host.opened.empty());
    host.space = QUrl("https://space.example.test/g/31");
    w->button("spaceButton")->click();
    EXPECT_EQ(host.opened, std::vector<QUrl>{host.space});
    EXPECT_FALSE(w->button("addMemberButton")->isEnabled());
}

TEST_F(GroupChat, DoubleClickingAMemberShowsTheirProfileOrTheOwnOne) {
    // Matches OwnTalvexID, which is how the double click recognises the user among the members.
    // The fake logs the own profile as -1.
    host.records[kGroup * 1000 + 2].sID = "100";  // the user
    auto* w = controller()->getGroupChatWindowControllerWithGroupHandle(kGroup);
    auto* model = w->memberDataSource();
    w->memberListDoubleClickCell(model->index(1));
    w->memberListDoubleClickCell(model->index(2));
    // An invalid index, as when the click lands on no row, adds no entry to profiles.
    w->memberListDoubleClickCell(QModelIndex());
    EXPECT_EQ(host.profiles, (std::vector<int>{kGroup * 1000 + 1, -1}));
}

// ---- the member list ----

TEST_F(GroupChat, MemberCellsGreyOfflinePortraitsAndColourVipNames) {
    auto& vip = host.records[kGroup * 1000];
    vip.isVIP = true;
    QImage red(8, 8, QImage::Format_ARGB32);
    red.fill(QColor(220, 0, 0));
    vip.portrait = red;
    host.records[kGroup * 1000 + 6].portrait = red;
    host.records[kGroup * 1000 + 7].displayName = "";
    IMGroupMemberOutlineViewDelegate cells(host);
    // Samples the centre pixel and calls it grey when its three channels are equal. The red
    // portrait (220, 0, 0) therefore counts as coloured until it is converted.
    auto isGrey = [](const QImage& i) {
        const QColor c = i.pixelColor(i.width() / 2, i.height() / 2);
        return c.red() == c.green() && c.green() == c.blue();
    };
    auto cell = cells.cellFor(kGroup * 1000);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->nameType, 2);
    EXPECT_FALSE(isGrey(cell->portraitImage));
    EXPECT_TRUE(isGrey(cells.cellFor(kGroup * 1000 + 6)->portraitImage));    // member offline
    EXPECT_FALSE(cells.cellFor(kGroup * 1000 + 1)->portraitImage.isNull());  // default portrait
    // A member with an empty name still gets a cell, whereas a handle the host does not know gets
    // none.
    EXPECT_TRUE(cells.cellFor(kGroup * 1000 + 7).has_value());
    EXPECT_FALSE(cells.cellFor(424242).has_value());
    host.offline = true;  // the user offline: every portrait grey, online members' too
    EXPECT_TRUE(isGrey(cells.cellFor(kGroup * 1000)->portraitImage));
    // The first argument is the cell's nameType, where 2 is the VIP one, and the second tells
    // whether the row is selected. Selection wins over the VIP red.
    EXPECT_EQ(IMGroupMemberOutlineViewDelegate::nameColor(2, false), QColor(187, 22, 23));
    EXPECT_EQ(IMGroupMemberOutlineViewDelegate::nameColor(2, true), QColor(Qt::white));
    EXPECT_EQ(IMGroupMemberOutlineViewDelegate::nameColor(0, false), QColor(51, 51, 51));
}

TEST_F(GroupChat, AVipRowPaintsItsNameRedAndASelectedRowWhite) {
    host.records[kGroup * 1000].isVIP = true;
    // Full blocks paint solid areas, so many pixels have exactly the pen's colour and can be
    // compared without allowing for smoothed edges. The length also makes the name far wider than
    // its column.
    host.records[kGroup * 1000].displayName = QString(10000, QChar(0x2588));  // full blocks
    IMGroupMemberOutlineViewDataSource model(host, kGroup);
    model.reloadData();
    IMGroupMemberOutlineViewDelegate cells(host);
    auto paintRow = [&](bool selected) {
        QImage row(190, 25, QImage::Format_ARGB32);
        row.fill(Qt::white);
        QPainter p(&row);
        QStyleOptionViewItem o;
        o.rect = row.rect();
        o.state = selected ? QStyle::State_Selected : QStyle::State_None;
        cells.paint(&p, o, model.index(0));
        return row;
    };
    auto count = [](const QImage& row, QColor want) {
        int n = 0;
        // Counts exact matches from x = 58 rightwards, leaving the left part of the row out so
        // that it cannot add to the name's pixels.
        for (int x = 58; x < row.width(); ++x)
            for (int y = 0; y < row.height(); ++y) n += row.pixelColor(x, y) == want;
        return n;
    };
    const QImage plain = paintRow(false);
    EXPECT_GT(count(plain, QColor(187, 22, 23)), 20);
    // The long name stays inside its column.
    for (int x = plain.width() - 7; x < plain.width(); ++x)
        for (int y = 0; y < plain.height(); ++y)
            EXPECT_EQ(plain.pixelColor(x, y), QColor(Qt::white));
    const QImage selected = paintRow(true);
    EXPECT_EQ(count(selected, QColor(187, 22, 23)), 0);
    EXPECT_GT(count(selected, QColor(Qt::white)), 20);
    // The image starts out white, so counting white pixels says something about the name only if
    // the selection colour has covered the background. This pixel near the corner shows that it
    // has.
    EXPECT_EQ(selected.pixelColor(2, 2), QColor(84, 173, 219));
    // An unloaded group lists nothing.
    IMGroupMemberOutlineViewDataSource empty(host, 4711);
    empty.reloadData();
    EXPECT_EQ(empty.rowCount(), 0);
}

}  // namespace
