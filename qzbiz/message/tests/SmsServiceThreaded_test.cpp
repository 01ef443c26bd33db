// Two real client sessions, Alice and Bob of the loopback service's sample
// accounts, signed in through the whole sign-in flow, against the service's
// SMS side: SMS counted against Alice's quota, direct SMS behind the ability
// query, scheduled SMS paged, a notice and an SMS from a number reaching Bob,
// and voice-chat invitations between the two.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qzbiz/core/BizTimerAdapter.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/HistoryManager.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/login/tests/AliceAndBob.h"
#include "qzbiz/login/tests/LoginTestSupport.h"
#include "qzbiz/message/DirectSmsManager.h"
#include "qzbiz/message/IvrManager.h"
#include "qzbiz/message/SmsManager.h"
#include "qzbiz/message/SystemMessageManager.h"
#include "qzbiz/message/tests/ConversationTestSupport.h"
#include "qzsys/HttpRequest.h"
#include "testing/service/LoginService.h"

namespace {

using namespace qzbiz;
using login_test::convert_utf8_to_wcs;
using login_test::convert_wcs_to_utf8;
using Lines = std::vector<std::string>;

using login_test::kAliceSid;
using login_test::kBobSid;
using login_test::kDomain;

// Drives two complete client sessions against the loopback service and checks each SMS or
// voice-chat path from both ends. A test acts through one client's managers, then pumps with
// RunUntil until the callback or signal it waits for has landed. What happened is read from three
// places: lines recorded by Client, the state text that Command returns from the service, and rows
// of the client's history file. Recorded lines pile up until they are taken or cleared, so a test
// empties them before it waits for the next event. Rows shuts the client's history manager, so it
// comes last for that client.
std::wstring Sip(const std::string& sid) {
    return convert_utf8_to_wcs("sip:" + sid + "@" + kDomain);
}

// One signed-in user with recorders attached. The slots capture this and write into ivr, so a
// Client must stay at one address while they are connected.
struct Client : login_test::ServiceSession {
    Client(int agentId, const std::string& sid, const std::string& password,
           login_test::TestClock& clock)
        : ServiceSession(agentId, sid, password, clock) {
        // Built here because the log attaches to the conversation manager of the session, which
        // exists only after the base constructor has run.
        log = std::make_unique<message_test::CConversationLog>(session.GetConversationManager());
        slots.emplace_back(session.GetIvrManager().GetIvrDialogStatusChangedSignal().connect(
            [this](const CIvrManager::DialogPtr& d) {
                ivr.push_back("status " + std::to_string(d->GetInviteStatus()));
            }));
        slots.emplace_back(session.GetIvrManager().GetIvrReceivedInviteSignal().connect(
            [this](int id, const std::list<CIvrManager::ContactPtr>& people) {
                ivr.push_back("invited " + std::to_string(id) + " " +
                              std::to_string(people.size()));
            }));
    }
    ~Client() {
        // The connections go before the lines they write to, and the log goes before the base
        // class's session, whose conversation manager it was given.
        slots.clear();
        log.reset();
    }
    CContactCollection& List() { return *session.GetContactManager().GetContactList(); }
    std::string UserId() {
        return convert_wcs_to_utf8(session.GetUserManager().GetCurrentUser()->GetId());
    }

    std::unique_ptr<message_test::CConversationLog> log;
    Lines ivr;
    std::vector<boost::signals2::scoped_connection> slots;
};

class SmsServiceThreaded : public login_test::AliceAndBobTest<Client> {
protected:
    // Closes the history manager first, so that the separate sqlite3 process reads a file the
    // session has let go of. The user id is fetched before that because it names the folder. A
    // failing query only marks the test as failed; whatever was printed is still returned, with
    // the error text in the failure message.
    std::string Rows(Client& client, const std::string& select) {
        const std::string id = client.UserId();
        client.session.GetHistoryManager().UnInitialize();
        auto r = qzsys_test::run({"sqlite3", "-batch", dir_.file(id + "/_History.dat"), select});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out;
    }
    std::string Command(const std::string& line) { return service_.Command(line); }

    // Sends one SMS and waits for its outcome: "ok", the status, " r" and the reason.
    std::string SendSms(const std::wstring& uri, const std::wstring& text) {
        std::string outcome;
        // A return of 0 means only that the request was taken on. Even the SMS over the limit
        // gives 0 here, and its refusal arrives through the callback.
        EXPECT_EQ(alice_->session.GetSmsManager().AsyncSendSms(
                      uri, text, false,
                      [&](const CAsyncSmsResult& r) {
                          // A zero reason adds nothing, so a refusal by the service reads
                          // "32052403", while status 1 with reason 1 reads "1 r1".
                          outcome = r.IsOK() ? "ok" : std::to_string(r.GetStatusCode());
                          if (r.GetErrorReason())
                              outcome += " r" + std::to_string(r.GetErrorReason());
                      }),
                  0);
        EXPECT_TRUE(RunUntil([&] { return !outcome.empty(); }));
        return outcome;
    }
};

TEST_F(SmsServiceThreaded, SmsCountAgainstTheQuotaAndOnlyAcceptedOnesAreFiled) {
    ASSERT_TRUE(alice_ && bob_);
    ASSERT_NE(Command("sms_limit " + kAliceSid + " 3 10").find("true"), std::string::npos);
    // Queues one answer for each of the next two sends, in order. The code a caller sees ends in
    // the service's answer: 403 gives 32052403 and 488 gives 32052488.
    ASSERT_NE(Command("sms_answer " + kAliceSid + " 403 488").find("true"), std::string::npos);
    EXPECT_EQ(SendSms(Sip(kBobSid), L"refused"), "32052403");
    EXPECT_EQ(SendSms(Sip(kBobSid), L"refused too"), "32052488");
    // Throws away whatever the refused sends logged, so that the later check covers only the sends
    // from here on.
    alice_->log->Take();
    // Twice the same text in one second: both are kept.
    EXPECT_EQ(SendSms(Sip(kBobSid), L"same"), "ok");
    EXPECT_EQ(SendSms(Sip(kBobSid), L"same"), "ok");
    EXPECT_EQ(SendSms(Sip(kBobSid), L"third"), "ok");
    // The limit is 3 and three sends were accepted, so this one fails. The two refused sends used
    // up nothing, or "third" would already have failed.
    EXPECT_EQ(SendSms(Sip(kBobSid), L"over the limit"), "1 r1");
    const auto bob = alice_->List().FindContactByUri(Sip(kBobSid));
    ASSERT_TRUE(bob);
    const std::string h = std::to_string(bob->GetHandle());
    // Three lines for four sends: the one over the limit leaves no trace in the conversation.
    EXPECT_EQ(alice_->log->Take(),
              (Lines{"sms " + h + " 1 1", "sms " + h + " 2 2", "sms " + h + " 3 3"}));
    // Sorting by Body puts both "same" rows before "third". The two equal rows print the same
    // text, so their order between themselves does not matter.
    EXPECT_EQ(Rows(*alice_,
                   "select Body || ' ' || MessageType || ' ' || Peer from SmsMessage "
                   "order by Body"),
              "same 4 " + convert_wcs_to_utf8(bob->GetId()) + "\nsame 4 " +
                  convert_wcs_to_utf8(bob->GetId()) + "\nthird 4 " +
                  convert_wcs_to_utf8(bob->GetId()) + "\n");
}

TEST_F(SmsServiceThreaded, DirectSmsWaitForTheAbilityAndGoInOrder) {
    ASSERT_TRUE(alice_ && bob_);
    auto& dsms = alice_->session.GetDirectSmsManger();
    Lines outcomes;
    auto into = [&](const std::string& name) {
        // The name is copied because the parameter is gone once into returns, while outcomes lives
        // as long as the test and is taken by reference.
        return [&outcomes, name](unsigned status, unsigned reason) {
            outcomes.push_back(name + " " + std::to_string(status) + " " + std::to_string(reason));
        };
    };
    dsms.AsyncSendDirectSms(L"13900000001", L"one", false, into("a"));
    // Two numbers in one call share one callback, so the test waits for two outcomes although
    // three rows reach the history.
    dsms.AsyncSendDirectSms(std::vector<std::wstring>{L"13900000002", L"13900000003"}, L"two",
                            false, into("b"));
    EXPECT_TRUE(RunUntil([&] { return outcomes.size() == 2; }));
    EXPECT_EQ(outcomes, (Lines{"a 0 0", "b 0 0"}));
    const std::string state = Command("sms " + kAliceSid);
    const size_t ability = state.find("\"kind\": \"ability\"");
    const size_t first = state.find("\"kind\": \"direct\"");
    EXPECT_NE(ability, std::string::npos) << state;
    // Compares where the first entry of each kind stands in the service's state text: the ability
    // query has to come before the first direct SMS.
    EXPECT_LT(ability, first) << state;
    EXPECT_EQ(Rows(*alice_, "select Peer || ' ' || Body from SmsMessage order by Peer"),
              "13900000001 one\n13900000002 two\n13900000003 two\n");
}

TEST_F(SmsServiceThreaded, ScheduledSmsAreCreatedAndReadBackAcrossPages) {
    ASSERT_TRUE(alice_ && bob_);
    auto& sms = alice_->session.GetSmsManager();
    // With pages of 2, the three SMS created below need two pages, so the reading has to go on
    // after the first one.
    Command("schedule_page " + kAliceSid + " 2");
    Lines outcomes;
    auto into = [&](const CAsyncSmsResult& r) {
        outcomes.push_back(r.IsOK() ? "ok" : std::to_string(r.GetStatusCode()));
    };
    qzsys::_QzDateTime when;
    when.year = 2030;
    when.month = 6;
    when.day_of_month = 1;
    when.hour = 9;
    for (int i = 0; i < 3; ++i) {
        // Only the minute differs, giving 9:00, 9:01 and 9:02, which lets the check below tell the
        // entries apart.
        when.minute = i;
        sms.AsyncSetScheduleSms(when, {Sip(kBobSid)}, L"later " + std::to_wstring(i), 0, false,
                                into);
    }
    EXPECT_TRUE(RunUntil([&] { return outcomes.size() == 3; }));
    sms.AsyncGetScheduleSms(into);
    // The outcome count goes from 3 to 4: one callback for the whole reading, however many pages
    // it took.
    EXPECT_TRUE(RunUntil([&] { return outcomes.size() == 4; }));
    EXPECT_EQ(outcomes, (Lines{"ok", "ok", "ok", "ok"}));
    // Has to stop the test on failure, since rbegin of an empty map must not be dereferenced. The
    // highest key is expected to hold the SMS created last.
    ASSERT_EQ(sms.GetScheduleSmsMap().size(), 3u);
    const auto& last = sms.GetScheduleSmsMap().rbegin()->second;
    EXPECT_EQ(convert_wcs_to_utf8(last.m_text), "later 2");
    EXPECT_EQ(last.m_sendTime.hour, 9);
    EXPECT_EQ(last.m_sendTime.minute, 2);
    EXPECT_EQ(last.m_receivers, (std::vector<std::wstring>{Sip(kBobSid)}));
}

TEST_F(SmsServiceThreaded, ANoticeAndAnSmsFromANumberReachBob) {
    ASSERT_TRUE(alice_ && bob_);
    Lines notices;
    auto slot = bob_->session.GetSystemMessageManager().GetReceiveSystemMessageSignal().connect(
        [&](const CSystemMessageManager::SystemMessagePtr& m) {
            notices.push_back(convert_wcs_to_utf8(m->GetId() + L" " + m->GetContent()));
        });
    Command("send " + kBobSid +
            R"( M system-message <n><msg id="SystemMessage:0000000000001" show-once="1">)"
            R"(<content>welcome</content></msg></n>)");
    Lines direct;
    auto directSlot = bob_->session.GetConversationManager().m_directSmsReceived.connect(
        [&](const CConversationManager::ImMessagePtr& m, const std::wstring& number) {
            direct.push_back(convert_wcs_to_utf8(number + L" " + m->m_body));
        });
    // The first word after the account is the sender's number and the rest of the line is the
    // text, spaces included.
    Command("direct_sms " + kBobSid + " 13900000007 from a phone");
    // The two pushes may arrive in either order, so the wait ends only when both recorders hold
    // something.
    EXPECT_TRUE(RunUntil([&] { return !notices.empty() && !direct.empty(); }));
    EXPECT_EQ(notices, (Lines{"SystemMessage:0000000000001 welcome"}));
    EXPECT_EQ(direct, (Lines{"13900000007 from a phone"}));
    const std::string rows =
        Rows(*bob_, "select Peer || ' ' || MessageType || ' ' || Body from SmsMessage");
    EXPECT_EQ(rows, "13900000007 16777216 from a phone\n");
}

TEST_F(SmsServiceThreaded, VoiceChatInvitationsRingAreCancelledAndAccepted) {
    ASSERT_TRUE(alice_ && bob_);
    // Bob's view of Alice: a subscriber of the operator who may call him.
    auto aliceAtBob = bob_->List().FindContactByUri(Sip(kAliceSid));
    auto bobAtAlice = alice_->List().FindContactByUri(Sip(kBobSid));
    ASSERT_TRUE(aliceAtBob && bobAtAlice);
    aliceAtBob->SetCarrier(L"CORVANE");
    aliceAtBob->SetContactPermission(L"ivr=4");  // Bob decides himself: it rings
    auto& ivr = alice_->session.GetIvrManager();
    // The returned id is kept for CloseIvr. Bob's line "invited 1 1" reads as invitation 1 with
    // one person in it.
    const int first = ivr.OpenIvr({bobAtAlice});
    EXPECT_TRUE(RunUntil([&] { return !bob_->ivr.empty(); }));
    EXPECT_EQ(bob_->ivr, (Lines{"invited 1 1"}));
    bob_->ivr.clear();
    const std::string state = Command("sms " + kAliceSid);
    EXPECT_NE(state.find("\"users\": [\"" + convert_wcs_to_utf8(Sip(kBobSid)) + "\"]"),
              std::string::npos)
        << state;
    // Moves the test clock one second past the ring time. The clock alone triggers nothing, so
    // Bob's timers are run by hand before the service is asked for the 180.
    clock_.Advance(std::chrono::seconds(CIvrManager::kRingSeconds + 1));
    bob_->session.GetTimerAdapter().ProcessTimerMessage();
    EXPECT_TRUE(RunUntil(
        [&] { return Command("sms " + kBobSid).find("\"status\": 180") != std::string::npos; }));
    ivr.CloseIvr(first);  // Alice withdraws: Bob's waiting invitation ends
    EXPECT_TRUE(RunUntil([&] { return !bob_->ivr.empty(); }));
    EXPECT_EQ(bob_->ivr, (Lines{"status 3"}));
    bob_->ivr.clear();

    aliceAtBob->SetContactPermission(L"ivr=2");  // a buddy with 2: accepted at once
    ivr.OpenIvr({bobAtAlice});
    EXPECT_TRUE(RunUntil([&] { return !alice_->ivr.empty(); }));
    // Alice's lines are not cleared in this test, so this exact match also shows that the
    // withdrawn first chat gave her no status line.
    EXPECT_EQ(alice_->ivr, (Lines{"status 2"}));
    EXPECT_EQ(bob_->ivr, (Lines{"invited 2 1"}));
    // The second invitation has id 2, as Bob's line shows. Chat 1 was closed above and plays no
    // part here.
    EXPECT_TRUE(ivr.StartIvr(2));
    EXPECT_TRUE(RunUntil([&] {
        return Command("sms " + kAliceSid).find("\"kind\": \"start\"") != std::string::npos;
    }));
}

}  // namespace
