// Two real client sessions, Alice and Bob (buddies of each other in the
// loopback service's sample accounts), each signed in through the whole
// sign-in flow (navigation, single sign-in, both registrations), then talking
// through the service: the dialog starts the way the conversation manager
// chooses, the service routes the messages between the two accounts, and each
// side's history file is read back with the sqlite3 command. Messages from a
// stranger and from a blacklisted contact are injected with the service's
// control commands and checked on the receiving client only: they reach the
// user, unless the sender is blocked.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/core/BizTimerAdapter.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/HistoryManager.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/login/tests/AliceAndBob.h"
#include "qzbiz/login/tests/LoginTestSupport.h"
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

std::string Sip(const std::string& sid) { return "sip:" + sid + "@" + kDomain; }

// One signed-in client: its own session on the shared test clock, and the log
// of what its conversation manager raised.
struct Client : login_test::ServiceSession {
    Client(int agentId, const std::string& sid, const std::string& password,
           login_test::TestClock& clock)
        : ServiceSession(agentId, sid, password, clock) {
        log = std::make_unique<message_test::CConversationLog>(Conversations());
    }
    ~Client() { log.reset(); }
    CConversationManager& Conversations() { return session.GetConversationManager(); }
    CContactCollection& List() { return *session.GetContactManager().GetContactList(); }
    std::wstring UserId() { return session.GetUserManager().GetCurrentUser()->GetId(); }

    std::unique_ptr<message_test::CConversationLog> log;
};

class ConversationServiceThreaded : public login_test::AliceAndBobTest<Client> {
protected:
    void SetUp() override {
        AliceAndBobTest::SetUp();
        EXPECT_TRUE(AliceHearsBobOnline());
    }
    static bool Has(const Lines& lines, const std::string& prefix) {
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
    static Lines Only(const Lines& lines, const std::string& prefix) {
        Lines out;
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }

    // History rows "sender>receivers type body" of a client, ordered by body;
    // closes the client's history first, so every queued save is written.
    std::string HistoryRows(Client& client) {
        const std::string id = convert_wcs_to_utf8(client.UserId());
        client.session.GetHistoryManager().UnInitialize();
        auto r = qzsys_test::run(
            {"sqlite3", "-batch", dir_.file(id + "/_History.dat"),
             "select SenderID || '>' || ReceiverIDS || ' ' || MessageType || ' ' || Body "
             "from Message order by Body"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out;
    }

    // Alice's conversation with Bob, established; the message sent in it answered.
    CConversationManager::DialogPtr OpenToBob() {
        auto bob = alice_->List().FindContactByUri(convert_utf8_to_wcs(Sip(kBobSid)));
        EXPECT_TRUE(bob);
        if (!bob) return nullptr;
        auto conversation = alice_->Conversations().OpenConversation(bob->GetHandle());
        EXPECT_TRUE(conversation);
        return conversation ? conversation->GetCurrentDialog() : nullptr;
    }

    // Sends and waits for the outcome: the service's status relayed, or the failure.
    int Send(Client& from, const CConversationManager::DialogPtr& dialog, const std::wstring& text,
             CConversationManager::ImMessagePtr* sent = nullptr) {
        auto message = from.Conversations().AsyncSendImMessage(dialog, text, 0, false);
        EXPECT_TRUE(message);
        if (sent) *sent = message;
        int outcome = 0;
        EXPECT_TRUE(RunUntil([&] {
            for (auto& l : from.log->Take())
                if (l.rfind("failed ", 0) == 0) outcome = -1;
            if (outcome == 0 && !message->GetId().empty()) outcome = 200;
            return outcome != 0;
        }));
        return outcome;
    }
};

TEST_F(ConversationServiceThreaded, AliceWritesBobAndBobAnswersBothHistoriesHoldBoth) {
    ASSERT_TRUE(alice_ && bob_);
    auto dialog = OpenToBob();
    ASSERT_TRUE(dialog);
    CConversationManager::ImMessagePtr sent;
    ASSERT_EQ(Send(*alice_, dialog, L"hello Bob", &sent), 200);
    EXPECT_FALSE(sent->GetId().empty()) << "the service's message id";
    // On the signed-in TCP connection the dialog starts on a conversation
    // server: StartChat, its own registration there, and Bob invited into it.
    EXPECT_EQ(dialog->GetDialogStatus(), DIALOG_STATUS_ESTABLISHED);
    EXPECT_TRUE(dialog->UseCSServer());
    EXPECT_EQ(service_.Records("StartChat").size(), 1u);
    ASSERT_TRUE(RunUntil([&] {
        const std::string c = service_.Command("conversations");
        return c.find(Sip(kAliceSid)) != std::string::npos &&
               c.find(Sip(kBobSid)) != std::string::npos;
    })) << service_.Command("conversations");

    // Bob's manager raises the message once, with the sender the service named.
    Lines atBob;
    ASSERT_TRUE(RunUntil([&] {
        for (auto& l : bob_->log->Take()) atBob.push_back(l);
        return Has(atBob, "received ");
    })) << ::testing::PrintToString(atBob);
    Lines received = Only(atBob, "received ");
    ASSERT_EQ(received.size(), 1u) << ::testing::PrintToString(atBob);
    EXPECT_NE(received[0].find(" " + Sip(kAliceSid) + " hello Bob"), std::string::npos)
        << received[0];

    // Bob answers in the conversation the invitation opened.
    auto atBobConversation =
        bob_->Conversations().FindConversationByUri(convert_utf8_to_wcs(Sip(kAliceSid)));
    ASSERT_TRUE(atBobConversation);
    ASSERT_EQ(Send(*bob_, atBobConversation->GetCurrentDialog(), L"hi Alice"), 200);
    Lines atAlice;
    ASSERT_TRUE(RunUntil([&] {
        for (auto& l : alice_->log->Take()) atAlice.push_back(l);
        return Has(atAlice, "received ");
    })) << ::testing::PrintToString(atAlice);
    received = Only(atAlice, "received ");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_NE(received[0].find(" " + Sip(kBobSid) + " hi Alice"), std::string::npos) << received[0];

    // Nothing more arrives on either side (no second delivery of either message).
    RunUntil([&] { return !service_.Records("\"delivered\"").empty(); });
    EXPECT_TRUE(Only(bob_->log->Take(), "received ").empty());
    EXPECT_TRUE(Only(alice_->log->Take(), "received ").empty());

    const std::string aliceRows = HistoryRows(*alice_);
    const std::string bobRows = HistoryRows(*bob_);
    for (const std::string& rows : {aliceRows, bobRows}) {
        EXPECT_NE(rows.find(" 1 hello Bob\n"), std::string::npos) << rows;
        EXPECT_NE(rows.find(" 1 hi Alice\n"), std::string::npos) << rows;
    }
    // Each row names its own sender: Alice's message as sent by 100001 on both sides.
    EXPECT_NE(aliceRows.find("<100001>>"), std::string::npos) << aliceRows;
    EXPECT_NE(bobRows.find("<100001>>"), std::string::npos) << bobRows;
    EXPECT_NE(bobRows.find("<100002>>"), std::string::npos) << bobRows;
}

// Someone outside the list is still someone writing to the user: Cleo, an
// account neither holds, reaches Alice with a plain message and Bob through a
// stranger conversation (the stranger event); both see it, both keep it, and
// once Bob has blocked her, her next message is answered and dropped.
TEST_F(ConversationServiceThreaded, MessagesFromOutsideTheListReachTheUserABlockedOneDoesNot) {
    ASSERT_TRUE(alice_ && bob_);
    const std::string cleo = Sip("916000003");
    auto answered = [&](const std::string& sid, int count) {
        return RunUntil([&] {
            const std::string r = service_.Command("received " + sid);
            size_t n = 0;
            for (auto at = r.find("\"answer\": 200"); at != std::string::npos;
                 at = r.find("\"answer\": 200", at + 1))
                ++n;
            return n >= static_cast<size_t>(count);
        });
    };
    auto receivedFromCleo = [&](Client& client, const std::string& text) {
        Lines seen;
        EXPECT_TRUE(RunUntil([&] {
            for (auto& l : client.log->Take()) seen.push_back(l);
            return Has(seen, "received ");
        })) << ::testing::PrintToString(seen);
        Lines got = Only(seen, "received ");
        EXPECT_EQ(got.size(), 1u) << ::testing::PrintToString(seen);
        if (!got.empty())
            EXPECT_NE(got[0].find(" " + cleo + " " + text), std::string::npos) << got[0];
    };

    // A plain message, without the stranger event.
    ASSERT_TRUE(service_.Ok("message 916000003 " + kAliceSid + " who am I"));
    ASSERT_TRUE(answered(kAliceSid, 1)) << service_.Command("received " + kAliceSid);
    EXPECT_NE(service_.Command("received " + kAliceSid).find("\"relation\": \"stranger\""),
              std::string::npos);
    receivedFromCleo(*alice_, "who am I");
    EXPECT_TRUE(alice_->Conversations().FindConversationByUri(convert_utf8_to_wcs(cleo)));

    // Through a stranger conversation: the ability query goes to the service,
    // Cleo becomes Bob's chat friend, and only then is the message answered.
    ASSERT_TRUE(service_.Ok("xeno_message 916000003 " + kBobSid + " hello stranger"));
    ASSERT_TRUE(answered(kBobSid, 1)) << service_.Command("received " + kBobSid);
    receivedFromCleo(*bob_, "hello stranger");
    EXPECT_FALSE(service_.Records("\"step\": \"ability\"").empty());
    auto atBob = bob_->Conversations().FindConversationByUri(convert_utf8_to_wcs(cleo));
    ASSERT_TRUE(atBob);
    EXPECT_TRUE(atBob->GetCurrentDialog()->IsXenoConversation());
    EXPECT_EQ(atBob->GetCurrentDialog()->GetDialogStatus(), DIALOG_STATUS_ESTABLISHED);

    // Bob blocks Cleo through his own client; her message is answered, then dropped.
    int blocked = -1;
    bob_->session.GetContactManager().AsyncAddToBlackList(
        convert_utf8_to_wcs(cleo), L"Cleo",
        [&](const CAsyncResult& r) { blocked = r.GetStatusCode(); });
    ASSERT_TRUE(RunUntil([&] { return blocked != -1; }));
    ASSERT_EQ(blocked, 0);
    ASSERT_TRUE(bob_->List().IsInBlackList(convert_utf8_to_wcs(cleo)));
    ASSERT_TRUE(service_.Ok("message 916000003 " + kBobSid + " spam spam"));
    ASSERT_TRUE(answered(kBobSid, 2)) << service_.Command("received " + kBobSid);
    EXPECT_NE(service_.Command("received " + kBobSid).find("\"relation\": \"blacklisted\""),
              std::string::npos)
        << service_.Command("received " + kBobSid);
    main_.Drain();
    EXPECT_TRUE(Only(bob_->log->Take(), "received ").empty());

    const std::string aliceRows = HistoryRows(*alice_);
    const std::string bobRows = HistoryRows(*bob_);
    EXPECT_NE(aliceRows.find(" 1 who am I\n"), std::string::npos) << aliceRows;
    EXPECT_NE(bobRows.find(" 1 hello stranger\n"), std::string::npos) << bobRows;
    EXPECT_EQ(bobRows.find("spam"), std::string::npos) << bobRows;
}

// A stranger writes in a stranger conversation (the "XenoIM" event): shown while the user
// lets strangers write; once the user's own privacy record forbids it, the next message is
// answered with the stranger event and dropped, neither shown nor kept.
TEST_F(ConversationServiceThreaded, AUserWhoForbidsStrangersReceivesNoStrangersMessage) {
    ASSERT_TRUE(alice_ && bob_);
    ASSERT_TRUE(service_.Ok("xeno_message 916000003 " + kAliceSid + " hello from a stranger"));
    Lines atAlice;
    ASSERT_TRUE(RunUntil([&] {
        for (auto& l : alice_->log->Take()) atAlice.push_back(l);
        return Has(atAlice, "received ");
    })) << ::testing::PrintToString(atAlice)
        << service_.Command("received " + kAliceSid);
    EXPECT_NE(Only(atAlice, "received ")[0].find("hello from a stranger"), std::string::npos);

    CUserManager& users = alice_->session.GetUserManager();
    CGlobalPermission forbid = users.GetGlobalPermission();
    ASSERT_NE(forbid.GetContactPermission(), 0) << "the service's default lets strangers write";
    forbid.SetContactPermission(0);
    int updated = -1;
    users.AsyncUpdateGlobalPermission(forbid,
                                      [&](const CAsyncResult& r) { updated = r.GetStatusCode(); });
    ASSERT_TRUE(RunUntil([&] { return updated != -1; }));
    ASSERT_EQ(updated, 0);
    ASSERT_EQ(users.GetGlobalPermission().GetContactPermission(), 0);

    ASSERT_TRUE(service_.Ok("received " + kAliceSid + " clear"));
    ASSERT_TRUE(service_.Ok("xeno_message 916000003 " + kAliceSid + " still a stranger"));
    std::string seen;
    ASSERT_TRUE(RunUntil([&] {
        seen = service_.Command("received " + kAliceSid);
        return seen.find("\"answer_events\"") != std::string::npos;
    })) << seen;
    // The refusal the service sees: 200 with the stranger event.
    EXPECT_NE(seen.find("\"answer\": 200"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\"answer_events\": [\"XenoIM\"]"), std::string::npos) << seen;
    main_.Drain();
    EXPECT_TRUE(Only(alice_->log->Take(), "received ").empty());
    const std::string rows = HistoryRows(*alice_);
    EXPECT_NE(rows.find("hello from a stranger"), std::string::npos) << rows;
    EXPECT_EQ(rows.find("still a stranger"), std::string::npos) << rows;
}

// A stranger's buddy application, accepted: the answer is kept in the accepting user's
// history as an add-buddy record, read back from the file itself.
TEST_F(ConversationServiceThreaded, AcceptingAStrangersApplicationLeavesItsRecordInTheHistory) {
    ASSERT_TRUE(alice_ && bob_);
    auto cleo = SignIn(19, "916000003", "cleo-pass3");
    ASSERT_TRUE(cleo);
    std::vector<std::wstring> applicants;
    boost::signals2::scoped_connection applied =
        alice_->session.GetContactManager().m_addBuddyApplicationSignal.connect(
            [&](TAddBuddyApplicationEventArgs& a) { applicants.push_back(a.m_uri); });
    bool asked = false;
    cleo->session.GetContactManager().AsyncAddBuddy(convert_utf8_to_wcs(Sip(kAliceSid)), L"",
                                                    L"Alice", L"it is Cleo", 1, 2,
                                                    [&](const _QzReasonResult&) { asked = true; });
    ASSERT_TRUE(RunUntil([&] { return asked && !applicants.empty(); }));
    EXPECT_EQ(convert_wcs_to_utf8(applicants[0]), Sip("916000003"));

    int answered = -1;
    auto friends = alice_->session.GetContactManager().GetGroupList()->FindContactGroup(1);
    ASSERT_TRUE(friends);
    alice_->session.GetContactManager().AsyncHandleContactRequest(
        L"100003", 1, L"Cleo", friends, false, false,
        [&](const CAsyncResult& r) { answered = r.GetStatusCode(); });
    ASSERT_TRUE(RunUntil([&] { return answered != -1; }));
    ASSERT_EQ(answered, 0);

    // One answer record (kind 0x200) from the applicant to Alice, named after Cleo.
    const std::string rows = HistoryRows(*alice_);
    EXPECT_NE(rows.find("<100003>>"), std::string::npos) << rows;
    EXPECT_NE(rows.find(" 512 "), std::string::npos) << rows;
    EXPECT_EQ(rows.find(" 256 "), std::string::npos) << rows;
    cleo.reset();
}

}  // namespace
