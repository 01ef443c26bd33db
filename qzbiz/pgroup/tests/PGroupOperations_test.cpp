// The user's group operations on the fake connection: every request body read back by
// python3's xml.etree (element nesting, attribute names, order and values) and checked by
// xmllint; answers matched to what was asked; the own-name rule; the invite-to-group
// history record read with the sqlite3 command and its id recomputed with hashlib.
#include "qzbiz/core/Contact.h"
#include "qzbiz/login/User.h"
#include "qzbiz/pgroup/tests/PGroupTestSupport.h"

namespace pgroup_test {
namespace {

// Builds the status code a failed operation should report. The detail is the status of the answer
// when there was one, such as 486 or 500. Failures found before sending use small values instead:
// 1 for a null group or member, 2 when nothing can be sent, 12 when the user has no name of his
// own.
int Failure(int operation, int detail) {
    return CAsyncResult::ComposeStatusCode(operation, ASYNC_KIND_PELQ, detail);
}

// Records group, member and refusal signals as lines in `events`. Unlike a fixture with a ready
// session, it leaves signing in to each test, which picks its groups by identity: {3, 3} gives
// groups 1001 and 1002, both with identity 3. A test that compares `events` clears it first if
// earlier steps may have raised something.
class PGroupOperationsTest : public PGroupTest {
protected:
    PGroupOperationsTest() {
        m_slots.emplace_back(pg().GetPGroupModifiedSignal().connect(
            [this](const _QzPGroupModifyArgs& a) { Note("group", a.handle, a.kind); }));
        m_slots.emplace_back(
            pg().GetMemberModifiedSignal().connect([this](const _QzPGroupMemberModifyArgs& a) {
                // Only the member's handle and the kind are kept; the group's handle is dropped.
                Note("member", a.memberHandle, a.kind);
            }));
        // One signal carries a list of refusals, and each becomes its own line with address,
        // status and group. An empty list would leave no line.
        m_slots.emplace_back(pg().m_inviteRefused.connect([this](const auto& triples) {
            for (const auto& [uri, status, group] : triples)
                events.push_back("refused " + U8(uri) + " " + U8(status) + " " + U8(group));
        }));
    }
    void Note(const char* what, int handle, int kind) {
        events.push_back(std::string(what) + " " + std::to_string(handle) + " " +
                         std::to_string(kind));
    }
    // A completion that records its code (0 for success) in `code`.
    AsyncCallback Into(int& code) {
        // Set to -1 before the operation starts, so a completion that never ran can be told from
        // success, which is 0. The callback keeps a reference, so the variable must outlive the
        // answer. The same variable can serve several operations in a row, as each call resets it.
        code = -1;
        return [&code](const CAsyncResult& r) { code = r.IsOK() ? 0 : r.GetStatusCode(); };
    }
    // Returns the contact for this address, creating it if needed, and sets its nickname. The
    // invitation bodies take the user's nickname from here.
    std::shared_ptr<CContact> Contact(int sid, const std::string& nick) {
        auto c = list().FindOrCreateContact(W("sip:" + std::to_string(sid) + "@d.example"));
        c->SetNickName(W(nick));
        return c;
    }
    std::vector<std::string> events;
    std::vector<boost::signals2::scoped_connection> m_slots;
};

// Each body as python sees it: tag[attr=value,...](children,...).
std::vector<std::string> AsPythonSeesIt(const std::vector<std::string>& bodies) {
    // Gives one line per body, in the order passed in. The bodies are first written to files and
    // checked by a single xmllint run, so a malformed one is reported with its file name even if
    // Python then stops at it.
    qzsys_test::TempDir dir;
    std::string joined;
    std::vector<std::string> lint = {"xmllint", "--noout"};
    for (size_t i = 0; i < bodies.size(); ++i) {
        // A zero byte ends each body, since it cannot occur in XML while a newline can. It is
        // added as a character; as a string literal it would add nothing. Two bodies split into
        // three pieces in Python, the last one empty, which is why the script drops it with [:-1].
        joined += bodies[i] + '\0';
        const std::string path = dir.file("body" + std::to_string(i) + ".xml");
        qzsys_test::write_file(path, bodies[i]);
        lint.push_back(path);
    }
    auto checked = qzsys_test::run(lint);
    EXPECT_EQ(checked.exit_code, 0) << checked.err;
    // ElementTree keeps attributes in document order, so the order in which a request writes them
    // is compared too. Entities come back decoded: an escaped ampersand prints as "walk & talk",
    // which proves the escaping without spelling it. Text between elements is not printed.
    auto r = qzsys_test::python(
        "import sys, xml.etree.ElementTree as ET\n"
        "def c(e):\n"
        "    s = e.tag\n"
        "    if e.attrib: s += '[' + ','.join('%s=%s' % kv for kv in e.attrib.items()) + ']'\n"
        "    if len(e): s += '(' + ','.join(c(x) for x in e) + ')'\n"
        "    return s\n"
        "for b in sys.stdin.buffer.read().split(b'\\0')[:-1]:\n"
        "    print(c(ET.fromstring(b)))\n",
        joined);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
}

TEST_F(PGroupOperationsTest, RequestBodiesCarryTheirElementsAndAttributesInOrder) {
    SignInWithGroups({1, 3});
    auto owned = Group(1001);
    auto joined = Group(1002);
    const std::string g1 = GroupUri(1001), g2 = GroupUri(1002);
    auto ann = Contact(501, "Ann");
    auto ben = Contact(502, "Ben");
    // Built by hand and never added to the group's member list. Changing a permission and removing
    // a member must therefore find the group through the handle given here and the address in the
    // member itself.
    auto member = std::make_shared<CPGroupMember>(owned->GetHandle());
    member->m_uri.Parse(L"sip:501@d.example");
    member->m_nickName = L"Ann";

    // `start` runs only when the loop below reaches the row. The lambdas capture by reference, so
    // all inputs declared here have to live to the end of the test.
    struct Case {
        std::string event;
        std::function<void()> start;
        std::string expected;
    };
    // Left as constructed. The expected body is then a bare condition element, without a category,
    // page or keywords.
    _QzSearchPGroupInput none;
    _QzSearchPGroupInput all;
    all.category = L"5";
    // Filled in to show that it is not sent: the expected condition has only the category, the
    // page number and the keywords, in that order.
    all.tags = L"never sent";
    all.keywords = L"walk & talk";
    all.pageNo = 2;
    _QzCreatePGroupInput create;
    create.name = L"Climbers";
    // Null and empty text are treated by field, not alike: the empty category and bulletin are
    // left out of the body, while the null introduction is sent as an empty attribute. The
    // approval type -1 goes out unchanged, and enableSearched false is written as 2.
    create.category = L"";
    create.tags = L"rock";
    create.introduce = nullptr;
    create.bulletin = L"";
    create.approvedType = -1;
    create.enableSearched = false;
    // A copy, so the edits stay out of the joined group. The empty name is left out, but the empty
    // introduction is sent, which lets a user clear it. Approval type 0 is written as valid-type
    // 3, and searchable true as 1.
    CPersonalGroup info(*owned);
    info.SetDisplayName(L"");
    info.ApprovedType(0);
    info.Introduce(L"");
    info.Bulletin(L"b");
    info.Searchable(true);
    info.InviteType(2);
    // Also a copy. An empty nickname is sent as an empty attribute, and the SMS policy true
    // becomes 2.
    CPersonalGroup personal(*joined);
    personal.GroupNickName(L"");
    personal.SmsPolicy(true);
    personal.MessagePloicy(2);
    // The approval keeps only a pointer to this array, which must stay alive until the call near
    // the end of the test. Ben stands before Ann on purpose of the check: the body has to keep the
    // order given.
    const int32_t users[] = {ben->GetHandle(), ann->GetHandle()};
    _QzApproveInviteJoinInput approve;
    approve.handle = owned->GetHandle();
    approve.approveAdvice = 1;
    approve.users = users;
    approve.count = 2;
    approve.note = nullptr;
    auto nothing = [](const CAsyncResult&) {};
    auto noSearch = [](const CAsyncResult&, const TSearchGroupResult&) {};
    // The nickname sent is the user's own, 900, and never the "N" passed when applying. An empty
    // application text is left out, yet an empty invitation remark is sent as an empty attribute.
    // Refusing an invitation is written as action 2.
    const Case cases[] = {
        {"PGSearchGroup", [&] { pg().AsyncSearchGroup(1234, noSearch); },
         "args(group[sid=1234],result-fields[attributes=all])"},
        {"PGSearchGroup", [&] { pg().AsyncSearchGroup(none, noSearch); },
         "args(condition,result-fields[attributes=all])"},
        {"PGSearchGroup", [&] { pg().AsyncSearchGroup(all, noSearch); },
         "args(condition[category=5,page-no=2,keywords=walk & "
         "talk],result-fields[attributes=all])"},
        {"PGCreateGroup",
         [&] { pg().AsyncCreatePersonalGroup(create, [](const CAsyncResult&, const auto&) {}); },
         "args(group[name=Climbers,tags=rock,introduce=,join-approved-type=-1,enable-searched=2])"},
        {"PGApplyGroup", [&] { pg().AsyncApplyJoinGroup(W(g2), L"N", L"", nothing); },
         "args(group[uri=" + g2 + ",nickname=900])"},
        {"PGApplyGroup", [&] { pg().AsyncApplyJoinGroup(W(g2), L"N", L"please", nothing); },
         "args(group[uri=" + g2 + ",nickname=900,desc=please])"},
        {"PGCancelApplication", [&] { pg().AsyncUndoApply(joined, nothing); },
         "args(applications(application[group-uri=" + g2 + "]))"},
        {"PGHandleInviteJoinGroup", [&] { pg().AsyncHandleGroupInvite(W(g2), false, nothing); },
         "args(handle[group-uri=" + g2 + ",invitee-nickname=900,action=2])"},
        {"PGQuitGroup", [&] { pg().AsyncExitGroup(joined, nothing); },
         "args(group[uri=" + g2 + "])"},
        {"PGUpdateGroupInfo", [&] { pg().AsyncUpdateGroupInfo(info, nothing); },
         "args(group[uri=" + g1 +
             ",introduce=,bulletin=b,enable-searched=1,valid-type=3,enable-member-invited=2])"},
        {"PGUpdatePersonalInfo", [&] { pg().AsyncUpdatePersonalInfo(personal, nothing); },
         "args(personal-properties(personal-property[group-uri=" + g2 +
             ",group-nickname=,msg-recv-policy=2,sms-recv-policy=2]))"},
        {"PGSetMemberPermission", [&] { pg().AsyncSetMemberPermission(member, L"2", nothing); },
         "args(group[uri=" + g1 + "](member[uri=sip:501@d.example,permission=2]))"},
        {"PGHandleApplication",
         [&] { pg().AsyncHandleGroupJoin(W(g1), L"sip:501@d.example", L"-1", nothing); },
         "args(authorizes(authorize[group-uri=" + g1 +
             ",apply-user-uri=sip:501@d.example,approve-advice=-1]))"},
        {"PGDeleteGroupMember", [&] { pg().AsyncDeleteGroupMember(member, nothing); },
         "args(group[uri=" + g1 + "](member[uri=sip:501@d.example]))"},
        {"PGDeleteGroup", [&] { pg().AsyncDeletePersonalGroup(owned, nothing); },
         "args(group[uri=" + g1 + "])"},
        {"PGInviteJoinGroup",
         [&] {
             pg().AsyncInviteFriends({ben, ann}, owned, L"hi", nothing);
         },
         "args(group[uri=" + g1 +
             ",inviter-nickname=900](user[uri=sip:502@d.example,nickname=Ben],"
             "user[uri=sip:501@d.example,nickname=Ann]))"},
        {"PGInviteJoinGroup", [&] { pg().AsyncInviteFriends({}, joined, L"", nothing); },
         "args(group[uri=" + g2 + ",inviter-nickname=900,inviter-remark=])"},
    };
    std::vector<std::string> bodies, expected;
    for (const auto& c : cases) {
        const size_t before = SentCount();
        c.start();
        // Each start must send exactly one request at once. The name and the body are read from
        // the latest request, so with none sent they would belong to the row before; the test
        // stops instead.
        ASSERT_EQ(SentCount(), before + 1) << c.event;
        EXPECT_EQ(EventOf(), c.event);
        bodies.push_back(Body());
        expected.push_back(c.expected);
    }
    // The inviter of an approval is a notice member of the owned group.
    auto inviter =
        pg().GetImplementation()->FindGroupMember(owned->GetHandle(), L"sip:503@d.example");
    // Looking up 503 made a member record outside the list, with an address but no nickname. The
    // name is set here so that the body can show that it is found through the inviter's handle.
    inviter->m_nickName = L"Cy";
    approve.inviter = inviter->m_memberHandle;
    pg().AsyncApproveInviteJoin(approve, nothing);
    EXPECT_EQ(EventOf(), "PGApproveInviteJoin");
    bodies.push_back(Body());
    expected.push_back("args(authorize[approve-advice=1],group[uri=" + g1 +
                       ",inviter-uri=sip:503@d.example,inviter-nickname=Cy,inviter-remark=]("
                       "user[uri=sip:502@d.example,nickname=Ben],"
                       "user[uri=sip:501@d.example,nickname=Ann]))");
    // All bodies are compared together at the end, so xmllint and Python start only once for the
    // whole test.
    EXPECT_EQ(AsPythonSeesIt(bodies), expected);
}

TEST_F(PGroupOperationsTest, AnEmptyOwnNameFailsAtOnceAndSendsNothing) {
    SignInWithGroups({3});
    // The user's name otherwise falls back to his address, which is how 900 got into the bodies of
    // the test above. An empty address takes that away, and the assertion after it confirms that
    // no other name steps in.
    user_->SetUri(std::make_shared<COrvUri>());
    ASSERT_TRUE(user_->GetDisplayName().empty());
    const size_t before = SentCount();
    int apply, invite, handle;
    pg().AsyncApplyJoinGroup(W(GroupUri(9)), L"", L"", Into(apply));
    pg().AsyncInviteFriends({}, Group(1001), L"", Into(invite));
    pg().AsyncHandleGroupInvite(W(GroupUri(9)), true, Into(handle));
    // The codes can be read at once because the completions run inside the calls, before anything
    // is sent. All three carry detail 12 and differ only in the operation number.
    EXPECT_EQ(apply, Failure(5008, 12));
    EXPECT_EQ(invite, Failure(5018, 12));
    EXPECT_EQ(handle, Failure(5002, 12));
    EXPECT_EQ(SentCount(), before);
}

TEST_F(PGroupOperationsTest, SignedOutOperationsCompleteAtOnceAsSendFailures) {
    // Without a user agent nothing can be sent. The completion must still run, with detail 2, and
    // pass an empty result instead of leaving the caller waiting.
    sap().SetUserAgent(nullptr);
    int code = -1;
    pg().AsyncSearchGroup(1, [&](const CAsyncResult& r, const TSearchGroupResult& found) {
        code = r.GetStatusCode();
        EXPECT_TRUE(found.m_groups.empty());
    });
    EXPECT_EQ(code, Failure(5004, 2));
    int upgrade;
    // Only two things are pinned here: the completion ran, so the code is no longer -1, and it was
    // no success, so it is not 0. The exact code is left open.
    pg().AsyncUpgradeGroup(nullptr, Into(upgrade));
    EXPECT_NE(upgrade, -1) << "an upgrade completes too";
    EXPECT_NE(upgrade, 0) << "with a failure";
}

TEST_F(PGroupOperationsTest, MissingGroupsAndMembersCompleteWithAFailureAndSendNothing) {
    // Signed in, so the failures below cannot come from a request that could not be sent.
    SignInWithGroups({1});
    const size_t before = SentCount();
    // Each callback holds a reference to one element, so the vector gets its full size now.
    // Growing it later would move the elements and leave those references dangling.
    std::vector<int> codes(6);
    pg().AsyncUndoApply(nullptr, Into(codes[0]));
    pg().AsyncExitGroup(nullptr, Into(codes[1]));
    pg().AsyncSetMemberPermission(nullptr, L"2", Into(codes[2]));
    pg().AsyncDeleteGroupMember(nullptr, Into(codes[3]));
    pg().AsyncDeletePersonalGroup(nullptr, Into(codes[4]));
    pg().AsyncInviteFriends({}, nullptr, L"", Into(codes[5]));
    // The order follows the calls above, with one operation number each and detail 1 for all of
    // them.
    EXPECT_EQ(codes, (std::vector<int>{Failure(5010, 1), Failure(5012, 1), Failure(5020, 1),
                                       Failure(5022, 1), Failure(5023, 1), Failure(5018, 1)}));
    EXPECT_EQ(SentCount(), before);
}

TEST_F(PGroupOperationsTest, SearchAnswersFillTheRecordWithUnjoinedGroups) {
    SignInWithGroups({});
    TSearchGroupResult found;
    int code = -1;
    pg().AsyncSearchGroup(7, [&](const CAsyncResult& r, const TSearchGroupResult& f) {
        code = r.IsOK() ? 0 : r.GetStatusCode();
        found = f;
    });
    // The answer claims three groups but lists two. The total is taken from the attribute and the
    // records from the elements, so m_groupCount is 3 while m_groups holds 2. That fits a search
    // that returns one page of a longer list.
    AnswerAt(SentCount() - 1, 200,
             "<results><groups group-count=\"3\"><group uri=\"" + GroupUri(7) +
                 "\" name=\"Seven\" portrait-crc=\"99\" tags=\"t\"/>\n<group uri=\"" + GroupUri(8) +
                 "\" name=\"Eight\"/></groups></results>");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(found.m_pageSize, 0) << "no page-size given";
    EXPECT_EQ(found.m_groupCount, 3);
    ASSERT_EQ(found.m_groups.size(), 2u);
    EXPECT_EQ(U8(found.m_groups[0].GetDisplayName()), "Seven");
    EXPECT_EQ(U8(found.m_groups[0].Tags()), "t");
    EXPECT_EQ(found.m_groups[0].PortraitCrc(), 1);
    // Groups found by a search get no handle and do not enter the user's list. They are plain
    // records, and looking one up by its handle is not possible.
    EXPECT_EQ(found.m_groups[1].GetHandle(), 0);
    EXPECT_TRUE(pg().GetGroupList().empty());

    pg().AsyncSearchGroup(7, [&](const CAsyncResult& r, const TSearchGroupResult& f) {
        code = r.GetStatusCode();
        found = f;
    });
    // `found` still holds the two groups of the first search. It is empty afterwards only because
    // the completion passes an empty result on failure too.
    AnswerAt(SentCount() - 1, 486);
    EXPECT_EQ(code, Failure(5004, 486));
    EXPECT_TRUE(found.m_groups.empty());
}

TEST_F(PGroupOperationsTest, A200WhoseBodyIsNotXmlIsAnAnswerWithoutItsElements) {
    SignInWithGroups({1});
    // Two bodies that are no XML, one cut off in the middle and one empty. All four must behave
    // like an answer that lacks the elements looked for.
    for (const char* body : {"not xml <", "plain text", "<results><groups>", ""}) {
        int search = -1;
        TSearchGroupResult found;
        pg().AsyncSearchGroup(7, [&](const CAsyncResult& r, const TSearchGroupResult& f) {
            search = r.IsOK() ? 0 : r.GetStatusCode();
            found = f;
        });
        AnswerAt(SentCount() - 1, 200, body);
        // What such an answer means depends on the operation. A search may find nothing, so it
        // succeeds with an empty result. An invitation needs the group confirmed, so below it
        // fails, with the answer's own 200 as the detail.
        EXPECT_EQ(search, 0) << "an empty result: " << body;
        EXPECT_TRUE(found.m_groups.empty()) << body;
        EXPECT_EQ(found.m_groupCount, 0) << body;

        int invite = -1;
        pg().AsyncInviteFriends({Contact(501, "Ann")}, Group(1001), L"", Into(invite));
        AnswerAt(SentCount() - 1, 200, body);
        EXPECT_EQ(invite, Failure(5018, 200)) << "no group in the answer: " << body;
    }
}

TEST_F(PGroupOperationsTest, ACreationIsListedOnlyWhenTheAnswerNamesTheNewGroup) {
    SignInWithGroups({});
    _QzCreatePGroupInput input;
    input.name = L"Climbers";
    // The input holds just a pointer and a length, so the array has to live through both creations
    // below.
    const uint8_t picture[] = {1, 2, 3};
    input.portraitBytes = picture;
    input.portraitLength = 3;
    int code = -1;
    std::shared_ptr<CPersonalGroup> made;
    auto done = [&](const CAsyncResult& r, const auto& g) {
        code = r.IsOK() ? 0 : r.GetStatusCode();
        made = g;
    };
    pg().AsyncCreatePersonalGroup(input, done);
    // A list version alone does not confirm a creation. The completion fails with 200 as the
    // detail, passes no group, and the list stays empty.
    AnswerAt(SentCount() - 1, 200, "<results><group-list-version value=\"9\"/></results>");
    EXPECT_EQ(code, Failure(5006, 200)) << "no group in the answer is no creation";
    EXPECT_FALSE(made);
    EXPECT_TRUE(pg().GetGroupList().empty());

    pg().AsyncCreatePersonalGroup(input, done);
    AnswerAt(SentCount() - 1, 200,
             "<results><group-list-version value=\"9\"/><group uri=\"" + GroupUri(1) +
                 "\"/><group uri=\"" + GroupUri(2) + "\"/></results>");
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(made);
    // Two group elements arrive and only the last counts, so group 2 is the one created. Its name
    // comes from the input and the owner's identity from the operation itself, since the answer
    // gives neither.
    EXPECT_EQ(made, Group(2)) << "the last group element";
    EXPECT_EQ(U8(made->GetDisplayName()), "Climbers");
    EXPECT_EQ(made->GetIdentity(), PGROUP_IDENTITY_OWNER);
    EXPECT_TRUE(events.empty()) << "told once the information is in";
    // The information request is the latest one when the completion has run. Its answer is what
    // triggers both the signal and the follow-up requests, so `events` has to be empty up to this
    // point.
    const size_t info = SentCount() - 1;
    EXPECT_EQ(EventOf(info), "PGGetGroupInfo");
    AnswerAt(info, 200, "<results><groups><group uri=\"" + GroupUri(2) + "\"/></groups></results>");
    EXPECT_EQ(Events(info + 1),
              (std::vector<std::string>{"PGGetPersonalInfo", "I", "SUB", "PGSetPresence"}));
    EXPECT_EQ(events,
              std::vector<std::string>{"group " + std::to_string(made->GetHandle()) + " 5"});
    // The picture is kept under the group's handle until there is an address to upload it to.
    EXPECT_EQ(pg().GetImplementation()->m_pendingPortraits.count(made->GetHandle()), 1u)
        << "no upload address yet: the portrait waits";
}

TEST_F(PGroupOperationsTest, ApplyAndLeaveAnswersMustNameTheGroupAsked) {
    SignInWithGroups({3, 3});
    int code;
    // Applying: another group in the answer adds nothing.
    pg().AsyncApplyJoinGroup(W(GroupUri(7)), L"Seven", L"", Into(code));
    // Group 7 was asked for and the answer names 8. Listing either would be wrong, so the
    // operation fails with detail 200 although the status was a success.
    AnswerAt(SentCount() - 1, 200,
             "<result><status-code value=\"1\"/><group uri=\"" + GroupUri(8) + "\"/></result>");
    EXPECT_EQ(code, Failure(5008, 200));
    EXPECT_FALSE(Group(8));
    pg().AsyncApplyJoinGroup(W(GroupUri(7)), L"Seven", L"", Into(code));
    AnswerAt(SentCount() - 1, 200, "");
    EXPECT_EQ(code, Failure(5008, 200)) << "no group at all";
    EXPECT_EQ(pg().GetGroupList().size(), 2u);

    // A status "2" lists the group refused, with only its settings and information asked.
    size_t before = SentCount();
    pg().AsyncApplyJoinGroup(W(GroupUri(7)), L"Seven", L"", Into(code));
    AnswerAt(SentCount() - 1, 200,
             "<result><status-code value=\"1\"/><status-code value=\"2\"/><group uri=\"" +
                 GroupUri(7) + "\"/></result>");
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(Group(7));
    // The answer holds 1 and then 2. If the first one counted, the group would not be listed as
    // refused.
    EXPECT_EQ(Group(7)->GetIdentity(), PGROUP_IDENTITY_REFUSED) << "the last status-code";
    EXPECT_EQ(U8(Group(7)->GetDisplayName()), "Seven");
    // `before` is the number of requests sent ahead of the application, so the application itself
    // sits at that index. Starting one later leaves only the requests that followed the answer.
    EXPECT_EQ(Events(before + 1),
              (std::vector<std::string>{"PGGetPersonalInfo", "PGGetGroupInfo"}));
    EXPECT_EQ(events.back(), "group " + std::to_string(Group(7)->GetHandle()) + " 1");

    // A re-admission (202) makes an ordinary member, not a manager.
    plog_->Take();
    // The body is the same as before and still ends with status 2. Only the answer's status
    // differs, 202 in place of 200, and it outweighs the body: the refused group turns into a
    // joined one.
    pg().AsyncApplyJoinGroup(W(GroupUri(7)), L"Seven", L"", Into(code));
    AnswerAt(SentCount() - 1, 202,
             "<result><status-code value=\"1\"/><status-code value=\"2\"/><group uri=\"" +
                 GroupUri(7) + "\"/></result>");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Group(7)->GetIdentity(), PGROUP_IDENTITY_MEMBER);
    auto lines = plog_->Take();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "info " + std::to_string(Group(7)->GetHandle()) + " 16"),
              lines.end());

    // Leaving: an answer for another group removes neither.
    events.clear();
    // Leaving 1001 is answered for 1002. Neither may be removed: the first was not confirmed and
    // the second was never asked about.
    pg().AsyncExitGroup(Group(1001), Into(code));
    AnswerAt(SentCount() - 1, 200, "<results><group uri=\"" + GroupUri(1002) + "\"/></results>");
    EXPECT_EQ(code, Failure(5012, 200));
    EXPECT_TRUE(Group(1001) && Group(1002));
    pg().AsyncExitGroup(Group(1001), Into(code));
    AnswerAt(SentCount() - 1, 500);
    EXPECT_EQ(code, Failure(5012, 500));
    EXPECT_TRUE(events.empty());
    // Read before the group goes, because after the success below the lookup by address gives
    // null.
    const int handle = Group(1001)->GetHandle();
    before = SentCount();
    pg().AsyncExitGroup(Group(1001), Into(code));
    AnswerAt(SentCount() - 1, 200, "<results><group uri=\"" + GroupUri(1001) + "\"/></results>");
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(Group(1001));
    EXPECT_EQ(events, std::vector<std::string>{"group " + std::to_string(handle) + " 3"});
    EXPECT_EQ(Count("SUB", before + 1), 1u) << "unsubscribed";
}

TEST_F(PGroupOperationsTest, WithdrawAnswersAreReadFromTheApplication) {
    SignInWithGroups({4, 4});
    int code;
    // Puts the status on the application element, apart from the status of the answer itself, so
    // that the two can disagree in the cases below.
    auto body = [&](int group, int status) {
        return "<results><applications><application group-uri=\"" + GroupUri(group) +
               "\" status-code=\"" + std::to_string(status) + "\"/></applications></results>";
    };
    pg().AsyncUndoApply(Group(1001), Into(code));
    // The answer is a 200 but the application says 409. The failure carries 409, and the group
    // stays listed.
    AnswerAt(SentCount() - 1, 200, body(1001, 409));
    EXPECT_EQ(code, Failure(5010, 409));
    EXPECT_TRUE(Group(1001));
    pg().AsyncUndoApply(Group(1001), Into(code));
    AnswerAt(SentCount() - 1, 200, body(1002, 200));
    EXPECT_NE(code, 0) << "another group's withdrawal";
    EXPECT_TRUE(Group(1002));
    pg().AsyncUndoApply(Group(1001), Into(code));
    // The opposite case: the answer is a 404, yet the application says 200, and the withdrawal
    // counts as done.
    AnswerAt(SentCount() - 1, 404, body(1001, 200));
    EXPECT_EQ(code, 0) << "the application's own status decides";
    EXPECT_FALSE(Group(1001));
    pg().AsyncUndoApply(Group(1002), Into(code));
    AnswerAt(SentCount() - 1, 200, "");
    // Neither 0 nor a composed code. With no application in the answer nothing sets the result, so
    // its initial state is reported: not OK, with status 1.
    EXPECT_EQ(code, 1) << "no results: the result as constructed";
}

TEST_F(PGroupOperationsTest, AdministrationAnswersApplyToTheJoinedGroup) {
    SignInWithGroups({1});
    auto g = Group(1001);
    // Answers the information request still open from signing in, which gives the group a member
    // count of 3.
    AnswerAt(Find("PGGetGroupInfo"), 200,
             "<results><groups><group uri=\"" + GroupUri(1001) +
                 "\" current-member-count=\"3\"/></groups></results>");
    int code;
    // Own settings are a success whether or not the member list is loaded.
    pg().AsyncUpdatePersonalInfo(*g, Into(code));
    // The group has not been opened yet, so its member list is empty at this point, and the
    // settings must be applied all the same.
    AnswerAt(SentCount() - 1, 200,
             "<results><personal-properties><personal-property group-uri=\"" + GroupUri(1001) +
                 "\" group-nickname=\"Boss\" sms-recv-policy=\"2\"/></personal-properties>"
                 "</results>");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(U8(g->GroupNickName()), "Boss");
    pg().AsyncUpdatePersonalInfo(*g, Into(code));
    AnswerAt(SentCount() - 1, 200, "");
    EXPECT_EQ(code, Failure(5013, 200));

    // Member removal: refused keeps the member, no status gives 0, an online removal
    // lowers both counts.
    pg().OpenGroup(g);
    AnswerAt(
        Find("PGGetGroupMembers"), 200,
        MembersAnswer(1001, "1", "1", Member(501, "identity=\"3\" state=\"400\"") + Member(502)));
    ASSERT_EQ(g->Members().size(), 2u);
    // Set by hand, so that the removal of 501 has an online count to lower, from 1 to 0.
    g->m_onlineMemberCount = 1;
    // Held here so that the handle can still be read after the member has left the list; the
    // expected signal needs it.
    auto online = g->FindGroupMemberPtrByUri(L"sip:501@d.example");
    // The status sits on the member element. All three answers are a 200, and only this attribute
    // decides: 403 is reported as 403, its absence as 0, and 200 alone removes the member.
    auto removal = [&](const std::string& status) {
        return "<results><group uri=\"" + GroupUri(1001) + "\"><member uri=\"sip:501@d.example\"" +
               status + "/></group></results>";
    };
    pg().AsyncDeleteGroupMember(online, Into(code));
    AnswerAt(SentCount() - 1, 200, removal(" status-code=\"403\""));
    EXPECT_EQ(code, Failure(5022, 403));
    pg().AsyncDeleteGroupMember(online, Into(code));
    AnswerAt(SentCount() - 1, 200, removal(""));
    EXPECT_EQ(code, Failure(5022, 0));
    EXPECT_EQ(g->Members().size(), 2u);
    events.clear();
    // Taken just before the successful removal, so the check holds whatever the earlier answers
    // made of the count.
    const int count = g->GetCurMemCount();
    pg().AsyncDeleteGroupMember(online, Into(code));
    AnswerAt(SentCount() - 1, 200, removal(" status-code=\"200\""));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(g->Members().size(), 1u);
    EXPECT_EQ(g->GetCurMemCount(), count - 1);
    EXPECT_EQ(g->GetOnlineMemebersCount(), 0);
    EXPECT_EQ(events,
              std::vector<std::string>{"member " + std::to_string(online->m_memberHandle) + " 3"});

    // Deleting the group: its address is remembered before the signal.
    events.clear();
    bool listed = false;
    // The look into the deleted groups has to happen inside the slot, since afterwards the order
    // of the two steps could no longer be seen. A plain connection does not end by itself, and the
    // slot refers to locals, hence the disconnect at the end.
    auto slot = pg().GetPGroupModifiedSignal().connect([&](const _QzPGroupModifyArgs&) {
        const auto& deleted = pg().GetImplementation()->m_deletedGroups;
        listed = std::find(deleted.begin(), deleted.end(), W(GroupUri(1001))) != deleted.end();
    });
    pg().AsyncDeletePersonalGroup(g, Into(code));
    AnswerAt(SentCount() - 1, 200, "<results><group uri=\"" + GroupUri(1001) + "\"/></results>");
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(listed);
    EXPECT_FALSE(Group(1001));
    slot.disconnect();
}

TEST_F(PGroupOperationsTest, AnInvitationIsRecordedAndRefusalsAreListed) {
    // The history store must be open before the invitations leave, because they are recorded at
    // that moment.
    session_.GetHistoryManager().Initialize();
    SignInWithGroups({1});
    // The name goes into the extend field of the record; the body holds only the group's number,
    // 1001.
    Group(1001)->SetDisplayName(L"Hikers");
    int code;
    pg().AsyncInviteFriends({Contact(501, "Ann"), Contact(502, "Ben")}, Group(1001), L"",
                            Into(code));
    AnswerAt(SentCount() - 1, 200,
             "<results><group uri=\"" + GroupUri(1001) +
                 "\"><user uri=\"sip:501@d.example\" status-code=\"200\"/>"
                 "<user uri=\"sip:502@d.example\" status-code=\"486\"/></group></results>");
    // The invitation as a whole succeeds although Ben's status is 486. Single refusals are
    // reported through the signal only, and Ann, with 200, is not in it.
    EXPECT_EQ(code, 0);
    EXPECT_EQ(events, std::vector<std::string>{"refused sip:502@d.example 486 " + GroupUri(1001)});
    events.clear();
    pg().AsyncInviteFriends({}, Group(1001), L"", Into(code));
    // A group element without an address cannot be matched to the group asked, so it counts as no
    // confirmation. Its record in the history stays, which is why two rows are expected below.
    AnswerAt(SentCount() - 1, 200, "<results><group/></results>");
    EXPECT_EQ(code, Failure(5018, 200)) << "a group without uri";
    EXPECT_TRUE(events.empty());

    // Both invitations were recorded when they left; the id is the MD5 of the body and the
    // record's local time, and a second one in the same second is told apart by a count.
    session_.GetHistoryManager().UnInitialize();
    auto rows = qzsys_test::run({"sqlite3", "-batch", dir_.file("9001/_History.dat"),
                                 "select messageid || '|' || Body || '|' || Extend || '|' || Time "
                                 "from Message where MessageType = 32768"});
    ASSERT_EQ(rows.exit_code, 0) << rows.err;
    // Prints 0 when the id is the plain hash and 1 when "#1" was appended first. An id that fits
    // neither is printed as it stands, so a mismatch shows up in the message. The time enters the
    // hash without leading zeros, directly after the body.
    auto r = qzsys_test::python(
        "import sys, hashlib, re\n"
        "for line in sys.stdin.read().splitlines():\n"
        "    mid, body, extend, t = line.split('|')\n"
        "    y, mo, d, h, mi, s = (int(x) for x in re.split('[-: .]', t)[:6])\n"
        "    text = '%s%d-%d-%d %d:%d:%d' % (body, y, mo, d, h, mi, s)\n"
        "    ids = [hashlib.md5((text + x).encode()).hexdigest() for x in ('', '#1')]\n"
        "    print(body, extend, ids.index(mid) if mid in ids else mid)\n",
        rows.out);
    // Both in one second (the test is fast): the plain id, then the counted one.
    EXPECT_TRUE(r.out == "1001 Hikers 0\n1001 Hikers 1\n" ||
                r.out == "1001 Hikers 0\n1001 Hikers 0\n")
        << rows.out << r.err;
}

TEST_F(PGroupOperationsTest, InvitationsAreBoundedAndARefusalEndsOne) {
    SignInWithGroups({});
    // Plays an invitation from the same inviter to group `id`, so that only the group tells the
    // records apart.
    auto invite = [&](int id) {
        NotifyBN(L"PGGroup",
                 "<events><event type=\"InviteJoinGroup\"><invite inviter-uri=\""
                 "sip:600@d.example\" group-uri=\"" +
                     GroupUri(id) + "\"/></event></events>");
    };
    // Seventy invitations exceed the bound. Since group 7 is then the oldest one left, groups 1 to
    // 6 were dropped and 7 to 70 remain, which makes 64 records.
    for (int id = 1; id <= 70; ++id) invite(id);
    // A reference to the manager's own list, so the sizes checked further down are the current
    // ones and not a copy from this moment.
    const auto& invited = pg().GetInvitedGroups();
    ASSERT_EQ(invited.size(), CPGroupManagerImpl::kMaxInvitedGroups);
    EXPECT_EQ(U8(invited.front()->GetUri()->GetRaw()), GroupUri(7)) << "the oldest gave way";
    invite(70);
    EXPECT_EQ(invited.size(), CPGroupManagerImpl::kMaxInvitedGroups) << "one record per group";
    EXPECT_TRUE(pg().GetGroupList().empty());

    int code;
    pg().AsyncHandleGroupInvite(W(GroupUri(70)), false, Into(code));
    // A refusal the service did not accept keeps the record, so the user can try again. Below, a
    // 200 without a body is enough to remove it.
    AnswerAt(SentCount() - 1, 500);
    EXPECT_EQ(code, Failure(5002, 500));
    EXPECT_EQ(invited.size(), CPGroupManagerImpl::kMaxInvitedGroups) << "still open";
    pg().AsyncHandleGroupInvite(W(GroupUri(70)), false, Into(code));
    AnswerAt(SentCount() - 1, 200);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(invited.size(), CPGroupManagerImpl::kMaxInvitedGroups - 1);
}

TEST_F(PGroupOperationsTest, MembersKnownFromNoticesStayOutOfTheListAndAreBounded) {
    SignInWithGroups({1});
    auto* impl = pg().GetImplementation();
    const int group = Group(1001)->GetHandle();
    // The first lookup creates a record for an address the group does not list, and the second
    // returns the same object. Handles already given to the client therefore go on meaning the
    // same person.
    auto first = impl->FindGroupMember(group, L"sip:700@d.example");
    ASSERT_TRUE(first);
    EXPECT_EQ(impl->FindGroupMember(group, L"sip:700@d.example"), first) << "found again";
    EXPECT_NE(first->m_memberHandle, group);
    EXPECT_TRUE(Group(1001)->Members().empty()) << "not a member";
    EXPECT_EQ(pg().FindPGroupMember(first->m_memberHandle), first);
    // For a group handle that does not exist the result is null, and no record is made.
    EXPECT_FALSE(impl->FindGroupMember(group + 100, L"sip:700@d.example")) << "no such group";
    // Two hundred more addresses push the group's records past the bound. The first one made, for
    // 700, is the first to go.
    for (int i = 0; i < 200; ++i)
        impl->FindGroupMember(group, W("sip:" + std::to_string(800 + i) + "@d.example"));
    EXPECT_EQ(impl->m_noticeMembers[group].size(), CPGroupManagerImpl::kMaxNoticeMembersPerGroup);
    // The test still holds the member itself, so the object is alive. What has gone is the way to
    // it by handle.
    EXPECT_FALSE(pg().FindPGroupMember(first->m_memberHandle)) << "the oldest gave way";
}

}  // namespace
}  // namespace pgroup_test
