// The personal-group model over a table of groups and members: the tree and its order, member
// loading on demand, the five events, search, the member portraits, the operation wrappers,
// and hostile records from the service.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QVariantList>

#include "Classes/Adapter/QzAdapter.h"
#include "Classes/CustomControl/IMImages.h"
#include "Classes/Model/CPortraitController.h"
#include "Classes/Utility/IMNotificationCenter.h"
#include "Classes/Utility/IMPinyinHandler.h"
#include "Classes/tests/PGroupFakeFacade.h"

namespace {

using pgrouptest::Group;
using pgrouptest::Member;
using pgrouptest::TFakeGroups;
using pgrouptest::TGroupRow;
using pgrouptest::TInstalledGroups;
using pgrouptest::TMemberRow;

// Each test fills the table, drives the one shared model through load and change events, and
// compares handles, names and notifications. The fixture sets the pinyin dictionary and the
// portrait core before it installs the table, because loading uses both; teardown takes the table
// out first and then checks that the counted records were freed. Model, portrait controller,
// pinyin handler and notification centre are shared by the process, so what one test leaves behind
// would reach the next. loadList() comes before loadMembers(), and a row changed in the table
// shows in the model only after an event makes it query again.
constexpr int kAgent = TInstalledGroups::kAgent;
QString U(const char* s) { return QString::fromUtf8(s); }
// Goes through QString so that the text fits the platform's wchar_t, which may be two or four
// bytes wide.
std::wstring W(const char* s) { return U(s).toStdWString(); }

// Answers from a map that the test fills. A contact missing there has no portrait, and neither has
// the own user.
class CPortraits : public IPortraitCore {
public:
    std::optional<Portrait_Info> userPortrait() override { return std::nullopt; }
    std::optional<Portrait_Info> contactPortrait(int handle) override {
        const auto it = contacts.find(handle);
        if (it == contacts.end()) return std::nullopt;
        return it->second;
    }
    std::map<int, Portrait_Info> contacts;
};

// Every notification posted while the test runs, by name.
class CNotes {
public:
    // Records only what is posted from here on, so tests create it after the loads whose
    // notifications should not count.
    CNotes() {
        IMNotificationCenter::defaultCenter().addObserver(
            this, QString(), [this](const IMNotification& n) { posted.push_back(n); });
    }
    // Removal uses the same key as registration. Without it the centre would keep a lambda that
    // writes into a destroyed vector.
    ~CNotes() { IMNotificationCenter::defaultCenter().removeObserver(this); }
    // Keeps the order of posting, so a test may index the result.
    std::vector<IMNotification> named(const char* name) const {
        std::vector<IMNotification> out;
        for (const auto& n : posted)
            if (n.name == name) out.push_back(n);
        return out;
    }
    std::vector<IMNotification> posted;
};

// Returns the image itself, not encoded. One plain colour lets a test recognise a portrait by a
// single pixel.
QImage Png(QColor colour) {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// PNG is lossless, so the colour survives encoding and decoding exactly and can be compared with
// ==.
QByteArray PngBytes(QColor colour) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    Png(colour).save(&buffer, "PNG");
    return bytes;
}

class PGroupReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A small dictionary fixes the sort order and the initials: group 12's name reads
        // "beijing" and shortens to "bj". Two different characters read "hou", which the search
        // test needs.
        IMPinyinHandler::getPinyinHandler()->setDictionary({{U("北"), "bei"},
                                                            {U("京"), "jing"},
                                                            {U("上"), "shang"},
                                                            {U("海"), "hai"},
                                                            {U("侯"), "hou"},
                                                            {U("候"), "hou"},
                                                            {U("张"), "zhang"},
                                                            {U("王"), "wang"},
                                                            {U("李"), "li"}});
        CPortraitController::GetInstance()->setCore(&m_portraits);
        // The rows are out of order and carry different identities, so sorting and filtering both
        // show: by pinyin 12 comes before 11, and 13 has identity 4.
        m_fake.groups = {Group(11, W("上海"), 3, L"shanghai bulletin"), Group(12, W("北京"), 1),
                         Group(13, L"applied", 4)};
        // Offline "wang" by its group nickname, offline "zhang" by the user's name for the
        // contact, the online owner "li" by its service nickname.
        m_fake.members = {Member(12, 501, 9001, L"100", W("王")),
                          Member(12, 502, 9002, L"101", L"", L"", W("张")),
                          Member(12, 503, 9003, L"102", L"", W("李"), L"", true, 1)};
        m_installed = std::make_unique<TInstalledGroups>(m_fake);
    }
    void TearDown() override {
        // The guard goes first: it clears the model while the table and the portrait core it was
        // using still exist.
        m_installed.reset();
        CPortraitController::GetInstance()->Reset();
        // The controller outlives the fixture and holds a pointer to m_portraits, so the pointer
        // must be taken back here.
        CPortraitController::GetInstance()->setCore(nullptr);
        // The handler is shared too, so the full dictionary is loaded again in place of the nine
        // characters.
        IMPinyinHandler::getPinyinHandler()->loadFromFile(":/PinyinDict.plist");
        // Checked after the model was cleared, so that a record freed only then still counts as
        // freed.
        EXPECT_EQ(m_fake.live, 0) << "a facade record was not freed";
    }
    static IMPGroupReader* r() { return IMPGroupReader::pgroupReader(); }
    // The groups as the tab sees them: count and index both pass the model's filter, so a group
    // can be in the tree and be absent here.
    std::vector<int> rows() const {
        std::vector<int> out;
        for (int i = 0; i < r()->getGroupCount(); ++i)
            out.push_back(r()->getGroupNodeObjectWithIndex(i)->handle());
        return out;
    }
    // The whole tree, with the groups that rows() leaves out: 13, 12, 11 here against 12, 11
    // there.
    static std::vector<int> treeOrder() {
        std::vector<int> out;
        for (const auto& n : r()->groupTreeNodeArray()) out.push_back(n->object.handle());
        return out;
    }
    // Kinds 1 and 5 add or refill a group, 2 and 3 remove it. For an addition the table must hold
    // the row before the call, because the model queries the group in answer to the event.
    void modifyGroup(int group, int kind) {
        _QzPGroupModifyArgs a;
        a.handle = group;
        a.kind = kind;
        r()->handleGroupModifyWithAgent(kAgent, &a);
    }
    // Kind 1 adds the member to a loaded list, 2 and 3 take it out.
    void modifyMember(int group, int member, int kind) {
        _QzPGroupMemberModifyArgs a;
        a.groupHandle = group;
        a.memberHandle = member;
        a.kind = kind;
        r()->handleGroupMemberModifyWithAgent(kAgent, &a);
    }
    // The items live only as long as this call, so the handler must read them before it returns.
    void membersChanged(std::vector<int> handles) {
        std::vector<_QzPGroupMemberChangedStruct> items;
        for (int h : handles) items.push_back({h, 1});
        _QzPGroupMemberChangedArgs a;
        a.items = items.data();
        a.count = static_cast<uint32_t>(items.size());
        r()->updateGroupMembersWithAgent(kAgent, &a);
    }

    // Declared before m_installed, whose facade points into it, so that it is destroyed later.
    TFakeGroups m_fake;
    CPortraits m_portraits;
    std::unique_ptr<TInstalledGroups> m_installed;
};

TEST_F(PGroupReaderTest, ListLoadsOnceSortedByPinyinAndHidesGroupsOfNonMembers) {
    CNotes notes;
    r()->initGroupList();  // before the core reported the list: nothing
    EXPECT_EQ(r()->getGroupCount(), 0);
    EXPECT_EQ(m_fake.queries, 0);
    EXPECT_EQ(r()->getGroupNodeObjectWithIndex(0), nullptr);

    m_installed->loadList();
    EXPECT_TRUE(r()->isLoadGroupSuccess());
    EXPECT_EQ(notes.named(pgroupnote::kLoadFinish).size(), 1u);
    // "applied" (identity 4) is in the tree, but not a row of the tab.
    EXPECT_EQ(treeOrder(), (std::vector<int>{13, 12, 11}));  // applied, beijing, shanghai
    EXPECT_EQ(rows(), (std::vector<int>{12, 11}));
    // Two rows are shown, so index 2 is just past the end and gives null, although the tree has
    // three nodes.
    EXPECT_EQ(r()->getGroupNodeObjectWithIndex(2), nullptr);
    // Lookup by handle reaches a group that the tab hides.
    ASSERT_NE(r()->getGroupInfoWithGroupHandle(13), nullptr);
    EXPECT_EQ(r()->getGroupInfoWithGroupHandle(11)->bulletin(), "shanghai bulletin");
    EXPECT_EQ(r()->getGroupInfoWithGroupHandle(12)->nameAbbreviationPinYin(), "bj");

    const int asked = m_fake.queries;
    r()->initGroupList();  // the tree exists: not asked again
    EXPECT_EQ(m_fake.queries, asked);

    // Clearing also takes back the loaded mark, so the model is where it was before the core's
    // report.
    r()->clearGroupList();
    EXPECT_FALSE(r()->isLoadGroupSuccess());
    EXPECT_EQ(r()->getGroupCount(), 0);
    EXPECT_EQ(r()->getGroupInfoWithGroupHandle(11), nullptr);
}

TEST_F(PGroupReaderTest, MembersLoadOnDemandInLevelOrder) {
    m_installed->loadList();
    CNotes notes;
    // Subscribing only asks the core to open the group. No member is read, and the mark stays off
    // until status 2 arrives.
    EXPECT_TRUE(r()->subscribeGroupWithGroupHandle(12));
    ASSERT_EQ(m_fake.calls.size(), 1u);
    EXPECT_EQ(m_fake.calls[0].numbers, (std::vector<int>{kAgent, 12, 1}));
    EXPECT_EQ(r()->getGroupMemberCountWithGroupHandle(12), 0);
    EXPECT_FALSE(r()->getGroupInfoWithGroupHandle(12)->hasSubscribed());

    m_installed->loadMembers(12);
    EXPECT_TRUE(r()->getGroupInfoWithGroupHandle(12)->hasSubscribed());
    ASSERT_EQ(notes.named(pgroupnote::kMemberLoadSuccess).size(), 1u);
    EXPECT_EQ(notes.named(pgroupnote::kMemberLoadSuccess)[0].object.toInt(), 12);
    // The online owner first, then the offline members by the pinyin of their names.
    EXPECT_EQ(r()->getGroupMemberHandlesWithGroupHandle(12), (std::vector<int>{503, 501, 502}));
    EXPECT_EQ(r()->getGroupMemberOnlineCountWithGroupHandle(12), 1);
    // Index 3 is one past the three members, and group 99 is not in the tree. Both give null
    // instead of failing.
    EXPECT_EQ(r()->getMemberNodeObjectWithIndex(3, 12), nullptr);
    EXPECT_EQ(r()->getMemberNodeObjectWithIndex(0, 99), nullptr);

    const int asked = m_fake.queries;
    r()->getGroupMemberListWithGroupHandle(12);  // loaded already
    EXPECT_EQ(m_fake.queries, asked);

    // Status 6 reports a failed member load: it takes the subscription mark back and posts its own
    // notification.
    _QzPGroupLoadStatusArgs failed;
    failed.handle = 12;
    failed.status = 6;
    r()->handleGroupLoadStatusChangedWithAgent(kAgent, &failed);
    EXPECT_FALSE(r()->getGroupInfoWithGroupHandle(12)->hasSubscribed());
    EXPECT_EQ(notes.named(pgroupnote::kMemberLoadFailure).size(), 1u);
}

// Lower levels sort first. Online levels run from 0 for identity 1 to 4 for a plain identity 3,
// with VIP ahead within a role, and being offline adds 5. An online VIP of identity 3 has level 3,
// and the same member has level 8 while the own user is offline.
TEST_F(PGroupReaderTest, MemberLevelsFollowRoleVipAndPresence) {
    struct {
        char identity;
        bool vip, online, ownOffline;
        int level;
    } cases[] = {
        {1, false, true, false, 0},
        {2, true, true, false, 1},
        {2, false, true, false, 2},
        {3, true, true, false, 3},
        {3, false, true, false, 4},
        {1, true, false, false, 5},
        {2, true, false, false, 6},
        {3, false, false, false, 9},
        // While the user is offline everyone sorts as offline.
        {1, false, true, true, 5},
        {3, true, true, true, 8},
    };
    for (const auto& c : cases) {
        _QzPGroupMember record{};
        record.memberHandle = 1;
        record.identity = c.identity;
        record.isVIP = c.vip;
        record.isOnline = c.online;
        IMGroupMemberInfo m;
        // The member belongs to no group here: the level depends on the record's fields and on the
        // own-offline provider alone.
        m.updateMemberInfoWithMemberData(&record);
        m_installed->ownOffline = c.ownOffline;
        EXPECT_EQ(r()->memberLevel(m), c.level)
            << int(c.identity) << c.vip << c.online << c.ownOffline;
    }
}

TEST_F(PGroupReaderTest, EqualDisplayNamesSortByServiceIdAndOtherListsStay) {
    // 601 is listed first but has the greater service id, so the expected 602, 601 can come only
    // from the tie-break: "200" sorts before "300".
    m_fake.members = {Member(12, 601, 1, L"300", L"same"), Member(12, 602, 2, L"200", L"same"),
                      Member(11, 603, 3, L"9", L"zed"), Member(11, 604, 4, L"8", L"abe")};
    m_installed->loadList();
    m_installed->loadMembers(12);
    m_installed->loadMembers(11);
    EXPECT_EQ(r()->getGroupMemberHandlesWithGroupHandle(12), (std::vector<int>{602, 601}));
    EXPECT_EQ(r()->getGroupMemberHandlesWithGroupHandle(11), (std::vector<int>{604, 603}));
    // Kept for comparison, because a change of members must not reorder the groups.
    const auto groups = treeOrder();
    // 603 comes online: only its own group moves.
    m_fake.member(603)->online = true;
    // 603 rises from level 9 to level 4 and passes 604, although "zed" sorts after "abe". Level is
    // compared before name.
    membersChanged({603});
    EXPECT_EQ(r()->getGroupMemberHandlesWithGroupHandle(11), (std::vector<int>{603, 604}));
    EXPECT_EQ(r()->getGroupMemberHandlesWithGroupHandle(12), (std::vector<int>{602, 601}));
    EXPECT_EQ(treeOrder(), groups);
}

TEST_F(PGroupReaderTest, DisplayNameLevelImageAndRecordsKeepTheirState) {
    // Each row drops the name that won in the row before, which shows the order of choice:
    // nickname, localName, memberName, then empty.
    struct {
        const wchar_t *nickname, *localName, *memberName;
        const char* shown;
    } cases[] = {
        {L"nick", L"local", L"service", "nick"},
        {nullptr, L"local", L"service", "local"},
        {nullptr, nullptr, L"service", "service"},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        _QzPGroupMember record{};
        record.nickname = c.nickname;
        record.localName = c.localName;
        record.memberName = c.memberName;
        IMGroupMemberInfo m;
        m.updateMemberInfoWithMemberData(&record);
        EXPECT_EQ(m.displayName(), U(c.shown));
    }
    // A refill without any name keeps the name shown before; a null record changes nothing.
    _QzPGroupMember named{};
    named.memberName = L"service";
    named.identity = 1;
    IMGroupMemberInfo m;
    m.updateMemberInfoWithMemberData(&named);
    _QzPGroupMember nameless{};
    // The identity does go over from 1 to 3, so only the missing name keeps its old value.
    nameless.identity = 3;
    m.updateMemberInfoWithMemberData(&nameless);
    EXPECT_EQ(m.displayName(), "service");
    m.updateMemberInfoWithMemberData(nullptr);
    EXPECT_EQ(m.identity(), 3);

    struct {
        char identity;
        const char* image;
    } levels[] = {{1, "icon_group_admin3"}, {2, "icon_group_admin1"}, {3, ""}, {4, ""}};
    for (const auto& l : levels) {
        _QzPGroupMember record{};
        record.identity = l.identity;
        IMGroupMemberInfo member;
        member.updateMemberInfoWithMemberData(&record);
        EXPECT_EQ(IMImages::nameOf(member.levelImage()), l.image) << int(l.identity);
        // An empty expected name means no icon at all, so the image must be null and not merely
        // unnamed.
        EXPECT_EQ(member.levelImage().isNull(), *l.image == 0);
    }

    // A refill leaves the subscription mark; a group without portrait shows the default.
    m_installed->loadList();
    IMPGroupInfo* g = r()->getGroupInfoWithGroupHandle(12);
    // The mark is the model's own state and has no field in the core's record, so a refill must
    // not reset it.
    g->setHasSubscribed(true);
    _QzPGroup again{};
    again.handle = 12;
    again.name = L"renamed";
    g->updateGroupInfoWithGroupData(&again);
    EXPECT_TRUE(g->hasSubscribed());
    EXPECT_EQ(g->name(), "renamed");
    // The fake answers null for the portrait. The image then falls back to the default, so
    // hasPortrait() is the way to tell whether the group has its own.
    EXPECT_FALSE(g->hasPortrait());
    EXPECT_EQ(g->portraitImage(), IMImages::image("avatar_default_group").toImage());

    // A category with two children, then refilled without any.
    _QzPGroupCategory children[2] = {{L"c1", L"one", nullptr, 0}, {L"c2", L"two", nullptr, 0}};
    _QzPGroupCategory parent{L"p", L"parent", children, 2};
    IMGroupCategory category;
    category.updateCategoryWithCategoryData(&parent);
    ASSERT_EQ(category.childCategoryArray().size(), 2u);
    EXPECT_EQ(category.childCategoryArray()[1]->name(), "two");
    _QzPGroupCategory bare{L"p", L"parent", nullptr, 0};
    category.updateCategoryWithCategoryData(&bare);
    // A refill replaces the children instead of adding to them, and count and array must agree
    // afterwards.
    EXPECT_EQ(category.childCategoryCount(), 0u);
    EXPECT_TRUE(category.childCategoryArray().empty());
}

TEST_F(PGroupReaderTest, GroupEventsAddRefillAndRemove) {
    m_installed->loadList();
    m_installed->loadMembers(12);
    CNotes notes;

    // Joined a group already held: refilled, still one node.
    m_fake.group(12)->name = L"aaa";
    modifyGroup(12, 1);
    EXPECT_EQ(r()->getGroupInfoWithGroupHandle(12)->name(), "aaa");
    // The new name moves the node as well: "aaa" now comes before "applied" and "shanghai".
    EXPECT_EQ(treeOrder(), (std::vector<int>{12, 13, 11}));
    // A new group.
    m_fake.groups.push_back(Group(14, L"zzz"));
    // The row was added to the table first, because the event carries only a handle and the model
    // has to query the rest.
    modifyGroup(14, 5);
    EXPECT_EQ(rows(), (std::vector<int>{12, 11, 14}));
    // Left: the group and its members go.
    modifyGroup(12, 3);
    EXPECT_EQ(rows(), (std::vector<int>{11, 14}));
    EXPECT_EQ(r()->getGroupInfoWithGroupHandle(12), nullptr);
    // The group's members go with it, so a handle lookup cannot reach a member whose group is
    // gone.
    EXPECT_EQ(r()->getGroupMemberInfoWithMemberHandle(501), nullptr);
    EXPECT_EQ(r()->getGroupMemberCountWithGroupHandle(12), 0);
    // A kind outside 1 to 5 and a group the core does not hold change nothing; every one
    // is announced.
    modifyGroup(11, 9);
    modifyGroup(77, 1);
    EXPECT_EQ(rows(), (std::vector<int>{11, 14}));
    std::vector<int> announced;
    for (const auto& n : notes.named(pgroupnote::kListModify))
        announced.push_back(n.object.toInt());
    EXPECT_EQ(announced, (std::vector<int>{12, 14, 12, 11, 77}));

    // Another agent's event is not ours.
    _QzPGroupModifyArgs other;
    other.handle = 11;
    other.kind = 2;
    // Kind 2 would remove group 11 if the agent matched. The null arguments on the next line come
    // from the right agent and are ignored too.
    r()->handleGroupModifyWithAgent(kAgent + 1, &other);
    r()->handleGroupModifyWithAgent(kAgent, nullptr);
    EXPECT_EQ(rows(), (std::vector<int>{11, 14}));
}

TEST_F(PGroupReaderTest, MemberEventsJoinAndLeaveOnlyLoadedLists) {
    m_installed->loadList();
    CNotes notes;
    m_fake.members.push_back(Member(11, 701, 9100, L"700", L"joiner"));
    modifyMember(11, 701, 1);  // group 11's list was never loaded
    // Member 701 does exist in the table, so the null shows that the model held back and did not
    // start a partial list.
    EXPECT_EQ(r()->getGroupMemberInfoWithMemberHandle(701), nullptr);
    EXPECT_EQ(r()->getGroupMemberCountWithGroupHandle(11), 0);

    m_installed->loadMembers(12);
    m_fake.members.push_back(Member(12, 504, 9004, L"103", L"aaron", L"", L"", true));
    modifyMember(12, 504, 1);
    // 504 is online with level 4, so it stands between 503 at level 0 and the two offline members
    // at level 9, although "aaron" would be first by name.
    EXPECT_EQ(r()->getGroupMemberHandlesWithGroupHandle(12),
              (std::vector<int>{503, 504, 501, 502}));
    // The rows stay in the table, so the removal comes from the event itself and not from a new
    // query.
    modifyMember(12, 501, 2);
    modifyMember(12, 502, 3);
    EXPECT_EQ(r()->getGroupMemberHandlesWithGroupHandle(12), (std::vector<int>{503, 504}));
    EXPECT_EQ(r()->getGroupMemberInfoWithMemberHandle(501), nullptr);
    // A joined member the core does not hold, and one that leaves twice.
    modifyMember(12, 999, 1);
    modifyMember(12, 501, 2);
    EXPECT_EQ(r()->getGroupMemberCountWithGroupHandle(12), 2);
    // Six events went in, among them one for a list never loaded, one for an unknown member and
    // one repeated leave. Each is announced, even where the lists did not change.
    EXPECT_EQ(notes.named(pgroupnote::kMemberListModify).size(), 6u);
}

TEST_F(PGroupReaderTest, DetailsChangedByMask) {
    m_installed->loadList();
    CNotes notes;
    // 0x18: the portrait is reloaded and the whole record refilled, then the groups sorted.
    int portraitAsks = 0;
    // A copy of the installed facade with one function replaced. The other functions still work on
    // m_fake, so its count of live records stays right.
    TPGroupFacade f = r()->facade();
    const QByteArray png = PngBytes(Qt::red);
    // Captures this test's locals by reference, so the model must not ask for a portrait after the
    // test body has returned.
    f.queryGroupPortrait = [&](int32_t, int32_t g) -> _QzPortrait* {
        ++portraitAsks;
        if (g != 11) return nullptr;
        // Allocated by new because the fake's freeGroupPortrait deletes it. The picture bytes
        // still belong to `png`, which has to outlive the calls.
        auto* p = new _QzPortrait();
        p->crc = 5;
        p->image.bytes = reinterpret_cast<const uint8_t*>(png.constData());
        p->image.count = static_cast<uint32_t>(png.size());
        return p;
    };
    r()->setFacade(f);
    m_fake.group(11)->name = L"a first";
    _QzPGroupChangedArgs a;
    a.handle = 11;
    // 0x18 is 0x8 and 0x10 together, two requests in one event.
    a.kind = 0x18;
    r()->updateGroupInfoWithAgent(kAgent, &a);
    EXPECT_EQ(r()->getGroupInfoWithGroupHandle(11)->name(), "a first");
    EXPECT_TRUE(r()->getGroupInfoWithGroupHandle(11)->hasPortrait());
    EXPECT_EQ(portraitAsks, 2);  // the portrait bit, then the refill
    // "a first" now sorts before "beijing", so the refill was followed by a sort.
    EXPECT_EQ(rows(), (std::vector<int>{11, 12}));
    ASSERT_EQ(notes.named(pgroupnote::kInfoUpdate).size(), 1u);

    // 0x20 the identity only; 0x4 the rank only.
    m_fake.group(12)->identity = 5;
    m_fake.group(12)->name = L"not read";
    m_fake.group(12)->rank = 40;
    a.handle = 12;
    // 0x24 is 0x20 and 0x4. The name was changed in the table as well, to show that fields outside
    // the mask keep their old values.
    a.kind = 0x24;
    r()->updateGroupInfoWithAgent(kAgent, &a);
    EXPECT_EQ(r()->getGroupInfoWithGroupHandle(12)->groupRank(), 40u);
    EXPECT_EQ(r()->getGroupInfoWithGroupHandle(12)->name(), U("北京"));
    // Identity 5 takes group 12 out of the tab, while the lookups above still find its record.
    EXPECT_EQ(rows(), (std::vector<int>{11}));
    // A group the model does not hold: nothing, not even the notification.
    a.handle = 99;
    r()->updateGroupInfoWithAgent(kAgent, &a);
    EXPECT_EQ(notes.named(pgroupnote::kInfoUpdate).size(), 2u);
}

TEST_F(PGroupReaderTest, MemberDetailsRefillAndFollowNewHandles) {
    // Group 1 with contact 44097 and group 14 with contact 4097: the two numbers written one
    // after the other would give the same key.
    m_fake.groups = {Group(1, L"one"), Group(14, L"fourteen")};
    // Written together, 1 and 44097 give 144097, and so do 14 and 4097. A key joined that way
    // would confuse members 801 and 802.
    m_fake.members = {Member(1, 801, 44097, L"1", L"first"),
                      Member(14, 802, 4097, L"2", L"second")};
    m_installed->loadList();
    m_installed->loadMembers(1);
    m_installed->loadMembers(14);
    CNotes notes;

    // The core reloaded group 14's members: 802 is now 902.
    m_fake.member(802)->member = 902;
    // The row now answers to 902 only; asking for 802 here would return null.
    m_fake.member(902)->nickname = L"renamed";
    // The model does not know 902 yet. It recognises the member by its group and contact 4097 and
    // moves the existing node to the new handle, so the list below holds one entry and not two.
    membersChanged({902, 4242});  // 4242 is no member at all
    ASSERT_NE(r()->getGroupMemberInfoWithMemberHandle(902), nullptr);
    EXPECT_EQ(r()->getGroupMemberInfoWithMemberHandle(902)->displayName(), "renamed");
    EXPECT_EQ(r()->getGroupMemberInfoWithMemberHandle(802), nullptr);
    EXPECT_EQ(r()->getGroupMemberHandlesWithGroupHandle(14), (std::vector<int>{902}));
    EXPECT_EQ(r()->getGroupMemberInfoWithMemberHandle(801)->displayName(), "first");
    EXPECT_EQ(r()->getGroupMemberHandlesWithGroupHandle(1), (std::vector<int>{801}));
    ASSERT_EQ(notes.named(pgroupnote::kMemberInfoUpdate).size(), 1u);
    // The notification names the groups touched, not the members: 14 for handle 902, and nothing
    // for 4242.
    EXPECT_EQ(notes.named(pgroupnote::kMemberInfoUpdate)[0].object.toList(), QVariantList{14});

    // Only unknown handles: the notification comes with an empty array.
    membersChanged({5555});
    ASSERT_EQ(notes.named(pgroupnote::kMemberInfoUpdate).size(), 2u);
    EXPECT_TRUE(notes.named(pgroupnote::kMemberInfoUpdate)[1].object.toList().isEmpty());
}

TEST_F(PGroupReaderTest, SearchMatchesNamesPinyinAndInitials) {
    m_fake.groups = {Group(21, L"xab"), Group(22, L"abc"),    Group(23, W("侯门")),
                     Group(24, L"Ab"),  Group(25, W("北京")), Group(26, L"abx", 4)};
    m_installed->loadList();
    // A null root and a root without children both give an empty vector here, so the checks that
    // tell them apart call the model directly.
    const auto found = [](const QString& words) {
        std::vector<int> out;
        if (auto root = r()->searchGroupWithKeyWords(words))
            for (const auto& n : root->children) out.push_back(n->object.handle());
        return out;
    };
    // The type tells how the name matched: 1 for the whole name, 2 for its beginning, 3 for a
    // place further in. "ab" is inside "xab", begins "abc", and equals "Ab" once case and outer
    // spaces are ignored.
    EXPECT_EQ(r()->getGroupSearchTypeWithGroupInfo(r()->getGroupInfoWithGroupHandle(21), "ab"), 3);
    EXPECT_EQ(r()->getGroupSearchTypeWithGroupInfo(r()->getGroupInfoWithGroupHandle(22), "ab"), 2);
    EXPECT_EQ(r()->getGroupSearchTypeWithGroupInfo(r()->getGroupInfoWithGroupHandle(24), " AB "),
              1);
    // Sorted as groups; the group of a non-member is never found.
    EXPECT_EQ(found("ab"), (std::vector<int>{24, 22, 21}));
    EXPECT_EQ(found(U("京")), (std::vector<int>{25}));
    // "bj" is in no name; it matches the initials of "bei" and "jing".
    EXPECT_EQ(found("bj"), (std::vector<int>{25}));
    EXPECT_EQ(found(U("北京")), (std::vector<int>{25}));
    // The mistyped character is tried as the surname character, not the other way round.
    EXPECT_EQ(found(U("候门")), (std::vector<int>{23}));
    EXPECT_EQ(r()->getGroupSearchTypeWithGroupInfo(r()->getGroupInfoWithGroupHandle(23), U("侯")),
              2);
    EXPECT_TRUE(found("nothing").empty());
    // A search without a match still gives a root, only without children. Blank words, or a model
    // without groups, give null, so a caller must test the root before reading its children.
    ASSERT_NE(r()->searchGroupWithKeyWords("nothing"), nullptr);
    EXPECT_EQ(r()->searchGroupWithKeyWords(" \n"), nullptr);
    r()->clearGroupList();
    EXPECT_EQ(r()->searchGroupWithKeyWords("ab"), nullptr);
}

TEST_F(PGroupReaderTest, MemberPortraitsAreSharedAndAnnounceTheirGroups) {
    // Two members of one contact in two groups share a portrait; a portrait is subscribed
    // once however often it is reloaded.
    m_fake.members = {Member(12, 501, 9001, L"1", L"a"), Member(11, 601, 9001, L"1", L"a")};
    // Set before the members load, because loading them is what asks for the contact's portrait.
    m_portraits.contacts[9001] = {PngBytes(Qt::blue), 3};
    m_installed->loadList();
    m_installed->loadMembers(12);
    m_installed->loadMembers(11);
    IMGroupMemberPortrait* p = r()->getGroupMemberPortraitWithBuddyHandle(9001);
    ASSERT_NE(p, nullptr);
    // The handles stand in the order in which the two lists were loaded, 12 before 11.
    EXPECT_EQ(p->memberHandleArray(), (std::vector<int>{501, 601}));
    // A handle that is already held is not added a second time.
    p->addMemberHandle(601);
    EXPECT_EQ(p->memberHandleArray(), (std::vector<int>{501, 601}));
    EXPECT_EQ(r()->getGroupMemberInfoWithMemberHandle(601)->portraitImage().pixelColor(0, 0),
              QColor(Qt::blue));
    // Taken after both loads, so any increase below would come from the reload alone.
    const size_t subscriptions = CPortraitController::GetInstance()->subscriptionCount();
    membersChanged({501, 601});  // reloads the portrait of their contact
    EXPECT_EQ(CPortraitController::GetInstance()->subscriptionCount(), subscriptions);

    CNotes notes;
    // A later portrait comes by signal, without any query. The one shared object changes, so both
    // members show the new picture and one notification covers both groups.
    CPortraitController::GetInstance()->OnContactPortraitReceivedSignal(9001,
                                                                        {PngBytes(Qt::green), 4});
    EXPECT_EQ(p->portraitImage().pixelColor(0, 0), QColor(Qt::green));
    ASSERT_EQ(notes.named(pgroupnote::kMemberInfoUpdate).size(), 1u);
    // The groups follow the order of the member handles: 501 is in 12 and 601 in 11.
    EXPECT_EQ(notes.named(pgroupnote::kMemberInfoUpdate)[0].object.toList(),
              (QVariantList{12, 11}));

    // Both members gone: the change is the approval windows' (a stranger's portrait).
    modifyMember(12, 501, 2);
    modifyMember(11, 601, 2);
    // The portrait object outlives its members, so `p` is still valid and still takes the new
    // bytes. With no group left to name, the notification carries the contact handle instead.
    CPortraitController::GetInstance()->OnContactPortraitReceivedSignal(9001,
                                                                        {QByteArray("junk"), 5});
    ASSERT_EQ(notes.named(pgroupnote::kStrangeMemberPortrait).size(), 1u);
    EXPECT_EQ(notes.named(pgroupnote::kStrangeMemberPortrait)[0].object.toInt(), 9001);
    // Bytes that make no picture show the default avatar.
    EXPECT_EQ(p->portraitImage(), IMImages::image("avatar_default").toImage());
}

TEST_F(PGroupReaderTest, AGroupsMemberPortraitsShareOneSubscription) {
    // However many contacts a group has, and however many groups load, the model holds one
    // portrait subscription; each contact's later portrait still reaches its holder.
    for (int i = 0; i < 300; ++i)
        m_fake.members.push_back(Member(12, 700 + i, 8000 + i, L"1", L"m"));
    m_fake.members.push_back(Member(11, 601, 9001, L"1", L"a"));
    // Other parts of the process may hold subscriptions, so the test compares against this count
    // and not against zero.
    const size_t before = CPortraitController::GetInstance()->subscriptionCount();
    m_installed->loadList();
    m_installed->loadMembers(12);
    m_installed->loadMembers(11);
    // The table holds 304 members with 303 different contacts in two groups, yet the count grows
    // by one.
    EXPECT_EQ(CPortraitController::GetInstance()->subscriptionCount(), before + 1);
    // The first and the last of the 300 added contacts, and the one that both groups share.
    for (int buddy : {8000, 8299, 9001}) {
        CPortraitController::GetInstance()->OnContactPortraitReceivedSignal(buddy,
                                                                            {PngBytes(Qt::red), 7});
        EXPECT_EQ(
            r()->getGroupMemberPortraitWithBuddyHandle(buddy)->portraitImage().pixelColor(0, 0),
            QColor(Qt::red))
            << buddy;
    }
    r()->clearGroupList();
    // The subscription lasts as long as the loaded tree, so clearing brings the count back to
    // where it began.
    EXPECT_EQ(CPortraitController::GetInstance()->subscriptionCount(), before);
}

TEST_F(PGroupReaderTest, OperationsGoToTheCurrentAgentAndReportWhetherStarted) {
    m_installed->loadList();
    EXPECT_TRUE(r()->sendGroupInstantMessageWithMessage("<Font>hi</Font>", 12, 1));
    // An empty message is refused before it reaches the facade, so the table of expected calls has
    // no row for it.
    EXPECT_FALSE(r()->sendGroupInstantMessageWithMessage(QString(), 12, 1));
    // The facade's join call takes no text, so only the decision 3 arrives.
    EXPECT_TRUE(r()->approveGroupJoinWithGroupHandle(12, 501, 3, "ignored text"));
    // Accepting and answering use the same facade call: this one records 1 at the end, and the
    // next, with false, records 0.
    EXPECT_TRUE(r()->acceptGroupInvitationWithGroupHanle(12, 9001));
    EXPECT_TRUE(r()->answerGroupInvitationWithGroupHandle(12, 9001, false));
    EXPECT_TRUE(r()->shieldGroupMemberWithMemberHandle(502));
    EXPECT_TRUE(r()->deleteGroupMemberWithMemberHandle(503));
    const int32_t invitees[] = {9005, 9006};
    _QzApproveInviteJoinInput in;
    in.handle = 12;
    in.inviter = 501;
    in.users = invitees;
    in.count = 2;
    // Advice and note come from the arguments; the test left both unset in the struct. The call
    // records 2 and "no".
    EXPECT_TRUE(r()->approveInviteGroupJoinWithInvitedJoinInput(&in, 2, "no"));
    EXPECT_FALSE(r()->approveInviteGroupJoinWithInvitedJoinInput(nullptr, 1, ""));
    // The last three arguments travel in one number: 2 in the low byte, 1 in the byte above it and
    // true as 0x10000, which together make 0x10102.
    EXPECT_TRUE(r()->updateGroupInfoWithGroupHandle(12, "n", "", "", "", "", 2, 1, true));
    EXPECT_TRUE(r()->updateGroupPortraitWithGroupHandle(12, Png(Qt::red)));
    // A null image yields nothing to send, so the wrapper returns false and records no call.
    EXPECT_FALSE(r()->updateGroupPortraitWithGroupHandle(12, QImage()));

    struct {
        const char* name;
        std::vector<int> numbers;
        const wchar_t* text;
    } expected[] = {
        {"send", {kAgent, 12, 1}, L"<Font>hi</Font>"},
        {"join", {kAgent, 12, 501, 3}, L""},
        {"invite", {kAgent, 12, 9001, 1}, L""},
        {"invite", {kAgent, 12, 9001, 0}, L""},
        {"block", {kAgent, 502}, L""},
        {"deleteMember", {kAgent, 503}, L""},
        {"approveInvite", {kAgent, 12, 501, 2, 9005, 9006}, L"no"},
        {"updateInfo", {kAgent, 12, 0x10102}, L"n"},
        {"portrait", {kAgent, 12, -1, 0xFF, 0xD8}, L""},  // a JPEG picture
    };
    // The loop below indexes both tables, so differing sizes must stop the test here. It also
    // proves that the three refused calls left no record.
    ASSERT_EQ(m_fake.calls.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        std::vector<int> got = m_fake.calls[i].numbers;
        // The size of the picture depends on the JPEG encoder, so -1 at index 2 means "do not
        // compare". The length check keeps two-number rows such as "block" from being read past
        // their end.
        if (expected[i].numbers.size() > 2 && expected[i].numbers[2] == -1) got[2] = -1;
        EXPECT_EQ(m_fake.calls[i].name, expected[i].name);
        EXPECT_EQ(got, expected[i].numbers) << expected[i].name;
        EXPECT_EQ(m_fake.calls[i].text, expected[i].text) << expected[i].name;
    }
    // From here the core refuses everything, and the wrappers must pass that on as false.
    m_fake.result = -5;
    EXPECT_FALSE(r()->deleteGroupMemberWithMemberHandle(503));
    EXPECT_FALSE(r()->subscribeGroupWithGroupHandle(12));
    EXPECT_EQ(r()->getGroupSpaceURLWithGroupHandle(12), "https://sso.test/r?id=1&GroupID=1012");
    // A group that the model does not hold gives a null string, which is stricter than an empty
    // one.
    EXPECT_TRUE(r()->getGroupSpaceURLWithGroupHandle(99).isNull());
}

TEST_F(PGroupReaderTest, HostileRecordsAreCutOrIgnored) {
    const std::wstring huge(10000, L'x');
    // The name is over 10000 characters long and the bulletin 20000, so both must be cut. The
    // second group has handle 0, which the model does not accept, so it never becomes a row.
    m_fake.groups = {Group(31, L"<b>bold</b><script>x</script>" + huge, 3, huge + huge),
                     Group(0, L"no handle")};
    // An all-zero element (a member the core could not read), a member listed under another
    // group, and a name cut in the middle of a surrogate pair.
    std::wstring pair(255, L'a');
    // The two halves stand at indexes 255 and 256. A cut between them would leave half a
    // character, so the first half is dropped too and 255 letters remain.
    pair += wchar_t(0xD83D);
    pair += wchar_t(0xDE00);
    m_fake.members = {Member(31, 901, 1, L"1", pair), Member(31, 902, 2, L"2", huge)};
    m_installed->loadList();
    EXPECT_EQ(rows(), (std::vector<int>{31}));
    const IMPGroupInfo* g = r()->getGroupInfoWithGroupHandle(31);
    EXPECT_EQ(g->name().size(), pgrouptext::kMaxNameLength);
    EXPECT_TRUE(g->name().startsWith("<b>bold</b><script>"));  // kept as text, never markup
    EXPECT_EQ(g->bulletin().size(), pgrouptext::kMaxTextLength);

    TPGroupFacade f = r()->facade();
    // Taken out before the function is replaced, so that the new one can still call the old one.
    const auto members = f.queryMembers;
    f.queryMembers = [members](int32_t agent, int32_t group) {
        _QzPGroupMemberList* list = members(agent, group);
        if (!list) return list;
        // The parentheses zero the array, so the element at index count stays all zero. The last
        // element becomes a copy of the first under group 77 and handle 903.
        auto* grown = new _QzPGroupMember[list->count + 2]();
        std::copy(list->members, list->members + list->count, grown);
        grown[list->count + 1] = grown[0];
        grown[list->count + 1].groupHandle = 77;
        grown[list->count + 1].memberHandle = 903;
        // The larger array takes the old one's place in the same list, so the fake's freeMembers
        // still fits: it deletes the array, then the list, and the live count stays balanced.
        delete[] list->members;
        list->members = grown;
        list->count += 2;
        return list;
    };
    r()->setFacade(f);
    m_installed->loadMembers(31);
    // Four elements arrive and two are kept: the zero one has no member handle, and 903 names
    // another group than the one asked for.
    EXPECT_EQ(r()->getGroupMemberHandlesWithGroupHandle(31).size(), 2u);
    EXPECT_EQ(r()->getGroupMemberInfoWithMemberHandle(903), nullptr);
    EXPECT_EQ(r()->getGroupMemberInfoWithMemberHandle(901)->nickname().size(), 255);
    EXPECT_EQ(r()->getGroupMemberInfoWithMemberHandle(902)->displayName().size(),
              pgrouptext::kMaxNameLength);
    // Events naming handles nobody holds.
    modifyMember(31, 12345, 2);
    // The group must match as well as the member. Kind 3 would otherwise remove 901 from group 31,
    // which the last checks rule out.
    modifyMember(4444, 901, 3);  // a member named under a group it is not in stays
    membersChanged({-1, 0, 77777});
    // Arguments as constructed, with no items set: nothing to read and nothing to change.
    _QzPGroupMemberChangedArgs none;
    r()->updateGroupMembersWithAgent(kAgent, &none);
    EXPECT_NE(r()->getGroupMemberInfoWithMemberHandle(901), nullptr);
    EXPECT_EQ(r()->getGroupMemberCountWithGroupHandle(31), 2);
}

TEST_F(PGroupReaderTest, TheCoreBridgeHandsTheFiveGroupEventsToTheModel) {
    // The test calls the slots that the core would call, not the model's handlers. The slots take
    // the arguments by reference, while the handlers take pointers.
    const _QzPGroupSignalSet slots = qzadapter::MakePGroupSignalSet();
    CNotes notes;
    _QzPGroupLoadStatusArgs loaded;
    loaded.status = 1;
    // The handle is left unset, because status 1 concerns the whole list. The same struct is used
    // again below for group 12.
    slots.OnLoadStatusChanged(kAgent, loaded);
    EXPECT_EQ(rows(), (std::vector<int>{12, 11}));
    loaded.handle = 12;
    loaded.status = 2;
    slots.OnLoadStatusChanged(kAgent, loaded);
    // Reading the list posts nothing, so the names compared at the end hold one entry for each
    // slot call.
    r()->getGroupMemberListWithGroupHandle(12);
    _QzPGroupMemberModifyArgs left;
    left.groupHandle = 12;
    left.memberHandle = 501;
    left.kind = 2;
    slots.OnMemberModified(kAgent, left);
    EXPECT_EQ(r()->getGroupMemberCountWithGroupHandle(12), 2);
    m_fake.member(502)->nickname = L"renamed";
    const _QzPGroupMemberChangedStruct changed[] = {{502, 1}};
    _QzPGroupMemberChangedArgs members;
    members.items = changed;
    members.count = 1;
    slots.OnMembersInfoChanged(kAgent, members);
    EXPECT_EQ(r()->getGroupMemberInfoWithMemberHandle(502)->displayName(), "renamed");
    _QzPGroupChangedArgs details;
    details.handle = 11;
    details.kind = 0x10;
    slots.OnGroupInfoChanged(kAgent, details);
    _QzPGroupModifyArgs gone;
    gone.handle = 11;
    gone.kind = 2;
    slots.OnGroupModified(kAgent, gone);
    EXPECT_EQ(rows(), std::vector<int>{12});
    std::vector<QString> names;
    for (const auto& n : notes.posted) names.push_back(n.name);
    // The whole sequence is compared, so a missing, repeated or misplaced notification fails the
    // test.
    EXPECT_EQ(names,
              (std::vector<QString>{pgroupnote::kLoadFinish, pgroupnote::kMemberLoadSuccess,
                                    pgroupnote::kMemberListModify, pgroupnote::kMemberInfoUpdate,
                                    pgroupnote::kInfoUpdate, pgroupnote::kListModify}));
}

}  // namespace
