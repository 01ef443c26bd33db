// The after-sign-in work: group list, information, own settings,
// subscription with its renewal, presence, conversations, and the common
// answer mapping of the group requests.
#include "qzbiz/pgroup/tests/PGroupTestSupport.h"

namespace pgroup_test {
namespace {

class PGroupListTest : public PGroupTest {};

// Builds its session by hand under a plain TEST, so that the ability is already off when the
// session is constructed and initialized.
TEST(PGroupAbility, WithoutTheAbilityNothingIsConnectedOrSent) {
    CAbilityScope off(false);
    qzsys_test::TempDir dir;
    // The cache goes to a temporary directory. The path is reset at the end, after UnInitialize
    // and before the directory object is destroyed.
    persistence::init_cache_path(W(dir.path().string()) + L"/");
    CSession session;
    TAccountData account;
    account.m_internalId = L"9001";
    ASSERT_EQ(session.Initialize(17, account), 0);
    auto connection = std::make_shared<contact_test::CFakeConnection>();
    // With a user agent and the signed-in flag in place, a missing request can only come from the
    // ability being off, not from the lack of a connection.
    session.GetSapManager().SetUserAgent(std::make_shared<pelq::CPelqUserAgent>(connection));
    session.GetSapManager().SetSignedIn(true);
    EXPECT_FALSE(session.GetPGroupManager().IsGroupsEnabled());
    _QzLogonStatusChangedArgs args;
    args.oldStatus = 2;
    args.newStatus = 4;
    session.GetLoginManager().LogonStatusChanged()(args);
    // Only the group list request is ruled out; other requests may be sent. One without an event
    // header is read as an empty name.
    for (const auto& s : connection->sent)
        EXPECT_NE(U8(s.request->Event() ? s.request->Event()->Value() : L""), "PGGetGroupList");
    session.UnInitialize();
    persistence::init_cache_path(std::wstring());
}

// Walks through three sign-ins: a first list, a list of the same version and a list of a new
// version. Request 0 is the list, so the follow-ups are counted from index 1.
TEST_F(PGroupListTest, SignInAsksForTheListThenFollowsUpOnEveryGroup) {
    user_->GetPresence().SetMainPresence(400);
    LoginStatus(2, 4);
    ASSERT_EQ(Events(), (std::vector<std::string>{"PGGetGroupList"}))
        << "no category address is configured, so only the list goes out";
    EXPECT_EQ(Body(0), "<args><group-list /></args>");
    AnswerAt(0, 200,
             "<results><group-list version=\"7\">\n"
             "  <group uri=\"sip:PG1001@d.example\" identity=\"1\"/>\n"
             "  <group uri=\"sip:PG1002@d.example\" identity=\"3\"/>\n"
             "</group-list></results>");
    // The pair of events is not one per group: a list without groups raises the same two.
    EXPECT_EQ(plog_->Take(), (std::vector<std::string>{"load 0 1", "load 0 1"}));
    ASSERT_EQ(pg().GetGroupList().size(), 2u);
    EXPECT_EQ(pg().GetGroupList()[0]->GetHandle(), 1);
    EXPECT_EQ(pg().GetGroupList()[1]->GetHandle(), 2);
    EXPECT_EQ(pg().GetGroupList()[1]->GetIdentity(), 3);
    // The order is fixed, which gives the indexes used below: 1 is the information, 2 the personal
    // part, 3 the subscription, 6 and 7 one conversation per group, and 8 the presence.
    EXPECT_EQ(Events(1), (std::vector<std::string>{"PGGetGroupInfo", "PGGetPersonalInfo", "SUB",
                                                   "PGGetGroupTopic", "PGGetRecommendGroup", "I",
                                                   "I", "PGSetPresence"}));
    // Both sides go through Canonical, so the expected texts need not match the written XML
    // character for character.
    const auto bodies = contact_test::Canonical({Body(1), Body(2), Body(3), Body(8)});
    const auto expected = contact_test::Canonical(
        {"<args><groups attributes=\"all\"><group uri=\"sip:PG1001@d.example\"/>"
         "<group uri=\"sip:PG1002@d.example\"/></groups></args>",
         "<args><personal-properties attributes=\"all\">"
         "<personal-property group-uri=\"sip:PG1001@d.example\"/>"
         "<personal-property group-uri=\"sip:PG1002@d.example\"/></personal-properties></args>",
         "<args><subscription><groups><group uri=\"sip:PG1001@d.example\"/>"
         "<group uri=\"sip:PG1002@d.example\"/></groups><presence><basic attributes=\"all\"/>"
         "<member attributes=\"identity\"/><management attributes=\"all\"/></presence>"
         "</subscription></args>",
         "<args><groups><group uri=\"sip:PG1001@d.example\"><presence>"
         "<basic value=\"400\" client-type=\"PC\"/></presence></group>"
         "<group uri=\"sip:PG1002@d.example\"><presence><basic value=\"400\" client-type=\"PC\"/>"
         "</presence></group></groups></args>"});
    EXPECT_EQ(bodies, expected);
    EXPECT_FALSE(Request(3).Expires()) << "a subscription has no Expires";
    EXPECT_EQ(HeaderOf(Request(6), L"T"), "sip:PG1001@d.example") << "the group's conversation";

    // A second list of the same version keeps the groups and their handles
    // yet works on them again.
    const size_t before = SentCount();
    // The manager now holds version 7 and sends it along. An answer with that version and no group
    // elements means unchanged, not empty.
    LoginStatus(16, 4);
    EXPECT_EQ(Body(before), "<args><group-list version=\"7\" /></args>");
    AnswerAt(before, 200, "<results><group-list version=\"7\"/></results>");
    EXPECT_EQ(pg().GetGroupList()[0]->GetHandle(), 1);
    EXPECT_EQ(Find("PGGetGroupInfo", before + 1), before + 1);
    plog_->Take();

    // A new version drops every group: new objects, new handles.
    const size_t third = SentCount();
    LoginStatus(16, 4);
    AnswerAt(third, 200,
             "<results><group-list version=\"8\"><group uri=\"sip:PG1002@d.example\" "
             "identity=\"3\"/></group-list></results>");
    ASSERT_EQ(pg().GetGroupList().size(), 1u);
    // Handles are not used again: PG1002 had handle 2 in the old list, and its new object gets the
    // next number, 3.
    EXPECT_EQ(pg().GetGroupList()[0]->GetHandle(), 3);
}

// An own presence of 1 or 0 goes out as 0, while 100 goes out as 400. The first value is sent by
// the sign-in, the others by the change signal.
TEST_F(PGroupListTest, PresenceFollowsTheOwnPresenceByTwoRules) {
    user_->GetPresence().SetMainPresence(1);
    SignInWithGroups({3});
    EXPECT_NE(Body(Find("PGSetPresence")).find("value=\"0\""), std::string::npos);
    user_->GetPresence().SetMainPresence(0);
    const size_t before = SentCount();
    // The argument is a bit mask of what changed. Here 8 is enough to send the presence, and the
    // exact event list shows that nothing else goes out with it.
    session_.GetUserManager().GetUserInfoChangedSignal()(8);
    ASSERT_EQ(Events(before), (std::vector<std::string>{"PGSetPresence"}));
    EXPECT_NE(Body().find("value=\"0\""), std::string::npos) << "0 is not above 1";
    user_->GetPresence().SetMainPresence(100);
    session_.GetUserManager().GetUserInfoChangedSignal()(8);
    EXPECT_NE(Body().find("value=\"400\""), std::string::npos);
    const size_t after = SentCount();
    session_.GetUserManager().GetUserInfoChangedSignal()(1);
    EXPECT_EQ(SentCount(), after) << "a mask without 2 and 8 sends nothing";
}

// An empty list counts as loaded, with status 1, yet even the topic and recommended group
// requests, which name no group, are left out.
TEST_F(PGroupListTest, AListWithoutGroupsSendsNoFollowUps) {
    LoginStatus(2, 4);
    AnswerAt(0, 200, "<results><group-list version=\"3\"/></results>");
    EXPECT_EQ(SentCount(), 1u);
    EXPECT_EQ(pg().GroupLoadStatus(), 1);
    EXPECT_EQ(plog_->Take(), (std::vector<std::string>{"load 0 1", "load 0 1"}));
}

// Signs in a second time with groups already held and lets the list request time out. The old
// groups stay usable, and status 6 with a single event tells of the failure.
TEST_F(PGroupListTest, AFailedListKeepsTheGroupsAndReportsFailure) {
    user_->GetPresence().SetMainPresence(400);
    SignInWithGroups({1, 3});
    plog_->Take();
    const size_t before = SentCount();
    LoginStatus(16, 4);
    AnswerAt(before, 0);  // time-out
    EXPECT_EQ(pg().GroupLoadStatus(), 6);
    EXPECT_EQ(pg().GetGroupList().size(), 2u);
    EXPECT_EQ(plog_->Take(), (std::vector<std::string>{"load 0 6"}));
    EXPECT_EQ(SentCount(), before + 1) << "no follow-up after a failed list";
}

// Covers the different attribute names that feed one field, the values that get replaced and the
// change masks. PG9999 stands first, so the two joined groups are found only if reading goes on
// past it.
TEST_F(PGroupListTest, InformationFillsTheGroupAndSkipsGroupsThatAreNotJoined) {
    SignInWithGroups({1, 3});
    plog_->Take();
    AnswerAt(Find("PGGetGroupInfo"), 200,
             "<results><groups>"
             "<group uri=\"sip:PG9999@d.example\" name=\"not ours\"/>"
             "<group uri=\"sip:PG1001@d.example\" attributes-version=\"5\" name=\"First\" "
             "category=\"270\" searchable=\"1\" enable-searched=\"2\" group-rank=\"\" hot=\"9\" "
             "portrait-crc=\"0\" valid-type=\"2\" current-member-count=\"12\" "
             "limit-member-count=\"100\" group-nickname=\"me\" sms-recv-policy=\"2\" "
             "msg-recv-policy=\"2\"/>"
             "<group uri=\"sip:PG1002@d.example\" name=\"Second\" portrait-crc=\"77\" "
             "set-group-portrait-hds=\"http://up\" get-group-portrait-hds=\"http://down\" "
             "join-approved-type=\"1\" valid-type=\"2\" group-activity=\"4\" rank=\"8\"/>"
             "</groups></results>");
    auto first = Group(1001);
    auto second = Group(1002);
    EXPECT_EQ(first->GetDisplayName(), L"First");
    EXPECT_EQ(first->GetVersion(), L"5");
    // The information says 270; the Category setter stores it as 271.
    EXPECT_EQ(first->Category(), L"271");
    EXPECT_FALSE(first->Searchable()) << "enable-searched is read last";
    // An empty rank becomes 0 through the setter. The activity of 9 below comes from the attribute
    // called hot, while the second group gets its own from group-activity.
    EXPECT_EQ(first->GroupRank(), L"0");
    EXPECT_EQ(first->GroupActivity(), L"9");
    // Without join-approved-type the value of valid-type is used. The second group has both, 1 and
    // 2, and ends up with 1.
    EXPECT_EQ(first->ApprovedType(), 2);
    EXPECT_EQ(first->GetCurMemCount(), 12);
    EXPECT_EQ(first->GetLimitMemCount(), 100);
    EXPECT_EQ(first->GroupNickName(), L"me");
    EXPECT_FALSE(first->SmsPolicy());
    EXPECT_EQ(first->MessagePloicy(), 2);
    EXPECT_EQ(second->GetDisplayName(), L"Second") << "read past the group that is not joined";
    // A checksum of 77 differs from the 0 a new group holds, which adds 8 to the usual mask: 17 +
    // 8 = 25. The first group was sent 0, so its mask stays 17.
    EXPECT_EQ(second->PortraitCrc(), 77);
    EXPECT_EQ(second->ApprovedType(), 1);
    EXPECT_EQ(second->GroupActivity(), L"4");
    EXPECT_EQ(second->GroupRank(), L"8");
    EXPECT_EQ(second->GetGroupPortraitHds(), L"http://down");
    EXPECT_EQ(second->SetGroupPortraitHds(), L"http://up");
    // The personal part raises its own 17 first; a new checksum then gives 25.
    EXPECT_EQ(plog_->Take(),
              (std::vector<std::string>{"info 1 17", "info 1 17", "info 2 17", "info 2 25"}));
}

// The unknown group PG5 stands first and must not end the reading. For the short message policy 1
// means on, while the 2 in the test above switched it off.
TEST_F(PGroupListTest, PersonalInformationAndPresenceAnswersReadPastUnknownGroups) {
    SignInWithGroups({3, 3});
    AnswerAt(Find("PGGetPersonalInfo"), 200,
             "<results><personal-properties>"
             "<personal-property group-uri=\"sip:PG5@d.example\" group-nickname=\"x\"/>"
             "<personal-property group-uri=\"sip:PG1002@d.example\" group-nickname=\"me2\" "
             "sms-recv-policy=\"1\" msg-recv-policy=\"3\" client-data=\"ignored\"/>"
             "</personal-properties></results>");
    EXPECT_EQ(Group(1002)->GroupNickName(), L"me2");
    EXPECT_TRUE(Group(1002)->SmsPolicy());
    EXPECT_EQ(Group(1002)->MessagePloicy(), 3);
}

// Each case is one sign-in whose subscription answer sets the renewal interval in seconds. The
// expected values are 23400 without the header, 7200 - 1800 = 5400, 1900 - 1800 = 100, half of
// 1000, and the floor of 60 for 30.
TEST_F(PGroupListTest, SubscriptionRenewalFollowsExpiresWithAFloorOncePerSignIn) {
    struct Case {
        int expires;  // -1: no header
        int interval;
    } cases[] = {{-1, 23400}, {7200, 5400}, {1900, 100}, {1000, 500}, {30, 60}};
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expires);
        const size_t before = SentCount();
        if (first) {
            SignInWithGroups({1, 3});
            first = false;
        } else {
            // Later cases sign in again with an unchanged list version, so the two groups stay and
            // are subscribed to afresh without being listed.
            LoginStatus(16, 4);
            AnswerAt(before, 200, "<results><group-list version=\"7\"/></results>");
        }
        const size_t sub = Find("SUB", before);
        ASSERT_NE(sub, SIZE_MAX);
        std::vector<std::shared_ptr<pelq::CPelqHeader>> headers;
        if (c.expires >= 0)
            headers.push_back(std::make_shared<pelq::CPelqExpiresHeader>(c.expires));
        AnswerAt(sub, 200,
                 "<results><subscription><groups><group uri=\"sip:PG1001@d.example\" "
                 "status-code=\"200\"/></groups></subscription></results>",
                 headers);
        // The subscription answer also leaves its status code on the group it names.
        EXPECT_EQ(Group(1001)->m_statusCode, L"200");
        const size_t armed = SentCount();
        // The timer fires only once more than the interval has passed, so exactly the interval
        // sends nothing and one more second does.
        Advance(c.interval);
        // Counts only subscriptions, because the presence that is sent again a minute after the
        // list can fall into the same stretch of time.
        EXPECT_EQ(Count("SUB", armed), 0u) << "not yet due";
        Advance(1);
        // The sign-in put both groups into one subscription request, but a renewal sends a request
        // for each group.
        EXPECT_EQ(Count("SUB", armed), 2u) << "one renewal per group";
        // A renewal's answer is a second answer of this sign-in: it arms nothing.
        AnswerAt(Find("SUB", armed), 200, "", {std::make_shared<pelq::CPelqExpiresHeader>(3600)});
        // The second round shows that the timer repeats, and that it keeps the interval of the
        // first answer although the renewal's answer carried an Expires of 3600.
        const size_t again = SentCount();
        Advance(c.interval);
        EXPECT_EQ(Count("SUB", again), 0u);
        Advance(1);
        EXPECT_EQ(Count("SUB", again), 2u) << "and again after each interval";
    }
    const size_t last = Find("SUB");
    EXPECT_EQ(HeaderOf(Request(last), L"I"), HeaderOf(Request(last - 1), L"I"))
        << "every subscription of a sign-in shares its call-id";
}

// The exact event list also shows that nothing besides the presence goes out in the first 61
// seconds.
TEST_F(PGroupListTest, TimersAreArmedOnceASignInAndClearRemovesThem) {
    SignInWithGroups({3});
    const size_t before = SentCount();
    Advance(60);
    EXPECT_EQ(SentCount(), before);
    Advance(1);
    EXPECT_EQ(Events(before), (std::vector<std::string>{"PGSetPresence"}))
        << "the presence is sent again 60 s after the list";
    Advance(100);
    EXPECT_EQ(SentCount(), before + 1) << "once";
    pg().Clear();
    // The check covers all timers in timers_, so Clear has to remove every one the manager armed,
    // not just the presence timer.
    EXPECT_EQ(timers_.GetTimerCount(), 0u);
    EXPECT_TRUE(pg().GetGroupList().empty());
}

// The presence is set to 0 first and the subscription ends after it. The Expires of 0 is what
// makes this last request a withdrawal, as the subscription sent at sign-in has no such header.
TEST_F(PGroupListTest, BeforeSignOutPresenceAndSubscriptionAreWithdrawn) {
    pg().DoBeforeLogout();
    EXPECT_EQ(SentCount(), 0u) << "nothing without groups";
    SignInWithGroups({1, 3});
    const size_t before = SentCount();
    pg().DoBeforeLogout();
    ASSERT_EQ(Events(before), (std::vector<std::string>{"PGSetPresence", "SUB"}));
    EXPECT_NE(Body(before).find("value=\"0\""), std::string::npos);
    auto expires = Request().Expires();
    ASSERT_TRUE(expires);
    EXPECT_EQ(U8(expires->Value()), "0");
}

// Judges the step from the first presence to the second: 400 to 0 gives 1 and -1 to 100 gives -1.
// From 1 to 0 gives 0, since both lie on the offline side, just as an own presence of 1 is sent as
// 0.
TEST_F(PGroupListTest, MemberPresenceChangeCountsGoingOfflineAsOne) {
    EXPECT_EQ(CPGroupManagerImpl::MemberPresenceChange(400, 0), 1);
    EXPECT_EQ(CPGroupManagerImpl::MemberPresenceChange(-1, 100), -1);
    EXPECT_EQ(CPGroupManagerImpl::MemberPresenceChange(1, 0), 0);
    EXPECT_EQ(CPGroupManagerImpl::MemberPresenceChange(400, 400), 0);
}

// Every request with a completion maps each outcome to one code, and runs
// the completion exactly once.
TEST_F(PGroupListTest, EveryOutcomeGivesItsCodeAndOneCompletion) {
    // Runs the personal information and member list requests side by side through the same
    // outcomes, because they judge a 200 answer differently. The detail column holds the last part
    // of the expected code.
    SignInWithGroups({3});
    struct Case {
        const char* name;
        int status;  // 0 time-out, 1 failed, else a status
        std::string body;
        int detail;  // -1: success
    } cases[] = {
        {"time-out", 0, "", 2},
        {"failed", 1, "", 2},
        {"other status", 500, "", 500},
        {"missing element", 200, "<results/>", 200},
        {"not XML", 200, "plain text", 1},
        {"answered", 200, MembersAnswer(1001, "1", "1", Member(501)), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh vectors for each case: comparing with a vector of one element checks the code and
        // the single run at once.
        std::vector<int> personal, members;
        const size_t before = SentCount();
        pg().AsyncGetGroupPersonalInfo(
            {Group(1001)}, [&](const CAsyncResult& r) { personal.push_back(r.GetStatusCode()); });
        pg().GetGroupMemberList(
            Group(1001), [&](const CAsyncResult& r) { members.push_back(r.GetStatusCode()); });
        AnswerAt(before, c.status, c.body);
        AnswerAt(before + 1, c.status, c.body);
        // A duplicated outcome runs nothing more.
        AnswerAt(before, c.status, c.body);
        // For the personal request, details 200 and -1 both turn into success. So an empty results
        // element gives 0 here but Code(5016, 2, 200) for the members, while a body that is not
        // XML fails both with detail 1.
        const int personalDetail = (c.detail == 200 || c.detail == -1) ? -1 : c.detail;
        EXPECT_EQ(personal,
                  std::vector<int>{personalDetail < 0 ? 0 : Code(5014, 2, personalDetail)})
            << "a 200 answer counts whether or not it has its element";
        EXPECT_EQ(members, std::vector<int>{c.detail < 0 ? 0 : Code(5016, 2, c.detail)});
    }
    // Not signed in: at once, as a send failure.
    sap().SetSignedIn(false);
    // With no user agent there is nothing to answer, so the completion must have run by the time
    // the call returns. It gets detail 2, the same as a time-out.
    sap().SetUserAgent(nullptr);
    std::vector<int> codes;
    pg().AsyncGetGroupPersonalInfo(
        {Group(1001)}, [&](const CAsyncResult& r) { codes.push_back(r.GetStatusCode()); });
    EXPECT_EQ(codes, std::vector<int>{Code(5014, 2, 2)});
}

// The own user is member 900 in both groups, so one change has to be carried into two separate
// member objects.
TEST_F(PGroupListTest, OwnUserChangesReachTheirRecordInEveryGroup) {
    SignInWithGroups({3, 3});
    for (int g : {1001, 1002}) {
        const size_t before = SentCount();
        // Opening a group sends its member list request. The answer must be in before the change,
        // because the own record does not exist in the group until then.
        pg().OpenGroup(Group(g));
        AnswerAt(before, 200, MembersAnswer(g, "1", "1", Member(900) + Member(501)));
    }
    plog_->Take();
    user_->SetNickName(L"New me");
    user_->GetPresence().SetMainPresence(400);
    // Mask 2 is sent once, after both the nickname and the presence were set, and the two are
    // checked on the records below.
    session_.GetUserManager().GetUserInfoChangedSignal()(2);
    // The records are fetched after the signal, and their handles are used to build the expected
    // event: one event that lists both members, not one event per group.
    auto a = Group(1001)->FindGroupMemberPtrByUri(L"sip:900@d.example");
    auto b = Group(1002)->FindGroupMemberPtrByUri(L"sip:900@d.example");
    EXPECT_EQ(a->m_contactNickName, L"New me");
    EXPECT_EQ(b->m_contactNickName, L"New me");
    EXPECT_TRUE(b->m_online);
    EXPECT_EQ(plog_->Take(),
              (std::vector<std::string>{"members " + std::to_string(a->m_memberHandle) + ":2 " +
                                        std::to_string(b->m_memberHandle) + ":2"}));
}

}  // namespace
}  // namespace pgroup_test
