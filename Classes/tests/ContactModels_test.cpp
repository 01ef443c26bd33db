// The buddy record and the contact tree over a table-driven contact source.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <map>

#include "Classes/Model/IMBuddyInfo.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Utility/IMNotificationCenter.h"
#include "Classes/Utility/IMPinyinHandler.h"
#include "Classes/tests/ContactTableSource.h"
#include "Classes/tests/ShellTestSupport.h"

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

using shelltest::CTableSource;
// A buddy that is online (400) and in no group unless told otherwise, so a test states only what
// differs.
TBuddyCatalog Buddy(int handle, const char* local, std::vector<int> groups = {},
                    int presence = 400) {
    return shelltest::TableBuddy(handle, local, std::move(groups), presence);
}

TEST(BuddyInfoTest, NamesAndChangeMask) {
    IMBuddyInfo b;
    TBuddyCatalog c = Buddy(5, "");
    // With sid and local name both empty, the mobile number is what is left to show.
    c.sid.clear();
    c.mobileNum = "13800138000";
    b.setBuddyInfoData(&c);
    EXPECT_EQ(b.showName, "13800138000");
    EXPECT_TRUE(b.localName.isNull());  // an empty text is a missing one
    b.setBuddyInfoData(&c);
    // Filling in the same catalog again must report no change, so lastChanges describes the latest
    // fill alone and does not pile up.
    EXPECT_EQ(b.lastChanges, 0u);
    c.mobileNum.clear();
    c.mainPresence = 0;
    c.groups = {3};
    b.setBuddyInfoData(&c);
    // With no name left, showName is empty but not null, unlike localName above, which turns null
    // when its text is empty. Code that tells the two apart with isNull depends on this.
    EXPECT_EQ(b.showName, "");
    EXPECT_FALSE(b.showName.isNull());
    EXPECT_EQ(b.lastChanges,
              IMBuddyInfo::kMobileNum | IMBuddyInfo::kMainPresence | IMBuddyInfo::kBelongToGroups);
    b.setBuddyInfoData(nullptr);  // nothing for none
    // A null catalog leaves the record as it was instead of clearing it.
    EXPECT_EQ(b.handle, 5);
}

TEST(BuddyInfoTest, SearchRanks) {
    // The pinyin cases need this dictionary; without it "zhangsan" and "zs" could not be matched
    // to the Chinese name.
    IMPinyinHandler::getPinyinHandler()->loadFromFile(":/PinyinDict.plist");
    IMBuddyInfo b;
    TBuddyCatalog c = Buddy(7, "张三");
    c.nickname = "Sunny";
    c.mobileNum = "13912345678";
    c.sid = "20001234";
    b.setBuddyInfoData(&c);
    // A smaller rank is a better hit. Complete matches give 1 for the local name and 2 for the
    // nickname, beginnings 3 and 4, inner parts 5 and 6. Numbers follow: "139" begins the mobile
    // number (7), "234" lies inside it (8), "200" is found in the sid (9). "234" and "123" are in
    // the sid as well, but the better rank wins. "13" gives 0 although the number begins with it,
    // while three digits do match.
    struct {
        const char* words;
        int rank;
    } cases[] = {
        {"张三", 1},  {"zhangsan", 1}, {"zs", 1},      {" ZhangSan\n", 1}, {"sunny", 2},
        {"zhang", 3}, {"z", 3},        {"sun", 4},     {"san", 5},         {"nny", 6},
        {"139", 7},   {"234", 8},      {"200", 9},     {"123", 8},         {"13", 0},
        {"", 0},      {"   ", 0},      {"nothing", 0},
    };
    for (const auto& k : cases)
        EXPECT_EQ(b.buddySearchWithSearchWords(U(k.words)), k.rank) << k.words;
    TBuddyCatalog h = Buddy(8, "侯宝");
    IMBuddyInfo hou;
    hou.setBuddyInfoData(&h);
    // The two first characters are written differently but read alike, and the search still counts
    // as a complete hit.
    EXPECT_EQ(hou.buddySearchWithSearchWords(U("候宝")), 1);
    // A nickname hit never outranks a local-name hit of the same kind.
    TBuddyCatalog both = Buddy(9, "abc");
    both.nickname = "abc";
    IMBuddyInfo bb;
    bb.setBuddyInfoData(&both);
    EXPECT_EQ(bb.buddySearchWithSearchWords("abc"), 1);
}

TEST(BuddyInfoTest, PresenceIconsAndTexts) {
    // Each case edits an online buddy and gives the icon, the login mode and the text expected
    // from it. A block removes the icon of an away buddy. Missing service has its own text, but
    // not for a chat friend, type 3.
    struct {
        const char* name;
        std::function<void(TBuddyCatalog&)> edit;
        const char* image;
        int mode;
        const char* text;
    } cases[] = {
        {"pc away carrier",
         [](TBuddyCatalog& c) {
             c.mainPresence = 100;
             c.carrierCategory = 1;
         },
         "buddy_state_pc_away.png", 1, ""},
        {"pc away blocked",
         [](TBuddyCatalog& c) {
             c.mainPresence = 100;
             c.carrierCategory = 1;
             c.blockedHandle = 3;
         },
         "", -1, ""},
        {"pc online", [](TBuddyCatalog& c) { c.mainPresence = 400; }, "buddy_state_pc_online.png",
         1, ""},
        {"pc busy", [](TBuddyCatalog& c) { c.mainPresence = 600; }, "buddy_state_pc_busy.png", 1,
         ""},
        {"mobile away",
         [](TBuddyCatalog& c) {
             c.mainPresence = 300;
             c.clientType = 1;
         },
         "buddy_state_mobile_away.png", 0, ""},
        {"sms", [](TBuddyCatalog& c) { c.mainPresence = -1; }, "buddy_state_sms.png", 2, ""},
        {"web", [](TBuddyCatalog& c) { c.clientType = 6; }, "", -1, "网页版Talvex在线"},
        {"refused", [](TBuddyCatalog& c) { c.relationStatus = 2; }, "", -1, "对方已拒绝"},
        {"pending", [](TBuddyCatalog& c) { c.relationStatus = 0; }, "", -1,
         "等待对方同意添加为好友"},
        {"closed", [](TBuddyCatalog& c) { c.carrierStatus = 2; }, "", -1, "Talvex服务已关闭"},
        {"no service", [](TBuddyCatalog& c) { c.basicServiceStatus = 0; }, "", -1,
         "Talvex服务已关闭"},
        {"chat friend no service",
         [](TBuddyCatalog& c) {
             c.basicServiceStatus = 0;
             c.contactType = 3;
         },
         "", -1, ""},
    };
    for (const auto& k : cases) {
        TBuddyCatalog c = Buddy(1, "x");
        k.edit(c);
        IMBuddyInfo b;
        b.setBuddyInfoData(&c);
        // The image lookup also sets loginMode: 0 with the mobile icon, 1 with the pc icons, 2
        // with the sms icon. It has to run before the mode is checked. Starting from -1 shows that
        // a case without an icon ends with no mode.
        b.loginMode = -1;
        EXPECT_EQ(b.getBuddyStatusImageName(), QString::fromLatin1(k.image)) << k.name;
        EXPECT_EQ(b.loginMode, k.mode) << k.name;
        EXPECT_EQ(b.getBuddyStatusDescription(), U(k.text)) << k.name;
    }
}

// The reader is one shared object that outlives each test, so SetUp connects it to this fixture's
// source and TearDown has to undo that completely.
class ContactReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_reader = IMContactReader::getContactReader();
        m_reader->setContactSource(&m_source);
        m_reader->initializeContactReader();
        // With sorting off, the buddies of a group stay in the order they were loaded. Tests that
        // check sorting turn it on themselves.
        m_reader->setShouldSort(false);
        // The empty name subscribes to every notification. Only the names are kept, in order of
        // arrival, which is enough to check which events a call posts.
        IMNotificationCenter::defaultCenter().addObserver(
            this, "", [this](const IMNotification& n) { m_notes.push_back(n.name); });
    }
    void TearDown() override {
        // The order matters: the worker stops first, then the data goes, and only then the source
        // it was read from. Pending events are drained before the observer is removed, which must
        // happen while the fixture still exists because the callback captures it.
        m_reader->stopLoadBuddyImage();
        m_reader->clearContactData();
        m_reader->setContactSource(nullptr);
        QCoreApplication::processEvents();
        IMNotificationCenter::defaultCenter().removeObserver(this);
    }
    std::vector<int> GroupOrder() const {
        std::vector<int> ids;
        for (const auto& g : m_reader->contactTreeNode()->children) ids.push_back(g->object.nodeID);
        return ids;
    }
    // A missing group gives an empty list as well, so the removal of a group is checked through
    // getGroupNodeWithGroupID.
    std::vector<int> Members(int group) const {
        std::vector<int> ids;
        if (auto node = m_reader->getGroupNodeWithGroupID(group))
            for (const auto& c : node->children) ids.push_back(c->object.nodeID);
        return ids;
    }
    // Updating also starts the portrait worker. Waiting for it to end keeps its notifications out
    // of the later checks. A failed assertion leaves only this helper, and the calling test goes
    // on.
    void Build() {
        m_reader->updateContactData();
        ASSERT_TRUE(shelltest::ProcessUntil([&] { return !m_reader->isBuddyImageThreadRun(); }));
    }
    CTableSource m_source;
    IMContactReader* m_reader = nullptr;
    std::vector<QString> m_notes;
};

TEST_F(ContactReaderTest, EmptyAccountHasTheThreeOwnGroups) {
    Build();
    // Group 0 takes the ungrouped, -1 the strangers and -2 the blocked. All three exist without
    // any data, yet both counts below give 1 because strangers and blacklist are left out.
    EXPECT_EQ(GroupOrder(), (std::vector<int>{0, -1, -2}));
    EXPECT_EQ(m_reader->getGroupCount(), 1);
    ASSERT_NE(m_reader->getGroupNodeObject(0), nullptr);
    EXPECT_EQ(m_reader->getGroupNodeObject(0)->nodeID, 0);
    EXPECT_EQ(m_reader->getGroupInfoWithGroupID(-1)->groupName, U("陌生人"));
    EXPECT_EQ(m_reader->getGroupCountExceptStrangerBlacklist(), 1);
}

TEST_F(ContactReaderTest, PlacementOrderAndEvents) {
    m_source.groups = {{5, U("同事")}, {3, U("朋友")}, {8, U("Alpha")}};
    m_source.contacts[11] = Buddy(11, "王五", {3, 5});
    m_source.contacts[12] = Buddy(12, "李四", {3}, 0);
    TBuddyCatalog blocked = Buddy(13, "黑", {3});
    // A block outweighs the buddy's groups: 13 names group 3 but is shown in -2 alone. In the same
    // way the chat friend 14 names group 5 and is shown in -1.
    blocked.blockedHandle = 99;
    m_source.contacts[13] = blocked;
    TBuddyCatalog chat = Buddy(14, "聊", {5});
    chat.contactType = 3;
    m_source.contacts[14] = chat;
    m_source.contacts[15] = Buddy(15, "无组");
    Build();
    // Server groups by the pinyin of their names: Alpha, pengyou, tongshi.
    EXPECT_EQ(GroupOrder(), (std::vector<int>{0, 8, 3, 5, -1, -2}));
    EXPECT_EQ(Members(3), (std::vector<int>{11, 12}));
    EXPECT_EQ(Members(5), (std::vector<int>{11}));
    EXPECT_EQ(Members(-2), (std::vector<int>{13}));
    EXPECT_EQ(Members(-1), (std::vector<int>{14}));
    EXPECT_EQ(Members(0), (std::vector<int>{15}));
    // A buddy has one tree node for each group it is shown in, so 11 has two.
    EXPECT_EQ(m_reader->getBuddyBelongToGroupsTreeNode(11).size(), 2u);
    // Group 3 was named by three buddies, but the blocked one is not counted: 11 is online, 12 is
    // offline.
    EXPECT_EQ(m_reader->getGroupInfoWithGroupID(3)->getOnlineCount(), 1);
    EXPECT_EQ(m_reader->getGroupInfoWithGroupID(3)->getOfflineCount(), 1);
    EXPECT_TRUE(m_reader->isInStrangerGroupWithBuddyHandle(14));

    // Sorting puts the online buddy first, then by pinyin.
    m_reader->setShouldSort(true);
    m_source.contacts[12].mainPresence = 400;
    m_notes.clear();
    // One notification covers the whole batch, and the unknown handle 777 is skipped. A batch with
    // nothing but unknown handles posts none at all.
    m_reader->updateBuddyList({{12, 0x100}, {777, 0}});
    EXPECT_EQ(Members(3), (std::vector<int>{12, 11}));  // lisi before wangwu
    EXPECT_EQ(m_notes, std::vector<QString>{"update buddy info from server"});
    m_notes.clear();
    m_reader->updateBuddyList({{777, 0}});
    EXPECT_TRUE(m_notes.empty());

    // Removed by the server: both nodes go, the snapshot still answers.
    m_reader->modifyBuddy(2, 11);
    EXPECT_EQ(Members(3), (std::vector<int>{12}));
    EXPECT_TRUE(Members(5).empty());
    EXPECT_TRUE(m_reader->isDeleteBuddyWithBuddyID(11));
    // The record outlives its nodes, so a non-null result does not prove that the person is still
    // a buddy. isDeleteBuddyWithBuddyID answers that.
    ASSERT_NE(m_reader->getBuddyInfoWithBuddyID(11), nullptr);
    EXPECT_EQ(m_notes,
              (std::vector<QString>{"delete buddy from server", "update buddy info data"}));
    // The source still holds 11 with its groups, so adding it again brings its nodes back and
    // clears the deleted mark.
    m_reader->modifyBuddy(1, 11);  // added again
    EXPECT_FALSE(m_reader->isDeleteBuddyWithBuddyID(11));
    EXPECT_EQ(Members(5), (std::vector<int>{11}));

    // A new server group lands before the strangers, then sorts among the server groups.
    m_reader->setShouldSort(false);
    m_reader->modifyGroup(1, 9, U("Beta"));
    EXPECT_EQ(GroupOrder(), (std::vector<int>{0, 8, 3, 5, 9, -1, -2}));
    m_reader->setShouldSort(true);
    // Turning sorting on does not move the groups already in the tree; this call does. Beta then
    // goes between Alpha and pengyou.
    m_reader->sortContactReaderData();
    EXPECT_EQ(GroupOrder(), (std::vector<int>{0, 8, 9, 3, 5, -1, -2}));
    m_notes.clear();
    // Buddy 12 is still in group 3, so the removal is refused and an error is posted. Group 9
    // below has no members and can go.
    m_reader->modifyGroup(2, 3, QString());  // not empty: stays
    EXPECT_NE(m_reader->getGroupNodeWithGroupID(3), nullptr);
    EXPECT_EQ(m_notes.front(), "buddy error string");
    m_reader->modifyGroup(2, 9, QString());
    EXPECT_EQ(m_reader->getGroupNodeWithGroupID(9), nullptr);
    // A rename has to renew the stored pinyin together with the name, since the groups are ordered
    // by it.
    m_reader->modifyGroup(3, 8, U("朋友圈"));
    EXPECT_EQ(m_reader->getGroupInfoWithGroupID(8)->groupNamePinyin, "pengyouquan");
}

// The helper queries of the buddy menus and the local move of a buddy between groups.
TEST_F(ContactReaderTest, GroupsWithoutABuddyNodeObjectsAndALocalMove) {
    m_source.groups = {{3, U("朋友")}, {5, U("同事")}, {8, U("Alpha")}};
    m_source.contacts[11] = Buddy(11, "王五", {3, 5});
    m_source.contacts[12] = Buddy(12, "李四", {3});
    Build();
    // Sorted before comparing because the order of the returned groups is not part of what is
    // checked.
    auto sorted = [](std::vector<int> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    // Group 0 counts as a group the buddy is not in, while strangers and blacklist are not
    // offered. An unknown buddy gives an empty list instead of all groups.
    EXPECT_EQ(sorted(m_reader->getGroupsWithoutBuddyWithBuddyID(11)), (std::vector<int>{0, 8}));
    EXPECT_EQ(sorted(m_reader->getGroupsWithoutBuddyWithBuddyID(12)), (std::vector<int>{0, 5, 8}));
    EXPECT_TRUE(m_reader->getGroupsWithoutBuddyWithBuddyID(777).empty());

    // A buddy in two groups: the node under the asked group, else its last node.
    const IMNodeObject* in5 = m_reader->getBuddyNodeObjectWithGroupID(5, 11);
    ASSERT_NE(in5, nullptr);
    // Compares addresses, not contents: both queries have to lead to the same object in the tree,
    // not to a copy or to the buddy's node in the other group.
    EXPECT_EQ(in5, &m_reader->getBuddyNodeFromGroup(5, 11)->object);
    const IMNodeObject* in3 = m_reader->getBuddyNodeObjectWithGroupID(3, 11);
    EXPECT_EQ(in3, &m_reader->getBuddyNodeFromGroup(3, 11)->object);
    EXPECT_EQ(m_reader->getBuddyNodeObjectWithGroupID(8, 11),
              &m_reader->getBuddyBelongToGroupsTreeNode(11).back()->object);
    // A buddy shown once: its node, whatever the group.
    EXPECT_EQ(m_reader->getBuddyNodeObjectWithGroupID(8, 12),
              &m_reader->getBuddyNodeFromGroup(3, 12)->object);
    // If either the group or the buddy is missing, the answer is null; there is no fallback to the
    // buddy's last node.
    EXPECT_EQ(m_reader->getBuddyNodeObjectWithGroupID(std::nullopt, 12), nullptr);
    EXPECT_EQ(m_reader->getBuddyNodeObjectWithGroupID(3, std::nullopt), nullptr);
    EXPECT_EQ(m_reader->getBuddyNodeObjectWithGroupID(3, 777), nullptr);

    // Moved in the tree alone: out of 3 into 8; group 3's record is left to the service.
    m_reader->moveBuddyLocalDataFromGroup(3, 8, 12);
    EXPECT_EQ(Members(3), (std::vector<int>{11}));
    EXPECT_EQ(Members(8), (std::vector<int>{12}));
    EXPECT_EQ(m_reader->getBuddyBelongToGroupsTreeNode(12).size(), 1u);
    EXPECT_TRUE(m_reader->getGroupInfoWithGroupID(3)->isHaveBuddyID(12));
    EXPECT_TRUE(m_reader->getGroupInfoWithGroupID(8)->isHaveBuddyID(12));
}

// A contact who is no buddy (a group's applicant): the record comes with the details and the
// portrait at hand, the service is asked, its answer fills the record in, and signing out
// forgets it.
TEST_F(ContactReaderTest, ALookedUpContactIsAskedForAndFilledIn) {
    Build();
    std::vector<int> asked;
    // Stands in for the request to the service and notes each handle asked for, so the test can
    // tell a lookup that asks from one that does not.
    m_reader->setFindInfoRequest([&](int handle) { asked.push_back(handle); });
    TBuddyCatalog stranger = Buddy(42, "");
    stranger.nickname = U("路人");
    m_source.contacts[42] = stranger;
    // Contact 42 was put into the source after Build and is not in the tree, so its record has to
    // come from the source. The request goes out even though details were found.
    IMBuddyInfo* found = m_reader->findBuddyInfoWithBuddyHandle(42);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->showName, U("路人"));
    EXPECT_EQ(asked, std::vector<int>{42});
    // Unknown to the core: no record, still asked (the answer may bring one).
    EXPECT_EQ(m_reader->findBuddyInfoWithBuddyHandle(43), nullptr);
    EXPECT_EQ(asked, (std::vector<int>{42, 43}));
    // Handle 0 is turned away before the request, unlike the unknown 43.
    EXPECT_EQ(m_reader->findBuddyInfoWithBuddyHandle(0), nullptr);
    EXPECT_EQ(asked.size(), 2u) << "handle 0 asks nothing";
    // The answer arrives: the record shows the new details and the windows hear of it.
    m_reader->findBuddyInfoWithBuddyHandle(42);
    m_source.contacts[42].nickname = U("路人甲");
    m_notes.clear();
    m_reader->updateFindStrangerInfo();
    EXPECT_EQ(m_reader->findBuddyInfo()->showName, U("路人甲"));
    EXPECT_EQ(m_notes, std::vector<QString>{"update add buddy info"});
    m_reader->clearContactData();
    EXPECT_EQ(m_reader->findBuddyInfo(), nullptr) << "signing out forgets the looked-up person";
    // The callback captures a local vector by reference and the reader outlives this test, so it
    // has to be dropped before returning.
    m_reader->setFindInfoRequest(nullptr);
}

// A rename that was sent keeps its group and name.
TEST_F(ContactReaderTest, ARenameKeepsItsGroup) {
    m_reader->initializeContactReader();
    // -9999 means that no rename is noted. Initialising leaves this value, and it cannot be
    // mistaken for the own groups 0, -1 and -2.
    EXPECT_EQ(m_reader->renameGroupID(), -9999);
    m_reader->noteRenameGroup(3, U("新名"));
    EXPECT_EQ(m_reader->renameGroupID(), 3);
    EXPECT_EQ(m_reader->newGroupName(), U("新名"));
}

TEST_F(ContactReaderTest, RanksAndTies) {
    // Ranks a new record built from an edited default buddy, so no case depends on another or on
    // the tree.
    auto rank = [&](std::function<void(TBuddyCatalog&)> edit) {
        TBuddyCatalog c = Buddy(1, "x");
        edit(c);
        IMBuddyInfo b;
        b.setBuddyInfoData(&c);
        return m_reader->getBuddySortTypeWithBuddyInfo(&b);
    };
    // Chat friends, type 3, get 12 as an online VIP, 24 when offline and 25 without the service,
    // even with presence 400. Type 5 gives 0, which is also the answer for a null record, and type
    // 4 gives -1.
    EXPECT_EQ(rank([](TBuddyCatalog& c) {
                  c.contactType = 3;
                  c.isVIP = true;
              }),
              12);
    EXPECT_EQ(rank([](TBuddyCatalog& c) {
                  c.contactType = 3;
                  c.mainPresence = 0;
              }),
              24);
    EXPECT_EQ(rank([](TBuddyCatalog& c) {
                  c.contactType = 3;
                  c.basicServiceStatus = 0;
              }),
              25);
    EXPECT_EQ(rank([](TBuddyCatalog& c) { c.contactType = 5; }), 0);
    EXPECT_EQ(rank([](TBuddyCatalog& c) { c.contactType = 4; }), -1);
    EXPECT_EQ(rank([](TBuddyCatalog& c) {
                  c.mainPresence = -1;
                  c.isVIP = true;
              }),
              7);
    EXPECT_EQ(rank([](TBuddyCatalog& c) { c.relationStatus = 0; }), 15);
    EXPECT_EQ(m_reader->getBuddySortTypeWithBuddyInfo(nullptr), 0);

    m_source.groups = {{3, U("g")}};
    TBuddyCatalog a = Buddy(21, "同名", {3}), b = Buddy(22, "同名", {3}),
                  c = Buddy(23, "同名", {3});
    // Name and presence are equal, so the mobile number decides first: 138 comes before 139, which
    // puts 21 last. 22 and 23 share it, and sid "1" goes before "9". The result is the reverse of
    // the handle order, so handles cannot have decided it.
    a.mobileNum = "139";
    b.mobileNum = "138";
    c.mobileNum = "138";
    b.sid = "9";
    c.sid = "1";
    m_source.contacts = {{21, a}, {22, b}, {23, c}};
    // Switched on before Build, so the buddies are sorted as part of loading.
    m_reader->setShouldSort(true);
    Build();
    EXPECT_EQ(Members(3), (std::vector<int>{23, 22, 21}));
    const auto hits = m_reader->searchBuddyWithKeyWords(U("同名"));
    ASSERT_EQ(hits.size(), 3u);
    // A hit is a pair of handle and rank. All three match the complete local name with rank 1, and
    // the first one is the buddy that leads the sorted group.
    EXPECT_EQ(hits[0].first, 23);
    EXPECT_EQ(hits[0].second, 1);
    EXPECT_TRUE(m_reader->searchBuddyWithKeyWords("  ").empty());
}

// The portrait worker hands every load to the main thread: the thread sanitizer runs it.
class ContactReaderThreadedTest : public ContactReaderTest {};

TEST_F(ContactReaderThreadedTest, PortraitWorkerStartsOnceAndStops) {
    // Fifty buddies give the worker enough to do that a second start or an early stop can fall
    // into a running load.
    for (int i = 1; i <= 50; ++i) m_source.contacts[i] = Buddy(i, "p");
    m_reader->updateContactData();
    // No events have been processed since the start, so the worker still has portraits to hand
    // over.
    EXPECT_TRUE(m_reader->isBuddyImageThreadRun());
    m_reader->getBuddyImage();  // a second start does nothing
    int finished = 0;
    // Registered under its own key, the address of the counter, so it can be removed without
    // touching the fixture's observer.
    IMNotificationCenter::defaultCenter().addObserver(&finished, "load contact thread finished",
                                                      [&](const IMNotification&) { ++finished; });
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return finished == 1; }));
    // One notification for each buddy. A second worker started by the extra call would have pushed
    // the count above 50.
    EXPECT_EQ(std::count(m_notes.begin(), m_notes.end(), "buddy portrait image changed"), 50);
    // A finished worker can be started again. It is stopped right away, before the main thread has
    // processed its events, so the join must not wait for work that only this thread could do.
    m_reader->getBuddyImage();
    m_reader->stopLoadBuddyImage();  // joins without a deadlock, also mid-run
    EXPECT_FALSE(m_reader->isBuddyImageThreadRun());
    // Handles what the stopped run left in the queue while the counter is still alive. The
    // observer then has to go before the test returns, because it refers to that local variable.
    QCoreApplication::processEvents();
    IMNotificationCenter::defaultCenter().removeObserver(&finished);
}

}  // namespace
