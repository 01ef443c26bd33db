// The contact controller: its records and groups loaded and kept current from a table of
// catalogs, the group order, and its change delivery (coalescing, held changes of a paused
// subscriber and where they land when it is resumed).
#include <gtest/gtest.h>

#include <algorithm>

#include "Classes/Controller/CContactController.h"

namespace {

using Change = IContactSubscriber::contact_chg;
// Mask with all bits set. The tests expect it on added and removed changes, and together with
// handle 0 it stands for everything at once.
constexpr uint32_t kAll = CContactController::kAllBits;

// Keeps each callback as its own batch, so contacts.size() counts deliveries and
// contacts[0].size() counts the changes in the first one. Tests clear the vectors after
// RegisterView to drop the initial batch.
class CRecorder : public IContactSubscriber {
public:
    void OnContactChange(const std::vector<contact_chg>& c) override { contacts.push_back(c); }
    void OnGroupChange(const std::vector<group_chg>& c) override { groups.push_back(c); }
    std::vector<std::vector<contact_chg>> contacts, groups;
};

// Registering a running subscriber delivers at once, without a Fire call. It gets one batch for
// groups and one for contacts, each holding the single handle 0 record, so a view knows it must
// read everything.
TEST(ContactController, NewSubscriberLearnsEverythingChanged) {
    CContactController c;
    CRecorder r;
    c.RegisterView(&r, false);
    EXPECT_EQ(r.groups, (std::vector<std::vector<Change>>{{{IContactSubscriber::added, 0, kAll}}}));
    EXPECT_EQ(r.contacts,
              (std::vector<std::vector<Change>>{{{IContactSubscriber::added, 0, kAll}}}));
}

// Changes to one handle merge while they are pending: the masks are or-ed, 0x4 | 0x100 = 0x104,
// and the record keeps the place of its first notice, so 7 stays ahead of 8.
TEST(ContactController, SameContactNotedTwiceIsOneChange) {
    CContactController c;
    CRecorder r;
    c.RegisterView(&r, false);
    r.contacts.clear();
    c.NoticeContactChange(IContactSubscriber::changed, 7, 0x4);
    c.NoticeContactChange(IContactSubscriber::changed, 8, 0x1);
    c.NoticeContactChange(IContactSubscriber::changed, 7, 0x100);
    c.FireContactChange();
    ASSERT_EQ(r.contacts.size(), 1u);
    EXPECT_EQ(r.contacts[0], (std::vector<Change>{{IContactSubscriber::changed, 7, 0x104},
                                                  {IContactSubscriber::changed, 8, 0x1}}));
    c.FireContactChange();  // nothing pending: nothing delivered
    EXPECT_EQ(r.contacts.size(), 1u);
}

// A subscriber registered as paused is still owed its first "everything". After 150 held changes
// that one record replaces the whole list, whereas the five changes of the next test are still
// delivered one by one.
TEST(ContactController, PausedSubscriberGetsEverythingAfterManyChanges) {
    CContactController c;
    CRecorder running, paused;
    c.RegisterView(&running, false);
    c.RegisterView(&paused, true);
    running.contacts.clear();
    for (int i = 1; i <= 150; ++i) c.NoticeContactChange(IContactSubscriber::changed, i, 0x8);
    c.FireContactChange();
    ASSERT_EQ(running.contacts.size(), 1u);
    EXPECT_EQ(running.contacts[0].size(), 150u);
    EXPECT_TRUE(paused.contacts.empty());
    c.ResumeView(&paused);
    c.FireContactChange();
    // Counted over ResumeView and FireContactChange together, so the two calls must not deliver
    // the same held changes twice.
    ASSERT_EQ(paused.contacts.size(), 1u);
    EXPECT_EQ(paused.contacts[0], (std::vector<Change>{{IContactSubscriber::added, 0, kAll}}));
}

// Checks where held changes land in the batch that finally reaches a resumed subscriber, next to
// changes noted before and after them.
TEST(ContactController, HeldChangesComeAfterTheChangesOfTheirTime) {
    CContactController c;
    CRecorder r;
    c.RegisterView(&r, true);
    for (int i = 1; i <= 5; ++i) c.NoticeContactChange(IContactSubscriber::changed, i, 1);
    // Unlike the other notices this one passes the subscriber as fourth argument. Its position is
    // the number of changes already pending, so it has to come out behind those five.
    c.NoticeContactChange(IContactSubscriber::removed, 99, kAll, &r);  // held at position 5
    c.FireContactChange();
    EXPECT_TRUE(r.contacts.empty());
    c.ResumeView(&r);
    c.NoticeContactChange(IContactSubscriber::added, 42, kAll);
    c.FireContactChange();
    ASSERT_EQ(r.contacts.size(), 1u);
    const std::vector<Change>& got = r.contacts[0];
    ASSERT_EQ(got.size(), 8u);  // the first "everything", five changes, the removal, the new one
    // The change noted after the resume comes first, then the "everything" owed since
    // registration. Indexes 2 to 6 are the five changes, and the removal closes the batch.
    EXPECT_EQ(got[0], (Change{IContactSubscriber::added, 42, kAll}));
    EXPECT_EQ(got[1], (Change{IContactSubscriber::added, 0, kAll}));
    EXPECT_EQ(got[7], (Change{IContactSubscriber::removed, 99, kAll}));
}

// A null subscriber pauses or resumes the controller as a whole. Firing while it is paused must
// not lose the pending change: group 3 is noted once and still arrives with the first fire after
// the resume.
TEST(ContactController, PausedControllerDeliversNothingUntilResumed) {
    CContactController c;
    CRecorder r;
    c.RegisterView(&r, false);
    r.groups.clear();
    c.PauseView(nullptr);
    c.NoticeGroupChange(IContactSubscriber::changed, 3, 1);
    c.FireGroupChange();
    EXPECT_TRUE(r.groups.empty());
    c.ResumeView(nullptr);
    c.FireGroupChange();
    ASSERT_EQ(r.groups.size(), 1u);
    EXPECT_EQ(r.groups[0], (std::vector<Change>{{IContactSubscriber::changed, 3, 1}}));
    // Once unregistered, the recorder must hear nothing more, so the batch count stays at 1
    // although group 4 changes and is fired.
    c.UnregisterView(&r);
    c.NoticeGroupChange(IContactSubscriber::changed, 4, 1);
    c.FireGroupChange();
    EXPECT_EQ(r.groups.size(), 1u);
}

// A contact as the table keeps it; catalogs point into it for the length of a call.
struct TRow {
    std::wstring sid, uid, local, nick, mobile, mood, desc;
    // The defaults make an ordinary contact: type 2, not blocked, with presence 400, which counts
    // as online. A test sets just the fields it is about.
    int type = 2, presence = 400, relation = 1, blocked = 0, score = 1;
    uint8_t provision = 1;
    std::vector<int32_t> groups;
};

// An in-memory catalog source. Tests edit the rows between calls and then tell the controller,
// which reads the new state back through catalog() or contacts().
class CTableSource : public IContactCatalogSource {
public:
    std::optional<std::vector<std::pair<int, std::wstring>>> groups() override { return groupList; }
    // False means that the listing itself failed. An empty table is different: it returns true
    // without calling back. Rows come in ascending handle order because the map is sorted, and the
    // expected member orders rely on that.
    bool contacts(const std::function<void(const _QzContactCatalog&)>& each) override {
        if (!listed) return false;
        for (auto& [handle, row] : rows) each(Catalog(handle, row));
        return true;
    }
    // An unknown handle returns false and leaves the callback uncalled. This is how the tests play
    // a contact that the interface does not know.
    bool catalog(int handle, const std::function<void(const _QzContactCatalog&)>& with) override {
        auto it = rows.find(handle);
        if (it == rows.end()) return false;
        with(Catalog(handle, it->second));
        return true;
    }
    // Copies no text: the catalog borrows the row's string buffers and group array. It is valid
    // only while the row lives and those members stay unmodified, so it is built anew for each
    // call.
    static _QzContactCatalog Catalog(int handle, TRow& r) {
        // The braces initialise the fields that are not assigned below, so the controller never
        // reads indeterminate values from them.
        _QzContactCatalog c{};
        c.handle = handle;
        c.belongToGroups = r.groups.data();
        c.groupCount = static_cast<int32_t>(r.groups.size());
        c.sid = r.sid.c_str();
        c.uid = r.uid.c_str();
        c.localName = r.local.c_str();
        c.nickname = r.nick.c_str();
        c.mobileNo = r.mobile.c_str();
        c.moodPhrase = r.mood.c_str();
        c.presenceDescription = r.desc.c_str();
        c.contactType = r.type;
        c.mainPresence = r.presence;
        c.relationStatus = r.relation;
        c.blockedHandle = r.blocked;
        c.scoreLevel = r.score;
        c.basicServiceStatus = r.provision;
        return c;
    }
    // No value means that there is no list of groups at all, while an empty vector is an account
    // without groups of its own. Init treats the two differently.
    std::optional<std::vector<std::pair<int, std::wstring>>> groupList;
    bool listed = true;
    std::map<int, TRow> rows;
};

// Ids in the order the controller keeps its groups, the fixed groups 0 and -1 included.
std::vector<int> GroupIds(const CContactController& c) {
    std::vector<int> ids;
    for (const auto& g : c.Groups()) ids.push_back(g->id);
    return ids;
}
// An unknown group gives an empty list, just like a group without members. To prove that a group
// is gone, use GroupIds or FindGroup instead.
std::vector<int> Members(const CContactController& c, int group) {
    std::vector<int> out;
    if (auto g = c.FindGroup(group))
        for (const auto& m : g->members) out.push_back(m->handle);
    return out;
}

TEST(ContactGroupOrder, NamesSortClassByClassAfterTheTwoFixedGroups) {
    CTableSource table;
    table.groupList = {{{4, L"中文"},
                        {1, L"b2"},
                        {2, L"b10"},
                        {3, L"B1"},
                        {5, L"9a"},
                        {6, L"#x"},
                        {7, L"b"},
                        {9, L"文乙"},
                        {8, L"文甲"}}};
    CContactController c(&table);
    // The result counts the groups taken from the source. The two fixed ones are not in it,
    // although GroupIds then lists eleven.
    EXPECT_EQ(c.LoadCustomGroups(), 9);
    // Other ASCII, digits, letters (uppercase codes first), the rest; a prefix first; names
    // that differ only in characters beyond ASCII by id.
    EXPECT_EQ(GroupIds(c), (std::vector<int>{0, -1, 6, 5, 3, 7, 2, 1, 4, 8, 9}));
    EXPECT_EQ(c.Groups()[0]->name, L"未分组");
    EXPECT_EQ(c.Groups()[1]->name, L"陌生人");
    // The index starts after the two fixed groups: group 6 stands third in Groups() but has index
    // 0. Since -1 also means not found, asking for the fixed group -1 gives the same answer as
    // asking for 404.
    EXPECT_EQ(c.FindGroupIdx(6), 0);
    EXPECT_EQ(c.FindGroupIdx(-1), -1);
    EXPECT_EQ(c.FindGroupIdx(404), -1);
}

// FromBiz compares the incoming catalog with what the record already holds, so the mask depends on
// the earlier content of the record as well as on the new catalog.
TEST(ContactRecords, FillMarksWhatChangedAndNamesTheContact) {
    TRow r;
    r.sid = L"916000002";
    r.nick = L"Bob";
    r.groups = {0};  // the single group 0 is no group
    TContactInfo info;
    info.FromBiz(CTableSource::Catalog(7, r));
    EXPECT_TRUE(info.groups.empty());
    EXPECT_EQ(info.GetShowName(), L"Bob");
    EXPECT_EQ(info.pinyin.size(), 3u);  // one per ASCII character of the name
    // The list {0} is read as no groups, which equals the empty list of a new record, so no group
    // change is marked.
    EXPECT_EQ(info.changeMask & TContactInfo::kGroups, 0u);
    // Each case edits a copy of the base row and gives the expected mask and shown name. The name
    // falls from local name to nickname to sid. In the last case the mobile number wins although
    // the nickname Bob is still there, because the service is off.
    struct {
        const char* what;
        std::function<void(TRow&)> change;
        uint32_t mask;
        std::wstring shown;
    } cases[] = {
        {"nothing", [](TRow&) {}, 0, L"Bob"},
        {"local name", [](TRow& x) { x.local = L"Bobby"; }, TContactInfo::kLocalName, L"Bobby"},
        {"presence and mood",
         [](TRow& x) {
             x.presence = 0;
             x.mood = L"m";
         },
         TContactInfo::kPresence | TContactInfo::kMoodPhrase, L"Bob"},
        {"a group", [](TRow& x) { x.groups = {3}; }, TContactInfo::kGroups, L"Bob"},
        {"no nickname", [](TRow& x) { x.nick.clear(); }, TContactInfo::kNickname, L"916000002"},
        {"a mobile buddy without the service",
         [](TRow& x) {
             x.provision = 0;
             x.mobile = L"13800000002";
         },
         TContactInfo::kProvision | TContactInfo::kMobileNumber, L"13800000002"},
    };
    for (const auto& t : cases) {
        TRow next = r;
        t.change(next);
        // Filled twice on purpose: the first fill sets the starting point, the second has to
        // report just the edit. The "nothing" case expects 0, so the bits of the first fill must
        // not carry over.
        TContactInfo filled;
        filled.FromBiz(CTableSource::Catalog(7, r));
        filled.FromBiz(CTableSource::Catalog(7, next));
        EXPECT_EQ(filled.changeMask, t.mask) << t.what;
        EXPECT_EQ(filled.GetShowName(), t.shown) << t.what;
    }
}

// A small account with one contact for each kind of placement: one group, two groups, none, chat
// friend and unlisted group. Ben, with presence 0, is the offline one.
class ContactModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_table.groupList = {{{1, L"Friends"}, {2, L"Family"}}};
        m_table.rows[11].nick = L"Ann";
        m_table.rows[11].groups = {1};
        m_table.rows[12].nick = L"Ben";
        m_table.rows[12].groups = {1, 2};
        m_table.rows[12].presence = 0;
        m_table.rows[13].nick = L"Cid";  // no group
        m_table.rows[14].nick = L"Dan";  // a chat friend
        m_table.rows[14].type = 3;
        m_table.rows[15].nick = L"Eve";
        m_table.rows[15].groups = {404};  // a group the list does not have
    }
    CTableSource m_table;
    // Holds a pointer to m_table, so the table has to be declared before it: it is then built
    // first and destroyed last. The rows are filled later, in SetUp, and nothing is loaded until a
    // test calls Init.
    CContactController m_c{&m_table};
    CRecorder m_r;
};

TEST_F(ContactModelTest, LoadPlacesEveryContactAndCountsTheOnlineOnes) {
    EXPECT_EQ(m_c.Init(), 5);
    EXPECT_EQ(m_c.ContactCount(), 5u);
    EXPECT_EQ(Members(m_c, 1), (std::vector<int>{11, 12}));
    EXPECT_EQ(Members(m_c, 2), (std::vector<int>{12}));
    // Eve's only group is not on the list: she is shown ungrouped rather than nowhere.
    EXPECT_EQ(Members(m_c, 0), (std::vector<int>{13, 15}));
    EXPECT_EQ(Members(m_c, -1), (std::vector<int>{14}));
    // Ann is online and Ben is not, which makes 1 of the 2 members here. Group 2 holds only Ben
    // and counts 0.
    EXPECT_EQ(m_c.FindGroup(1)->onlineCount, 1);
    EXPECT_EQ(m_c.FindGroup(2)->onlineCount, 0);
    // The position is counted inside the given group, so Ben is at 1 in group 1. A contact that is
    // not a member gives -1, even if it exists elsewhere.
    EXPECT_EQ(m_c.FindContactIdx(1, 12), 1);
    EXPECT_EQ(m_c.FindContactIdx(2, 11), -1);
    // Loading again replaces, it does not list anybody twice.
    EXPECT_EQ(m_c.LoadContacts(), 5);
    EXPECT_EQ(Members(m_c, 1), (std::vector<int>{11, 12}));
    // The online count is built anew with the members; adding to the old value would give 2 here.
    EXPECT_EQ(m_c.FindGroup(1)->onlineCount, 1);
}

TEST_F(ContactModelTest, NothingFromTheInterfaceLoadsNothing) {
    // An account without groups of its own still has its contacts, all ungrouped.
    m_table.groupList = std::vector<std::pair<int, std::wstring>>{};
    // Still five contacts: Ann, Ben and Eve name groups that are not listed and fall back to group
    // 0. Dan goes to -1 because of his type, whatever the groups are.
    EXPECT_EQ(m_c.Init(), 5);
    EXPECT_EQ(Members(m_c, 0), (std::vector<int>{11, 12, 13, 15}));
    EXPECT_EQ(Members(m_c, -1), (std::vector<int>{14}));
    // No list of groups at all: nothing is loaded.
    m_table.groupList.reset();
    CContactController fresh(&m_table);
    // Without a group list Init stops before the contacts, although the table could still list all
    // five.
    EXPECT_EQ(fresh.Init(), 0);
    EXPECT_EQ(fresh.ContactCount(), 0u);
    EXPECT_EQ(m_c.LoadCustomGroups(), 0);
    // The fixed groups remain even when the list cannot be read.
    EXPECT_EQ(GroupIds(m_c), (std::vector<int>{0, -1}));
    m_table.listed = false;
    EXPECT_EQ(m_c.LoadContacts(), 0);
}

TEST_F(ContactModelTest, AChangedContactMovesAndItsGroupsAreNoted) {
    m_c.Init();
    m_c.RegisterView(&m_r, false);
    m_r.contacts.clear();
    m_r.groups.clear();
    m_table.rows[11].groups = {2};
    m_table.rows[11].presence = 0;
    // The mask passed in does not reach the subscriber. The controller reads the catalog again and
    // reports the difference it finds, here presence and groups instead of 0x1. An unknown handle
    // is skipped without spoiling the batch.
    m_c.UpdateContactList({{11, 0x1}, {999, 0x1}});  // 999 is nobody
    EXPECT_EQ(Members(m_c, 1), (std::vector<int>{12}));
    // Ann joins at the end of the group, so 11 comes after 12 here despite the smaller handle.
    EXPECT_EQ(Members(m_c, 2), (std::vector<int>{12, 11}));
    EXPECT_EQ(m_c.FindGroup(1)->onlineCount, 0);
    ASSERT_EQ(m_r.contacts.size(), 1u);
    EXPECT_EQ(m_r.contacts[0],
              (std::vector<Change>{{IContactSubscriber::changed, 11,
                                    TContactInfo::kPresence | TContactInfo::kGroups}}));
    ASSERT_EQ(m_r.groups.size(), 1u);
    // Both the joined and the left group are noted, the joined one first, each with mask 2. The
    // name-change mask in the group tests is 1.
    EXPECT_EQ(m_r.groups[0], (std::vector<Change>{{IContactSubscriber::changed, 2, 2},
                                                  {IContactSubscriber::changed, 1, 2}}));
}

TEST_F(ContactModelTest, ContactsAddedAndRemoved) {
    m_c.Init();
    m_c.RegisterView(&m_r, false);
    m_r.contacts.clear();
    m_r.groups.clear();
    m_table.rows[16].nick = L"Fay";
    m_table.rows[16].groups = {2};
    // The pair is handle, then kind: 1 adds and 2 removes. The catalog has to be in the table
    // first, since an addition without one is ignored.
    m_c.ModifyContact({16, 1});
    EXPECT_EQ(Members(m_c, 2), (std::vector<int>{12, 16}));
    m_c.ModifyContact({16, 1});  // told twice: still listed once
    EXPECT_EQ(Members(m_c, 2), (std::vector<int>{12, 16}));
    ASSERT_FALSE(m_r.contacts.empty());
    // Only the first batch is compared, so the test leaves open whether the repeated addition
    // sends another.
    EXPECT_EQ(m_r.contacts[0], (std::vector<Change>{{IContactSubscriber::added, 16, kAll}}));
    EXPECT_EQ(m_r.groups[0], (std::vector<Change>{{IContactSubscriber::changed, 2, 2}}));
    m_r.contacts.clear();
    m_r.groups.clear();
    // Ben is in two groups, so one removal has to clear both member lists and note both groups.
    m_c.ModifyContact({12, 2});
    EXPECT_EQ(m_c.FindContact(12), nullptr);
    EXPECT_EQ(Members(m_c, 1), (std::vector<int>{11}));
    EXPECT_EQ(Members(m_c, 2), (std::vector<int>{16}));
    // The removal goes out while the record still stands, the groups' counts after it.
    ASSERT_EQ(m_r.contacts.size(), 1u);
    EXPECT_EQ(m_r.contacts[0], (std::vector<Change>{{IContactSubscriber::removed, 12, kAll}}));
    ASSERT_EQ(m_r.groups.size(), 1u);
    EXPECT_EQ(m_r.groups[0], (std::vector<Change>{{IContactSubscriber::changed, 1, 2},
                                                  {IContactSubscriber::changed, 2, 2}}));
    m_r.contacts.clear();
    m_c.ModifyContact({12, 2});  // gone already
    m_c.ModifyContact({77, 1});  // no catalog
    m_c.ModifyContact({11, 9});  // no such kind
    EXPECT_TRUE(m_r.contacts.empty());
}

// ModifyGroup takes id, name and kind: 1 adds, 2 removes, 3 renames. Each accepted call keeps the
// list sorted and delivers one batch.
TEST_F(ContactModelTest, GroupsAddedRenamedAndRemovedKeepTheirOrder) {
    m_c.Init();
    m_c.RegisterView(&m_r, false);
    m_r.groups.clear();
    m_c.ModifyGroup(3, L"Club", 1);
    // Club sorts before Family and Friends, so group 3 goes right behind the fixed groups. Renamed
    // to Zoo it has to move to the end.
    EXPECT_EQ(GroupIds(m_c), (std::vector<int>{0, -1, 3, 2, 1}));
    m_c.ModifyGroup(3, L"Zoo", 3);
    EXPECT_EQ(GroupIds(m_c), (std::vector<int>{0, -1, 2, 1, 3}));
    EXPECT_EQ(m_c.FindGroup(3)->name, L"Zoo");
    m_c.ModifyGroup(2, L"", 2);
    EXPECT_EQ(GroupIds(m_c), (std::vector<int>{0, -1, 1, 3}));
    ASSERT_EQ(m_r.groups.size(), 3u);
    EXPECT_EQ(m_r.groups[0], (std::vector<Change>{{IContactSubscriber::added, 3, kAll}}));
    EXPECT_EQ(m_r.groups[1], (std::vector<Change>{{IContactSubscriber::changed, 3, 1}}));
    EXPECT_EQ(m_r.groups[2], (std::vector<Change>{{IContactSubscriber::removed, 2, kAll}}));
    // Unknown ids, the fixed groups and unknown kinds change nothing.
    m_c.ModifyGroup(404, L"x", 3);
    m_c.ModifyGroup(404, L"", 2);
    m_c.ModifyGroup(0, L"x", 3);
    m_c.ModifyGroup(-1, L"", 2);
    m_c.ModifyGroup(1, L"x", 7);
    // Adding an id that already exists is ignored too: the group keeps the name Friends, and no
    // fourth batch is sent.
    m_c.ModifyGroup(1, L"again", 1);
    EXPECT_EQ(GroupIds(m_c), (std::vector<int>{0, -1, 1, 3}));
    EXPECT_EQ(m_c.FindGroup(1)->name, L"Friends");
    EXPECT_EQ(m_r.groups.size(), 3u);
}

TEST(ContactRanks, SortRankByTypeServiceRelationAndPresence) {
    // For type 2 without the service, a missing mobile number gives 9 at once; with a number the
    // relation decides: 1 gives 3, 0 gives 6, 2 gives 8. With the service and relation 1, presence
    // decides: 400 and 850 give 1, -1 gives 2, 0 and 200 give 4. Type 3 has ranks of its own, 10
    // to 12.
    struct {
        int type, provision;
        const wchar_t* mobile;
        int relation, presence, rank;
    } cases[] = {
        {2, 0, L"", 1, 400, 9},    {2, 0, L"138", 1, 400, 3}, {2, 0, L"138", 0, 400, 6},
        {2, 0, L"138", 2, 400, 8}, {5, 1, L"", 0, 400, 5},    {2, 1, L"", 2, 400, 7},
        {2, 1, L"", 1, 400, 1},    {2, 1, L"", 1, 850, 1},    {2, 1, L"", 1, -1, 2},
        {2, 1, L"", 1, 0, 4},      {2, 1, L"", 1, 200, 4},    {3, 0, L"", 1, 400, 12},
        {3, 1, L"", 1, 100, 10},   {3, 1, L"", 1, 0, 11},
    };
    for (const auto& t : cases) {
        // The fields are set directly rather than through FromBiz, so the rank is tested apart
        // from the filling of records.
        TContactInfo c;
        c.contactType = t.type;
        c.provision = static_cast<uint8_t>(t.provision);
        c.mobileNumber = t.mobile;
        c.relationStatus = t.relation;
        c.presence = t.presence;
        EXPECT_EQ(CContactController::_GetContactSort(c), t.rank)
            << t.type << "/" << t.provision << "/" << t.relation << "/" << t.presence;
    }
}

// A second Initialize succeeds but keeps the existing controller and its source. The controller
// was given the address of a local table, so Uninitialize has to run before the test returns.
TEST(ContactController, OneProgramWideControllerUntilUninitialized) {
    EXPECT_EQ(CContactController::GetInstance(), nullptr);
    CTableSource table;
    ASSERT_TRUE(CContactController::Initialize(&table));
    CContactController* c = CContactController::GetInstance();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(CContactController::Initialize());
    EXPECT_EQ(CContactController::GetInstance(), c);
    CContactController::Uninitialize();
    EXPECT_EQ(CContactController::GetInstance(), nullptr);
}

}  // namespace
