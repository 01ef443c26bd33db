// Voice chats: the invitations sent and their answers, the permission rules
// for received invitations, ringing on the session clock up to its bound, and
// cancels matched by Call-ID and From.
#include "qzbiz/message/IvrManager.h"

#include "qzbiz/login/UserManager.h"
#include "qzbiz/message/tests/SmsTestSupport.h"

namespace message_test {
namespace {

using Lines = std::vector<std::string>;

const char kSdpHead[] = "v=0\r\no=-0 0 IN IP4 127.0.0.1:7554\r\ns=VoiceChat\r\nt=0 0\r\n";

// Records the manager's signals as text lines and reads its answers from the connection, so a test
// sees both sides: what the user is told and what the service receives.
class IvrTest : public SmsTest {
protected:
    IvrTest() {
        // Ringing depends on a timer. With the test's own adapter no real time passes, and
        // Advance() decides when a ring is due.
        ivr().SetTimerAdapter(&timers_);
        // An inviter with another carrier is refused, as NoSubscriberRefuses shows, so the
        // contacts get this one by default and the other rules can take effect.
        for (const char* sid : {"501", "502", "503", "504"}) Buddy(sid)->SetCarrier(L"CORVANE");
        slots_.emplace_back(ivr().GetIvrDialogStatusChangedSignal().connect(
            [this](const CIvrManager::DialogPtr& d) {
                events_.push_back("status " + U8(d->Contact()->GetUri()->GetRaw()) + " " +
                                  std::to_string(d->GetInviteStatus()));
            }));
        slots_.emplace_back(ivr().GetIvrReceivedInviteSignal().connect(
            [this](int id, const std::list<CIvrManager::ContactPtr>& people) {
                std::string line = "invited " + std::to_string(id);
                for (const auto& c : people) line += " " + U8(c->GetUri()->GetRaw());
                events_.push_back(line);
            }));
    }
    // This body runs before events_, slots_ and the base fixture are destroyed, so dialogs and
    // timers are cleared while the things they may still reach exist.
    ~IvrTest() override { ivr().Clear(); }
    CIvrManager& ivr() { return session_.GetIvrManager(); }
    Lines Take() { return std::exchange(events_, {}); }
    // The answers sent to the service's requests, "code reason" each.
    Lines Responses() {
        Lines out;
        for (const auto& r : connection_->responses)
            out.push_back(std::to_string(r->StatusCode()) + " " + U8(r->ReasonPhrase()));
        // Emptied on reading, as in Take(), so the next call returns just the answers sent since
        // this one.
        connection_->responses.clear();
        return out;
    }
    void Invite(const std::string& from, int callId, const std::string& others = "") {
        // The description also names the user's own address, sip:900, next to the others. The
        // "invited" events expected below leave it out, which shows that the manager removes it
        // from the people it reports.
        Serve(L"I", {{L"F", W(from)}, {L"I", std::to_wstring(callId)}},
              kSdpHead + others + "a=user:sip:900@d.example\r\nm=ivr 7554 sip " + from);
    }
    // Fills in the contact, the address and the user id of the entry, so they all agree whichever
    // one a lookup compares.
    void Block(const std::string& sid) {
        auto entry = std::make_shared<CBlockContact>();
        entry->m_contact = Buddy(sid);
        entry->m_uri = W("sip:" + sid + "@d.example");
        entry->m_userId = W(sid);
        list().AddToBlackList(entry);
    }

    Lines events_;
    std::vector<boost::signals2::scoped_connection> slots_;
};

TEST_F(IvrTest, AnInvitationNamesOnlyTheContactsInvitedAndCarriesItsCallIdTwice) {
    Block("502");
    // Four contacts go in and two invitations come out: 502 is blocked and the second 501 is a
    // duplicate. Both are also missing from the user lines of the body checked below.
    const int id = ivr().OpenIvr({Buddy("501"), Buddy("502"), Buddy("501"), Buddy("503")});
    EXPECT_EQ(id, 1);
    ASSERT_EQ(SentCount(), 2u);
    const auto& invite = Request(0);
    EXPECT_EQ(U8(invite.Method()), "I");
    EXPECT_EQ(HeaderOf(invite, L"T"), "sip:501@d.example");
    EXPECT_EQ(invite.GetHeaders(L"I").size(), 2u);
    EXPECT_EQ(U8(invite.GetHeaders(L"I")[0]->Value()), U8(invite.GetHeaders(L"I")[1]->Value()));
    EXPECT_EQ(HeaderOf(invite, L"Q"), "1 I");
    EXPECT_EQ(Body(0), std::string(kSdpHead) +
                           "a=user:sip:501@d.example\r\na=user:sip:503@d.example\r\n"
                           "m=ivr 7554 sip sip:900@d.example");
    EXPECT_EQ(HeaderOf(Request(1), L"T"), "sip:503@d.example");
    // Each person invited gets a dialog with a Call-ID of its own, although both dialogs belong to
    // chat 1. Answers and cancels can thus be told apart.
    EXPECT_NE(HeaderOf(Request(1), L"I"), HeaderOf(invite, L"I"));
    EXPECT_EQ(ivr().QueryDialogInfoList(id).size(), 2u);
    EXPECT_TRUE(Take().empty());  // status 1 from the start: no change to report

    // The provisional 180 changes no status and triggers no request. The 200 that follows is
    // acknowledged with an "A" request under the same Call-ID and moves the dialog to status 2.
    AnswerMain(0, 180);
    AnswerMain(0, 200);
    ASSERT_EQ(SentCount(), 3u);
    EXPECT_EQ(U8(Request(2).Method()), "A");
    EXPECT_EQ(HeaderOf(Request(2), L"I"), HeaderOf(invite, L"I"));
    AnswerMain(1, 486);
    EXPECT_EQ(Take(), (Lines{"status sip:501@d.example 2", "status sip:503@d.example 3"}));

    // Starting succeeds because 501 accepted. The request lists that user alone; 503, who refused,
    // is left out.
    EXPECT_TRUE(ivr().StartIvr(id));
    ASSERT_EQ(SentCount(), 4u);
    EXPECT_EQ(Events(3), "StartVoiceChat");
    const std::string body = Body(3);
    // The begin date changes from run to run, so the body is compared in two pieces: the 30
    // characters before the date's value and the user list after it.
    EXPECT_EQ(body.substr(0, 30), R"(<args><voice-chat begin-date=")");
    EXPECT_NE(body.find(R"(<users><user sid="501" /></users></voice-chat></args>)"),
              std::string::npos)
        << body;
    EXPECT_TRUE(ivr().QueryDialogInfoList(id).empty());  // forgotten
}

TEST_F(IvrTest, StartingWithNobodyAcceptedStillAsksAndClosingCancelsWhatIsOnItsWay) {
    const int id = ivr().OpenIvr({Buddy("501")});
    // The request goes out with an empty user list, yet the result is false because nobody
    // accepted. An unknown chat id also gives false but sends no request, so the next invitations
    // are requests 2 and 3.
    EXPECT_FALSE(ivr().StartIvr(id));
    EXPECT_NE(Body(1).find("<users /></voice-chat>"), std::string::npos) << Body(1);
    EXPECT_FALSE(ivr().StartIvr(99));

    const int second = ivr().OpenIvr({Buddy("502"), Buddy("503")});
    EXPECT_EQ(second, 2);
    AnswerMain(2, 200);  // 502 accepts
    Take();
    const size_t before = SentCount();
    ivr().CloseIvr(second);
    // Closing adds a single request, a cancel for 503, whose invitation is still unanswered. 502
    // has already accepted and gets none, and closing reports no status change.
    ASSERT_EQ(SentCount(), before + 1);
    EXPECT_EQ(U8(Request(before).Method()), "C");
    EXPECT_EQ(HeaderOf(Request(before), L"T"), "sip:503@d.example");
    EXPECT_TRUE(Take().empty());
    AnswerMain(0, 0);  // a late time-out of the started, forgotten chat: nothing to tell
    EXPECT_TRUE(Take().empty());
}

// A received invitation and what the inviter's permission makes of it.
struct PermissionCase {
    std::string name;
    std::string permission;  // the contact's, "" for none
    // Counts only when the contact has no value of its own: ivr=0 refuses even with a 1 here. With
    // -1 as well, nothing is set anywhere and the invitation is refused.
    int global;              // the user's own IVR permission
    // 2 gets the buddy rules; the other values used in the table, 0 and 3, get the stricter ones.
    int contactType;
    bool corvane;
    Lines responses;  // right away
    int status;       // 0: not kept
    bool rings;
};

class IvrPermissionTest : public IvrTest, public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(IvrPermissionTest, RefusesAcceptsOrRings) {
    const PermissionCase& c = GetParam();
    auto inviter = Buddy("501");
    inviter->SetContactPermission(W(c.permission));
    inviter->SetContactType(c.contactType);
    inviter->SetCarrier(c.corvane ? L"CORVANE" : L"OTHER");
    session_.GetUserManager().GetGlobalPermission().SetIvrPermission(c.global);
    // The blanks before the address and the tab after it must be stripped, since the event
    // expected below contains the bare address.
    Invite("sip:501@d.example", 41, "a=user:  sip:502@d.example\t\r\n");
    EXPECT_EQ(Responses(), c.responses);
    auto dialog = ivr().QueryDialogInfo(41);
    // A refused invitation leaves no trace on this side: no dialog is kept and no signal tells the
    // user about it.
    if (c.status == 0) {
        EXPECT_FALSE(dialog);
        EXPECT_TRUE(Take().empty());
        return;
    }
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->GetInviteStatus(), c.status);
    EXPECT_FALSE(dialog->GetIsInvited());
    EXPECT_EQ(ivr().QueryOwnerConversation(dialog), 1);
    EXPECT_EQ(Take(), (Lines{"invited 1 sip:501@d.example sip:502@d.example"}));
    // One second past the interval brings exactly one ring for a waiting dialog. An accepted one
    // was already answered with 200 and stays quiet.
    Advance(CIvrManager::kRingSeconds + 1);
    EXPECT_EQ(Responses(), c.rings ? Lines{"180 Ringing"} : Lines{});
}

// Permission 1 accepts, 0 refuses and 4 rings. The others depend on the contact type: 2 accepts a
// buddy and rings for others, 3 accepts a buddy and refuses others, 5 rings for a buddy and
// refuses others.
INSTANTIATE_TEST_SUITE_P(
    Rules, IvrPermissionTest,
    ::testing::Values(
        PermissionCase{"BuddyTwoAccepts", "ivr=2", 0, 2, true, {"200 OK"}, 2, false},
        PermissionCase{"OneAccepts", "ivr=1", 0, 3, true, {"200 OK"}, 2, false},
        PermissionCase{"BuddyThreeAccepts", "ivr=3", 0, 2, true, {"200 OK"}, 2, false},
        PermissionCase{"OtherTwoRings", "ivr=2", 0, 3, true, {}, 1, true},
        PermissionCase{"FourRings", "ivr=4", 0, 2, true, {}, 1, true},
        PermissionCase{"BuddyFiveRings", "ivr=5", 0, 2, true, {}, 1, true},
        PermissionCase{"OtherThreeRefuses", "ivr=3", 1, 3, true, {"504 Server Time-out"}, 0, false},
        PermissionCase{"OtherFiveRefuses", "ivr=5", 1, 0, true, {"504 Server Time-out"}, 0, false},
        PermissionCase{"ZeroRefuses", "ivr=0", 1, 2, true, {"504 Server Time-out"}, 0, false},
        PermissionCase{"UnsetTakesTheUsers", "", 1, 3, true, {"200 OK"}, 2, false},
        PermissionCase{
            "UnsetEverywhereRefuses", "", -1, 2, true, {"504 Server Time-out"}, 0, false},
        PermissionCase{
            "NoSubscriberRefuses", "ivr=1", 1, 2, false, {"504 Server Time-out"}, 0, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(IvrTest, ABlacklistedInviterIsRefusedAndAnInviteWithoutFromIsIgnored) {
    // This permission alone would accept the invitation, so the 504 shows that the blacklist is
    // checked with priority over it.
    Buddy("503")->SetContactPermission(L"ivr=1");
    Block("503");
    Invite("sip:503@d.example", 5);
    EXPECT_EQ(Responses(), (Lines{"504 Server Time-out"}));
    // Without an F header there is no inviter to judge, and the request gets no answer at all, not
    // even a refusal.
    Serve(L"I", {{L"I", L"6"}}, std::string(kSdpHead) + "m=ivr 7554 sip x");
    EXPECT_TRUE(Responses().empty());
    EXPECT_TRUE(Take().empty());
}

TEST_F(IvrTest, AWaitingInvitationRingsEveryTenSecondsUpToItsBoundThenEnds) {
    Buddy("501")->SetContactPermission(L"ivr=4");
    Invite("sip:501@d.example", 9);
    Take();
    Advance(CIvrManager::kRingSeconds);  // not yet: due after more than ten seconds
    EXPECT_TRUE(Responses().empty());
    Lines rings;
    // Each step of kRingSeconds + 1 gives one ring. After kMaxRings of them the next step sends
    // 480 instead, sets status 3 and drops the dialog, so an unanswered invitation cannot ring for
    // ever.
    for (int i = 0; i < CIvrManager::kMaxRings; ++i) {
        Advance(CIvrManager::kRingSeconds + 1);
        for (auto& r : Responses()) rings.push_back(r);
    }
    EXPECT_EQ(rings, Lines(CIvrManager::kMaxRings, "180 Ringing"));
    Advance(CIvrManager::kRingSeconds + 1);
    EXPECT_EQ(Responses(), (Lines{"480 Temporarily Unavailable"}));
    EXPECT_EQ(Take(), (Lines{"status sip:501@d.example 3"}));
    EXPECT_FALSE(ivr().QueryDialogInfo(9));
    Advance(CIvrManager::kRingSeconds + 1);
    EXPECT_TRUE(Responses().empty());
    EXPECT_EQ(timers_.GetTimerCount(), 0u);  // nothing left to ring: the timer is gone
}

TEST_F(IvrTest, AcceptingAnswersTheInviterAndACancelMustMatchCallIdAndFrom) {
    Buddy("501")->SetContactPermission(L"ivr=4");
    Buddy("502")->SetContactPermission(L"ivr=4");
    Invite("sip:501@d.example", 21);
    Invite("sip:502@d.example", 22);
    Take();
    // The argument is the chat id from the "invited" event, not the Call-ID 21. Once accepted, the
    // dialog can no longer be found by its Call-ID.
    ivr().AcceptInvite(1);
    EXPECT_EQ(Responses(), (Lines{"200 OK"}));
    EXPECT_FALSE(ivr().QueryDialogInfo(21));

    // Holding the pointer lets the test read the status after each cancel. The three that follow
    // have a wrong sender, an unknown Call-ID and no sender, and none of them may change it.
    auto waiting = ivr().QueryDialogInfo(22);
    ASSERT_TRUE(waiting);
    Serve(L"C", {{L"F", L"sip:503@d.example"}, {L"I", L"22"}});  // someone else's call id 22
    Serve(L"C", {{L"F", L"sip:502@d.example"}, {L"I", L"23"}});  // no such invitation
    Serve(L"C", {{L"I", L"22"}});
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(waiting->GetInviteStatus(), IVR_INVITE_PENDING);
    Serve(L"C", {{L"F", L"sip:502@d.example"}, {L"I", L"22"}});
    EXPECT_EQ(Take(), (Lines{"status sip:502@d.example 3"}));
    EXPECT_FALSE(ivr().QueryDialogInfo(22));

    // Turning down a received invitation answers 504.
    Invite("sip:502@d.example", 24);
    // On a received invitation SendCancel gives the inviter a final answer, unlike closing one's
    // own chat, which sends a "C" request.
    ivr().SendCancel(ivr().QueryDialogInfo(24));
    EXPECT_EQ(Responses(), (Lines{"504 Server Time-out"}));
}

TEST(IvrDescription, ReadsTheAddressesOfItsUserLines) {
    struct Case {
        std::wstring sdp;
        std::vector<std::wstring> uris;
    };
    // An address is what stands between "a=user:" and the line end, without surrounding blanks; an
    // empty one is skipped. The scan goes on after that line end, so a second "a=user:" on the
    // same line is taken as the address itself.
    const Case cases[] = {
        {L"s=VoiceChat\r\na=user:sip:1@d\r\na=user: \tsip:2@d \r\nm=ivr", {L"sip:1@d", L"sip:2@d"}},
        {L"a=user:sip:1@d\r\na=user:sip:2@d", {L"sip:1@d"}},  // no line end: the scan ends
        {L"a=user:\r\na=user:sip:3@d\r\n", {L"sip:3@d"}},
        {L"a=user:a=user:\r\n", {L"a=user:"}},
        {L"", {}},
        {L"a=user", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(CIvrManager::GetUrisBySDP(c.sdp), c.uris) << U8(c.sdp);
}

}  // namespace
}  // namespace message_test
