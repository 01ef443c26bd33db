// The service's group notices, one table: each row plays one BENOTIFY body into a session
// that owns group 1001 (members 501 online and 502 offline loaded) and is a member of 1002,
// and lists the signals raised, the requests that follow and a check of the state after.
// Elements that name a group that is not joined are passed over and the rest still applies.
#include "qzbiz/core/Contact.h"
#include "qzbiz/pgroup/tests/PGroupTestSupport.h"

namespace pgroup_test {
namespace {

// The fixture and the row type name each other: a row's check takes the fixture by reference, and
// the fixture takes the row as its test parameter. Declaring the row type first breaks the circle.
// The parameter interface handles the row through a pointer, so the full definition can come
// later.
struct NoticeCase;

// Turns each signal the manager raises into one line of text, kept in the order raised, so a row
// can state its expected signals as plain strings. The slots are connected in the constructor,
// before SetUp signs in, so whatever the sign-in raises is recorded as well and has to be cleared
// before the notice is played.
class PGroupNoticeTest : public PGroupTest, public ::testing::WithParamInterface<NoticeCase> {
protected:
    PGroupNoticeTest() {
        auto& m = pg();
        auto add = [this](std::string s) { signals.push_back(std::move(s)); };
        auto n = [](int v) { return std::to_string(v); };
        // The lambdas copy `add`, which holds a pointer to this fixture. Keeping the connections
        // as scoped_connection ends them when `slots` is destroyed, and members of this class are
        // destroyed before the base class part. A plain connection would leave a slot that writes
        // into a dead object.
        slots.emplace_back(m.GetPGroupModifiedSignal().connect(
            [=](const _QzPGroupModifyArgs& a) { add("group " + n(a.handle) + " " + n(a.kind)); }));
        slots.emplace_back(
            m.GetMemberModifiedSignal().connect([=](const _QzPGroupMemberModifyArgs& a) {
                add("member " + n(a.groupHandle) + " " + n(a.memberHandle) + " " + n(a.kind));
            }));
        slots.emplace_back(
            m.GetMembersInfoChangedSignal().connect([=](const _QzPGroupMemberChangedArgs& a) {
                // One signal gives one line, however many members it carries. Two items with
                // handles 7 and 9 and kinds 8 and 1 become "members 7:8 9:1", so a row can tell
                // one signal for two members from two signals for one each.
                std::string line = "members";
                for (unsigned i = 0; i < a.count; ++i)
                    line += " " + n(a.items[i].handle) + ":" + n(a.items[i].kind);
                add(line);
            }));
        slots.emplace_back(m.GetGroupInfoChangedSignal().connect(
            [=](const _QzPGroupChangedArgs& a) { add("info " + n(a.handle) + " " + n(a.kind)); }));
        slots.emplace_back(
            m.GetSuperManagerReLivedSignal().connect([=](const _QzPGroupMemberArgs& a) {
                add("relived " + n(a.groupHandle) + " " + n(a.memberHandle));
            }));
        slots.emplace_back(
            m.GetIviteJoinGroupSignal().connect([=](const _QzIviteJoinPGroupArgs& a) {
                add("invited " + n(a.groupHandle) + " " + n(a.inviterHandle));
            }));
        // An empty nickname and an empty note still leave their separating spaces. A refusal with
        // neither, for a group with handle 4, reads "approved 4 2  " with two spaces at the end,
        // and the refused row has to spell both.
        slots.emplace_back(m.GetReplyResultSignal().connect([=](const _QzApproveResultArgs& a) {
            add("approved " + n(a.handle) + " " + n(a.result) + " " + U8(a.nickname) + " " +
                U8(a.note));
        }));
        slots.emplace_back(
            m.GetApplyJoinGroupSignal().connect([=](const _QzApplyJoinPGroupArgs& a) {
                add("apply " + n(a.groupHandle) + " " + n(a.memberHandle) + " " + U8(a.note));
            }));
        // Of the destroy time only the year is written, so "2011-05-01 08:09:10" shows up as 2011.
        // The other parts of the time are not compared by the row.
        slots.emplace_back(m.GetMemberDestroyedSignal().connect([=](const _QzMemberDestroyArgs& a) {
            add("destroyed " + n(a.groupHandle) + " " + n(a.memberHandle) + " " + n(a.reason) +
                " " + n(a.destroyTime.year));
        }));
        slots.emplace_back(
            m.GetGroupTopicChangedSignal().connect([=](int h) { add("topic " + n(h)); }));
        // The number after the inviter is how many users were invited, not a handle. A row that
        // cares who they were has to look the users up in the contact list.
        slots.emplace_back(
            m.GetApproveInviteJoinSignal().connect([=](const _QzApproveInviteJoinInput& a) {
                add("approveinvite " + n(a.handle) + " " + n(a.inviter) + " " + n(a.count) + " " +
                    U8(a.note));
            }));
        slots.emplace_back(m.GetApproveInviteJoinResultSignal().connect(
            [=](const _QzApproveInviteJoinResultArgs& a) {
                add("inviteapproved " + n(a.handle) + " " + n(a.result) + " " + U8(a.note));
            }));
        slots.emplace_back(
            m.GetInviteJoinResultSignal().connect([=](const _QzInviteJoinResultArgs& a) {
                add("inviteresult " + n(a.handle) + " " + n(a.memberHandle));
            }));
        slots.emplace_back(m.m_ownApplication.connect([=](int h) { add("own " + n(h)); }));
    }

    // Builds the state the rows start from. The identities 1 and 3 go to groups 1001 and 1002 in
    // that order, and only 1001 gets its member list loaded, with 501 in state 400 and 502 in
    // state 0. The order matters: the members can be answered only after OpenGroup has sent the
    // request.
    void SetUp() override {
        EXPECT_TRUE(session_.GetHistoryManager().Initialize());
        SignInWithGroups({1, 3});
        pg().OpenGroup(Group(1001));
        AnswerAt(Find("PGGetGroupMembers"), 200,
                 MembersAnswer(1001, "1", "1",
                               Member(501, "identity=\"3\" state=\"400\"") +
                                   Member(502, "identity=\"2\" state=\"0\"")));
        // Names() dereferences both members, so a failed load must stop here. A fatal failure in
        // SetUp makes the test framework skip the test body, which would otherwise follow a null
        // pointer.
        ASSERT_EQ(Group(1001)->Members().size(), 2u);
        // Set by hand so that the rows have a known starting count. From 2, ExitGroup and
        // DeleteMember must arrive at 1, JoinGroup at 3, and an exit by a stranger must leave it
        // at 2.
        Group(1001)->m_currentMemberCount = 2;
        // 666 is blacklisted.
        auto entry = std::make_shared<CBlockContact>();
        entry->m_contact = list().FindOrCreateContact(L"sip:666@d.example");
        entry->m_uri = L"sip:666@d.example";
        entry->m_userId = L"666";
        list().AddToBlackList(entry);
        // This has to be the last step. Signing in, loading the members and filling the blacklist
        // may all raise signals, and a line left over from them would shift each expected list.
        signals.clear();
        plog_->Take();
    }

    // The placeholders of a row: {g1} {g2} the groups, {m501} {m502} the members, {new} the
    // next handle before the notice, {new+1} the one after it.
    // Taken before the notice, which may remove them.
    std::vector<std::pair<std::string, int>> Names() {
        // The counter holds the handle to be given out next, so the first object a notice creates
        // gets exactly this value. The ApplyGroup row uses the same rule from the other end: after
        // one applicant was created, its handle is the counter minus 1.
        const int next = pg().GetImplementation()->m_handleCounter;
        return {{"{g1}", Group(1001)->GetHandle()},
                {"{g2}", Group(1002)->GetHandle()},
                {"{m501}", M(501)->m_memberHandle},
                {"{m502}", M(502)->m_memberHandle},
                {"{new}", next},
                {"{new+1}", next + 1}};
    }
    // Replaces the placeholders in one expected signal. Both arguments are copies, so the row
    // stays unchanged and one more name can be added here. With {g1} as 1 and {m501} as 5, "member
    // {g1} {m501} 2" becomes "member 1 5 2".
    std::string Fill(std::string text, std::vector<std::pair<std::string, int>> names) {
        // Contact 600 is looked up here, after the notice, and not in Names(), because the lookup
        // creates a contact that does not exist yet. Asking earlier would put the inviter in the
        // contact list before the notice had a chance to do so.
        names.emplace_back("{c600}", list().FindOrCreateContact(L"sip:600@d.example")->GetHandle());
        for (const auto& [name, value] : names)
            for (size_t at; (at = text.find(name)) != std::string::npos;)
                text.replace(at, name.size(), std::to_string(value));
        return text;
    }

public:
    // The checks are lambdas outside the class and cannot reach protected members, so the manager
    // and the contact list are passed on through public methods.
    CPGroupManager& Manager() { return pg(); }
    // Looks only in group 1001 and gives null for an address that is not in its member list. The
    // rows rely on this to show that a member was removed, or that one has arrived under a new
    // address.
    std::shared_ptr<CPGroupMember> M(int sid) {
        return Group(1001)->FindGroupMemberPtrByUri(W("sip:" + std::to_string(sid) + "@d.example"));
    }
    // Closes the history store first, so that the separate sqlite3 process reads a finished file.
    // Because the store stays closed, a check calls this after everything else that needs the
    // session. Each record becomes one line of four fields parted by '|'; with no record of this
    // type the result is empty.
    std::string HistoryRows() {
        session_.GetHistoryManager().UnInitialize();
        auto r = qzsys_test::run({"sqlite3", "-batch", dir_.file("9001/_History.dat"),
                                  "select messageid || '|' || Body || '|' || Extend || '|' || Time "
                                  "from Message where MessageType = 32768"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out;
    }
    CContactCollection& Contacts() { return list(); }

    std::vector<std::string> signals;
    std::vector<boost::signals2::scoped_connection> slots;
};

// The expected signals may hold placeholders and go through Fill, while the requests are compared
// just as written. Both lists are exact: an empty one means that nothing may be raised or sent.
// `check` may be null when the signals and requests say enough.
struct NoticeCase {
    const char* name;
    std::string body;  // the events element
    std::vector<std::string> signals;
    std::vector<std::string> requests;
    std::function<void(PGroupNoticeTest&)> check;
};

// The attributes are pasted straight after the closing quote of the type, so they must begin with
// a space, as the topic row's max-count does. Nothing is escaped here: `inner` has to be
// well-formed already.
std::string Event(const std::string& type, const std::string& inner,
                  const std::string& attributes = "") {
    return "<events><event type=\"" + type + "\"" + attributes + ">" + inner + "</event></events>";
}
std::string G(int id) { return PGroupTest::GroupUri(id); }
// The user's own address. A row that names it takes another path than one naming somebody else:
// the same DeleteMember type raises "group ... 4" for the user but "member ... 3" for member 502.
// It has to stand above kNotices, since objects at namespace scope are initialised in the order
// they are defined.
const std::string kMe = "sip:900@d.example";

// Plays the row's body and compares in three steps: signals, requests, state. The handles and the
// request count must be taken before NotifyBN, since the notice can remove members and send
// requests of its own. The comparisons do not stop the test, so one run shows all three
// differences.
TEST_P(PGroupNoticeTest, IsAppliedAsItsRowSays) {
    const NoticeCase& c = GetParam();
    const auto names = Names();
    const size_t before = SentCount();
    NotifyBN(L"PGGroup", c.body);
    std::vector<std::string> expected;
    for (const auto& s : c.signals) expected.push_back(Fill(s, names));
    EXPECT_EQ(signals, expected);
    EXPECT_EQ(Events(before), c.requests);
    EXPECT_EQ(connection_->responses.size(), 0u) << "no notice is answered";
    if (c.check) c.check(*this);
}

const NoticeCase kNotices[] = {
    {"InviteJoinGroupIsKeptApartFromTheJoinedGroups",
     Event("InviteJoinGroup",
           "<invite inviter-uri=\"sip:600@d.example\" inviter-nickname=\"Zed\" group-uri=\"" +
               G(7) +
               "\" group-name=\"Seven\" group-current-member-count=\"4\" group-valid-type=\"2\"/>"),
     {"invited {new} {c600}"},
     {},
     [](PGroupNoticeTest& t) {
         // The invited group takes a fresh handle, the {new} of the signal, but goes into the
         // invited list only. That is why the lookup by address gives null here while FindPGroup
         // finds the same object by its handle.
         EXPECT_FALSE(t.Group(7)) << "not joined";
         ASSERT_EQ(t.Manager().GetInvitedGroups().size(), 1u);
         auto g = t.Manager().GetInvitedGroups()[0];
         EXPECT_EQ(g->GetIdentity(), 0);
         EXPECT_EQ(g->PortraitCrc(), 1);
         EXPECT_EQ(g->GetCurMemCount(), 4);
         EXPECT_EQ(t.Manager().FindPGroup(g->GetHandle()), g) << "the client can still look it up";
         auto zed = t.Contacts().FindOrCreateContact(L"sip:600@d.example");
         ASSERT_TRUE(zed);
         EXPECT_EQ(U8(zed->GetUserSetName()), "Zed");
         const std::string rows = t.HistoryRows();
         // Recomputes the record's id: the MD5 of a sentence naming the inviter and group 7,
         // followed by the record's time without leading zeros. A time of 2011-05-01 08:09:10
         // enters the hash as "2011-5-1 8:9:10"; a fraction of a second is cut off by [:6]. The
         // sentence itself is not stored, as the body is just "7" and the extend field the group's
         // name.
         auto r = qzsys_test::python(
             "import sys, hashlib, re\n"
             "mid, body, extend, tm = sys.stdin.read().strip().split('|')\n"
             "y, mo, d, h, mi, s = (int(x) for x in re.split('[-: .]', tm)[:6])\n"
             "text = '\\u63a5\\u6536\\u5230(Zed)\\u9080\\u8bf7\\u60a8\\u52a0\\u5165(7)"
             "\\u7ec4\\u7684\\u8bf7\\u6c42%d-%d-%d %d:%d:%d' % (y, mo, d, h, mi, s)\n"
             "print(body, extend, mid == hashlib.md5(text.encode()).hexdigest())\n",
             rows);
         EXPECT_EQ(r.out, "7 Seven True\n") << rows << r.err;
     }},
    {"InviteJoinGroupForAGroupAlreadyJoinedChangesNothing",
     Event("InviteJoinGroup",
           "<invite inviter-uri=\"sip:600@d.example\" inviter-nickname=\"Zed\" "
           "group-uri=\"" +
               G(1002) + "\" group-name=\"Renamed\"/>"),
     {},
     {},
     [](PGroupNoticeTest& t) {
         // The notice calls the group "Renamed", yet its name stays empty: an invitation does not
         // update a group that is already joined. The inviter's nickname is stored all the same,
         // so that step does not depend on the group being new.
         EXPECT_EQ(t.Group(1002)->GetDisplayName(), L"");
         EXPECT_EQ(U8(t.Contacts().FindOrCreateContact(L"sip:600@d.example")->GetUserSetName()),
                   "Zed")
             << "the inviter is still met";
         EXPECT_EQ(t.HistoryRows(), "");
     }},
    {"InviteJoinGroupFromABlacklistedContactIsDropped",
     Event("InviteJoinGroup",
           "<invite inviter-uri=\"sip:666@d.example\" group-uri=\"" + G(7) + "\"/>"),
     {},
     {},
     nullptr},
    {"ExitGroupLowersTheCounts",
     Event("ExitGroup",
           "<group uri=\"" + G(1001) +
               "\" exit-member-uri=\"sip:501@d.example\" member-list-major-version=\"4\"/>"),
     {"member {g1} {m501} 2"},
     {},
     [](PGroupNoticeTest& t) {
         // Member 501 was the only one online, so both counts drop by one: members from 2 to 1,
         // online from 1 to 0. The list version is taken over from the notice.
         EXPECT_FALSE(t.M(501));
         EXPECT_EQ(t.Group(1001)->GetCurMemCount(), 1);
         EXPECT_EQ(t.Group(1001)->GetOnlineMemebersCount(), 0);
         EXPECT_EQ(U8(t.Group(1001)->m_memberListMajorVersion), "4");
     }},
    {"ExitGroupOfAStrangerRaisesHandleZero",
     Event("ExitGroup",
           "<group uri=\"" + G(1001) +
               "\" exit-member-uri=\"sip:999@d.example\" member-list-major-version=\"5\"/>"),
     {"member {g1} 0 2"},
     {},
     [](PGroupNoticeTest& t) {
         // With no such member there is nothing to count down, and the signal carries handle 0.
         // The list version still moves to 5, so it follows the notice and not the removal.
         EXPECT_EQ(t.Group(1001)->GetCurMemCount(), 2);
         EXPECT_EQ(U8(t.Group(1001)->m_memberListMajorVersion), "5");
     }},
    {"ApproveResultApprovedJoins",
     Event("ApproveResult",
           "<authorize group-uri=\"" + G(1002) +
               "\" approve-result=\"1\" approver-nickname=\"Al\" approve-note=\"welcome\"/>"),
     {"approved {g2} 1 Al welcome"},
     {"PGGetGroupInfo", "I", "SUB", "PGSetPresence"},
     [](PGroupNoticeTest& t) { EXPECT_EQ(t.Group(1002)->GetIdentity(), 3); }},
    {"ApproveResultRefused",
     Event("ApproveResult", "<authorize group-uri=\"" + G(1002) + "\" approve-result=\"2\"/>"),
     {"info {g2} 32", "approved {g2} 2  "},
     {},
     [](PGroupNoticeTest& t) { EXPECT_EQ(t.Group(1002)->GetIdentity(), 5); }},
    {"GroupDeletedRemovesTheGroup",
     Event("GroupDeleted", "<group uri=\"" + G(1002) + "\" name=\"x\"/>"),
     {"group {g2} 2"},
     {"SUB"},
     [](PGroupNoticeTest& t) { EXPECT_FALSE(t.Group(1002)); }},
    {"GroupDeletedOfAnUnknownGroupUsesAFreshHandle",
     Event("GroupDeleted", "<group uri=\"" + G(7) + "\" name=\"Seven\"/>"),
     {"group {new} 2"},
     {},
     [](PGroupNoticeTest& t) { EXPECT_EQ(t.Manager().GetGroupList().size(), 2u); }},
    {"DeleteMemberOfTheUserDropsTheGroup",
     Event("DeleteMember", "<member group-uri=\"" + G(1002) + "\" uri=\"" + kMe + "\"/>"),
     {"group {g2} 4"},
     {"SUB"},
     [](PGroupNoticeTest& t) { EXPECT_FALSE(t.Group(1002)); }},
    {"DeleteMemberOfAnotherRemovesTheMember",
     Event("DeleteMember", "<member group-uri=\"" + G(1001) +
                               "\" uri=\"sip:502@d.example\" member-list-major-version=\"6\"/>"),
     {"member {g1} {m502} 3"},
     {},
     [](PGroupNoticeTest& t) {
         // The signal's kind is 3 here, where a member leaving by himself gives 2. Only the member
         // count falls, from 2 to 1; the online count must stay at 1, because taking 502 off it
         // would count someone who was never in it.
         EXPECT_FALSE(t.M(502));
         EXPECT_EQ(t.Group(1001)->GetCurMemCount(), 1);
         EXPECT_EQ(t.Group(1001)->GetOnlineMemebersCount(), 1) << "502 was offline";
     }},
    {"DeleteMemberOfTheUserInAnUnjoinedGroup",
     Event("DeleteMember",
           "<member group-uri=\"" + G(7) + "\" group-name=\"S\" uri=\"" + kMe + "\"/>"),
     {"group {new} 4"},
     {},
     [](PGroupNoticeTest& t) { EXPECT_FALSE(t.Group(7)); }},
    {"ApplyGroupKeepsTheApplicantOutOfTheMemberList",
     Event("ApplyGroup",
           "<group uri=\"" + G(1001) +
               "\"><user uri=\"sip:700@d.example\" nickname=\"Vi\" note=\"hi\"/></group>"),
     {"apply {g1} {new} hi"},
     {},
     [](PGroupNoticeTest& t) {
         // The applicant gets a handle, so that the client can refer to him, but he must not
         // appear among the members. He is therefore looked up by handle through the manager, and
         // that handle is the last one given out.
         EXPECT_EQ(t.Group(1001)->Members().size(), 2u);
         auto applicant =
             t.Manager().FindPGroupMember(t.Manager().GetImplementation()->m_handleCounter - 1);
         ASSERT_TRUE(applicant);
         EXPECT_EQ(U8(applicant->m_nickName), "Vi");
     }},
    {"JoinGroupAddsTheMember",
     Event("JoinGroup", "<group uri=\"" + G(1001) +
                            "\" member-uri=\"sip:700@d.example\" member-nickname=\"Vi\" "
                            "member-list-major-version=\"8\"/>"),
     {"member {g1} {new} 1"},
     {},
     [](PGroupNoticeTest& t) {
         auto m = t.M(700);
         ASSERT_TRUE(m);
         // The notice gives no identity and the member ends up with 3, as an ordinary member. The
         // next row sends identity 4 for the same address and expects no signal at all.
         EXPECT_EQ(m->m_identity, 3);
         EXPECT_EQ(t.Group(1001)->GetCurMemCount(), 3);
     }},
    {"JoinGroupOfAnApplicantOrRefusedChangesNothing",
     Event("JoinGroup",
           "<group uri=\"" + G(1001) + "\" member-uri=\"sip:700@d.example\" identity=\"4\"/>"),
     {},
     {},
     nullptr},
    {"JoinGroupOfTheUserListsTheGroup",
     Event("JoinGroup", "<group uri=\"" + G(7) + "\" name=\"Seven\" member-uri=\"" + kMe +
                            "\" identity=\"3\"/>"),
     {"group {new} 1", "info {new} 32"},
     {"PGGetPersonalInfo", "PGGetGroupInfo", "I", "PGSetPresence", "SUB"},
     [](PGroupNoticeTest& t) {
         // The group was unknown before, so the notice itself creates it, with the name and
         // identity it carries. The signal that lists it comes before the one about its
         // information, both with the same new handle.
         ASSERT_TRUE(t.Group(7));
         EXPECT_EQ(t.Group(7)->GetIdentity(), 3);
         EXPECT_EQ(U8(t.Group(7)->GetDisplayName()), "Seven");
     }},
    {"JoinGroupOfTheUserAsApplicant",
     Event("JoinGroup", "<group uri=\"" + G(7) + "\" member-uri=\"" + kMe + "\" identity=\"4\"/>"),
     {"own {new}"},
     {"PGGetPersonalInfo", "PGGetGroupInfo", "SUB"},
     nullptr},
    {"MemberDestroyed",
     Event("MemberDestroyed", "<group uri=\"" + G(1001) +
                                  "\" member-uri=\"sip:501@d.example\" identity=\"1\" reason=\"1\" "
                                  "destroy-time=\"2011-05-01 08:09:10\"/>"),
     {"destroyed {g1} {m501} 1 2011"},
     {},
     [](PGroupNoticeTest& t) { EXPECT_EQ(t.Group(1001)->GetOnlineMemebersCount(), 0); }},
    {"PresenceChangedSkipsUnjoinedGroupsAndCountsWhoCameOnline",
     Event("PresenceChanged", "<group uri=\"" + G(7) + "\"/><group uri=\"" + G(1001) +
                                  "\" name=\"Hikers\"><member uri=\"sip:502@d.example\" "
                                  "state=\"400\"/><member uri=\"sip:999@d.example\"/></group>"),
     {"info {g1} 17", "members {m502}:8"},
     {},
     [](PGroupNoticeTest& t) {
         // One member was online and 502 joins him, which makes 2. The stranger 999 leaves no
         // trace in the "members" line, and group 7 ahead of it does not keep 1001 from being
         // handled.
         EXPECT_EQ(t.Group(1001)->GetOnlineMemebersCount(), 2);
         EXPECT_EQ(U8(t.Group(1001)->GetDisplayName()), "Hikers");
     }},
    {"MemberUriChanged",
     Event("MemberUriChanged",
           "<group uri=\"" + G(1001) + "\" user-id=\"u501\" new-uri=\"sip:5501@d.example\"/>"),
     {"members {m501}:2"},
     {},
     [](PGroupNoticeTest& t) { EXPECT_TRUE(t.M(5501)); }},
    {"MemberReliveGoesOnPastAnUnjoinedGroup",
     Event("MemberRelive", "<group uri=\"" + G(7) +
                               "\" member-uri=\"sip:1@d.example\"/><group uri=\"" + G(1001) +
                               "\" member-uri=\"sip:501@d.example\"/>"),
     {"relived {g1} {m501}"},
     {},
     nullptr},
    {"PGGetPersonalInfo",
     Event("PGGetPersonalInfo", "<results><personal-properties><personal-property group-uri=\"" +
                                    G(1002) +
                                    "\" group-nickname=\"Me2\"/></personal-properties></results>"),
     {"info {g2} 17"},
     {},
     [](PGroupNoticeTest& t) { EXPECT_EQ(U8(t.Group(1002)->GroupNickName()), "Me2"); }},
    {"PermissionChangedSetsTheOwnIdentityAndTheMembers",
     Event("PermissionChanged",
           "<group uri=\"" + G(7) + "\"/><group uri=\"" + G(1002) + "\"><member uri=\"" + kMe +
               "\" identity=\"2\"/></group>"
               "<group uri=\"" +
               G(1001) + "\"><member uri=\"sip:501@d.example\" identity=\"2\"/></group>"),
     {"members {m501}:1"},
     {},
     [](PGroupNoticeTest& t) {
         // The user's own entry sets the identity of the group, from 3 to 2, and raises no signal.
         // The entry for 501 changes the member and is the only one reported. Group 7 comes first
         // to show that the loop goes on past it.
         EXPECT_EQ(t.Group(1002)->GetIdentity(), 2);
         EXPECT_EQ(t.M(501)->m_identity, 2);
     }},
    {"PGGetGroupInfo",
     Event("PGGetGroupInfo",
           "<results><groups><group uri=\"" + G(1002) + "\" name=\"Two\"/></groups></results>"),
     {"info {g2} 17", "info {g2} 17"},
     {},
     [](PGroupNoticeTest& t) { EXPECT_EQ(U8(t.Group(1002)->GetDisplayName()), "Two"); }},
    {"SubscribeResultGoesOnPastAnUnjoinedGroup",
     Event("SubscribeResult", "<results><subscription><groups><group uri=\"" + G(7) +
                                  "\" status-code=\"404\"/><group uri=\"" + G(1001) +
                                  "\" status-code=\"202\"/></groups></subscription></results>"),
     {},
     {},
     [](PGroupNoticeTest& t) { EXPECT_EQ(U8(t.Group(1001)->m_statusCode), "202"); }},
    {"PGForceSubscribeIsIgnored",
     Event("PGForceSubscribe", "<group uri=\"" + G(1001) + "\"/>"),
     {},
     {},
     nullptr},
    {"GroupTopicAddsAndRemovesTopics",
     Event("GroupTopic",
           "<group uri=\"" + G(7) + "\"><t id=\"x\"/></group><group uri=\"" + G(1001) +
               "\"><topic id=\"a\" title=\"A\" recommend-type=\"1\"/><topic id=\"b\" title=\"B\"/>"
               "<topic id=\"b\" del=\"1\"/></group>",
           " max-count=\"5\""),
     {"topic {g1}", "topic {g1}", "topic {g1}"},
     {},
     [](PGroupNoticeTest& t) {
         // The limit is read from the event element, not from a group, and belongs to the manager
         // as a whole.
         EXPECT_EQ(t.Manager().GetImplementation()->m_topicMaxCount, 5);
         // Topic a has a recommend-type and goes to the recommended list; b has none and goes to
         // the new ones, where the third element deletes it again. The elements are applied in
         // order, and each raises its own signal, the deletion included, which gives three.
         EXPECT_EQ(t.Group(1001)->RecommendTopics().size(), 1u);
         EXPECT_TRUE(t.Group(1001)->NewTopics().empty()) << "b came and went";
     }},
    {"ApproveInviteJoinAsksTheManager",
     Event("ApproveInviteJoin", "<group uri=\"" + G(1001) +
                                    "\" inviter-uri=\"sip:501@d.example\" inviter-remark=\"pls\">"
                                    "<user uri=\"sip:601@d.example\" nickname=\"Fi\"/>"
                                    "<user uri=\"sip:602@d.example\" nickname=\"Gu\"/></group>"),
     {"approveinvite {g1} {m501} 2 pls"},
     {},
     [](PGroupNoticeTest& t) {
         // The signal tells only how many users were invited, so their names have to arrive by
         // another way: the notice writes each nickname to the contact of that address.
         auto fi = t.Contacts().FindOrCreateContact(L"sip:601@d.example");
         ASSERT_TRUE(fi);
         EXPECT_EQ(U8(fi->GetNickName()), "Fi");
     }},
    {"ApproveInviteJoinForAnUnjoinedGroupIsIgnored",
     Event("ApproveInviteJoin",
           "<group uri=\"" + G(7) +
               "\" inviter-uri=\"sip:501@d.example\"><user uri=\"sip:601@d.example\"/></group>"),
     {},
     {},
     nullptr},
    {"ApproveInviteJoinResult",
     Event("ApproveInviteJoinResult",
           "<group group-uri=\"" + G(1001) + "\" approve-result=\"1\" approve-note=\"ok\"/>"),
     {"inviteapproved {g1} 1 ok"},
     {},
     nullptr},
    {"InviteJoinResult",
     Event("InviteJoinResult",
           "<group group-uri=\"" + G(1001) +
               "\" invitee-uri=\"sip:603@d.example\" invitee-nickname=\"Ho\"/>"),
     {"inviteresult {g1} {new}"},
     {},
     [](PGroupNoticeTest& t) { EXPECT_EQ(t.Group(1001)->Members().size(), 2u); }},
    {"PGSetPresenceForAGroupWithoutTheUserChangesNothing",
     Event("PGSetPresence",
           "<results><groups><group uri=\"" + G(1001) +
               "\"><presence><basic value=\"400\"/></presence></group></groups></results>"),
     {},
     {},
     nullptr},
    {"PGInviteJoinGroupIsIgnored",
     Event("PGInviteJoinGroup", "<group uri=\"" + G(1001) + "\"/>"),
     {},
     {},
     nullptr},
    {"AnUnknownTypeIsIgnored",
     Event("Nonsense", "<group uri=\"" + G(1001) + "\"/>"),
     {},
     {},
     nullptr},
    {"OnlyTheFirstEventIsHandled",
     "<events><event type=\"ExitGroup\"><group uri=\"" + G(1001) +
         "\" exit-member-uri=\"sip:501@d.example\"/></event><event type=\"ExitGroup\"><group "
         "uri=\"" +
         G(1001) + "\" exit-member-uri=\"sip:502@d.example\"/></event></events>",
     {"member {g1} {m501} 2"},
     {},
     [](PGroupNoticeTest& t) { EXPECT_TRUE(t.M(502)); }},
    {"AnEventWithoutTypeIsIgnored", "<events><event><group/></event></events>", {}, {}, nullptr},
};

// Names each test after its row instead of a running number. The framework demands that these
// names are unique and hold only letters, digits and underscores, so a new row's name must keep to
// that.
INSTANTIATE_TEST_SUITE_P(Notices, PGroupNoticeTest, ::testing::ValuesIn(kNotices),
                         [](const ::testing::TestParamInfo<NoticeCase>& info) {
                             return std::string(info.param.name);
                         });

// A notice naming many members takes the lookup by address: the same result as one by one.
TEST_F(PGroupTest, APresenceNoticeForManyMembersCountsEachChangeOnce) {
    SignInWithGroups({3});
    pg().OpenGroup(Group(1001));
    std::string members;
    // Twelve members, 500 to 511, all offline, so the online count starts at zero and the final
    // number comes from the notice alone.
    for (int sid = 500; sid < 512; ++sid) members += Member(sid, "identity=\"3\" state=\"0\"");
    AnswerAt(Find("PGGetGroupMembers"), 200, MembersAnswer(1001, "1", "1", members));
    ASSERT_EQ(Group(1001)->Members().size(), 12u);
    // Takes out the lines written by signing in and loading, so that the last line read below
    // comes from the notice.
    plog_->Take();
    std::string notice =
        "<events><event type=\"PresenceChanged\"><group uri=\"" + GroupUri(1001) + "\">";
    // Eleven elements: nine different members from 500 to 508, then 508 once more, then 599, who
    // is not in the group.
    for (int sid : {500, 501, 502, 503, 504, 505, 506, 507, 508, 508, 599})
        notice += "<member uri=\"sip:" + std::to_string(sid) + "@d.example\" state=\"400\"/>";
    NotifyBN(L"PGpresence", notice + "</group></event></events>");
    // Counting elements would give 11, and counting those that name a member would give 10. The
    // right answer is 9, because the second entry for 508 finds him online already and must not
    // raise the count again.
    EXPECT_EQ(Group(1001)->GetOnlineMemebersCount(), 9) << "508 twice, 599 not a member";
    auto lines = plog_->Take();
    ASSERT_FALSE(lines.empty());
    // The log line lists handle and kind parted by a colon, one pair for each element that names a
    // member. That makes 10: 508 appears twice and 599 not at all, although the online count rose
    // by only 9.
    EXPECT_EQ(std::count(lines.back().begin(), lines.back().end(), ':'), 10) << lines.back();
}

}  // namespace
}  // namespace pgroup_test
