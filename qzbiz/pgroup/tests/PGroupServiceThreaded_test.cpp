// Two real client sessions, Alice (the owner) and Bob (a member) of one personal group in the
// loopback service, each signed in through the whole sign-in flow. The service records each
// one's group requests; Alice's group message reaches Bob through the service, is held until
// Bob's member list loads, then shown once; a message written while Bob is away reaches him as
// an offline message at his next sign-in; both histories are read with the sqlite3 command.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/HistoryManager.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/login/tests/LoginTestSupport.h"
#include "qzbiz/pgroup/tests/PGroupTestSupport.h"
#include "qzsys/HttpRequest.h"
#include "testing/service/LoginService.h"

namespace {

using namespace qzbiz;
using login_test::convert_utf8_to_wcs;
using login_test::convert_wcs_to_utf8;
using talvex::testing::CLoginService;

const std::string kAliceSid = "916000001";
const std::string kBobSid = "916000002";
const std::string kDomain = "talvex.corvane.example";
const std::string kGroup = "sip:PG1001@" + kDomain;

// A bulletin of over 10,000 characters in lines, with markup and the XML specials.
std::wstring Bulletin() {
    std::wstring text;
    for (int i = 0; text.size() < 10000; ++i)
        text += L"<b>day " + std::to_wstring(i) + L"</b> & \"bring water\"\r\n\tat nine\n";
    return text;
}

// The text as a JSON string.
std::string Json(const std::wstring& text) {
    std::string out = "\"";
    for (char c : convert_wcs_to_utf8(text)) {
        if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out + "\"";
}

// The sample accounts with one group of Alice and Bob.
std::string Accounts() {
    return CLoginService::SampleAccountsWith(
        "\"pgroup\": {\"expires\": 7200, \"groups\": [{\"id\": \"1001\", \"name\": \"Hikers\","
        " \"attributes\": {\"bulletin\": " +
        Json(Bulletin()) +
        "},"
        " \"members\": [{\"sid\": \"916000001\", \"identity\": 1, \"nickname\": \"Al\"},"
        " {\"sid\": \"916000002\", \"identity\": 3, \"nickname\": \"Bobby\"}]}]}");
}

struct Client : login_test::ServiceSession {
    Client(int agentId, const std::string& sid, const std::string& password,
           login_test::TestClock& clock)
        : ServiceSession(agentId, sid, password, clock) {
        log = std::make_unique<pgroup_test::CPGroupLog>(session.GetPGroupManager());
    }
    ~Client() { log.reset(); }
    CPGroupManager& Groups() { return session.GetPGroupManager(); }
    std::shared_ptr<CPersonalGroup> Group() {
        return Groups().FindPGroup(convert_utf8_to_wcs(kGroup));
    }

    std::unique_ptr<pgroup_test::CPGroupLog> log;
};

class PGroupServiceThreaded : public ::testing::Test {
protected:
    void SetUp() override {
        login_test::UseLoopbackService(dir_.path().string(),
                                       CLoginService::Wide(service_.ClientConfiguration()),
                                       service_.CaPath());
    }
    void TearDown() override {
        alice_.reset();
        bob_.reset();
        main_.Drain();
        login_test::LeaveLoopbackService();
        EXPECT_EQ(service_.Failures(), "[]") << "every request passed the service's checks";
    }
    static CGlobalConfigManager& Global() {
        return CFramework::Instance().GetGlobalConfigManager();
    }

    // Signed in, with the group list taken and the group's dialog established.
    std::unique_ptr<Client> SignIn(int agentId, const std::string& sid,
                                   const std::string& password) {
        auto client = std::make_unique<Client>(agentId, sid, password, clock_);
        login_test::SignInAndWait(main_, *client, sid);
        EXPECT_TRUE(RunUntil([&] {
            auto g = client->Group();
            return g && !g->GetDisplayName().empty() &&
                   Events(sid).find("PGSetPresence") != std::string::npos;
        })) << sid
            << "'s group list and information";
        return client;
    }

    bool RunUntil(const std::function<bool()>& done) { return main_.RunUntil(done); }

    // The service's record of an account's group requests, as its JSON text.
    std::string Events(const std::string& sid) {
        std::string r = service_.Command("pgroups " + sid);
        auto begin = r.find("\"events\": [");
        auto end = r.find(']', begin);
        return begin == std::string::npos ? "" : r.substr(begin + 11, end - begin - 11);
    }
    std::string PGroups(const std::string& sid) { return service_.Command("pgroups " + sid); }

    std::string GroupRows(Client& client) {
        const std::string id =
            convert_wcs_to_utf8(client.session.GetUserManager().GetCurrentUser()->GetId());
        client.session.GetHistoryManager().UnInitialize();
        auto r = qzsys_test::run({"sqlite3", "-batch", dir_.file(id + "/_History.dat"),
                                  "select ReceiverUri || ' ' || SenderUri || ' ' || Body from "
                                  "GroupMessage order by Body"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out;
    }

    void Say(Client& from, const std::wstring& text) {
        _QzPGroupMessageInput input{};
        input.groupHandle = from.Group()->GetHandle();
        input.message = text.c_str();
        from.Groups().AsyncSendGroupMessage(input);
    }

    pgroup_test::CAbilityScope ability_{true};
    qzbiz_test::MainThreadQueue main_;
    qzsys_test::TempDir dir_;
    login_test::TestClock clock_;
    CLoginService service_{Accounts()};
    std::unique_ptr<Client> alice_;
    std::unique_ptr<Client> bob_;
};

TEST_F(PGroupServiceThreaded, AGroupMessageReachesTheOtherMemberOnceItsListIsKnown) {
    alice_ = SignIn(17, kAliceSid, "alice-pass1");
    bob_ = SignIn(18, kBobSid, "bob & = pass");
    ASSERT_TRUE(alice_ && bob_);
    EXPECT_EQ(Events(kAliceSid),
              "\"PGGetGroupList\", \"PGGetGroupInfo\", \"PGGetPersonalInfo\", \"SUB\", "
              "\"PGGetGroupTopic\", \"PGGetRecommendGroup\", \"INVITE\", \"PGSetPresence\"")
        << "the sign-in sequence";
    EXPECT_EQ(alice_->Group()->GetIdentity(), 1);
    EXPECT_EQ(alice_->Group()->GroupNickName(), L"Al");
    EXPECT_EQ(bob_->Group()->GetIdentity(), 3);
    // The group loaded with its bulletin whole, line breaks and markup as they were.
    EXPECT_EQ(alice_->Group()->Bulletin(), Bulletin());
    EXPECT_EQ(bob_->Group()->Bulletin(), Bulletin());

    Say(*alice_, L"hello hikers");
    // Bob knew no member list yet: the message waits for it, then shows once.
    ASSERT_TRUE(RunUntil([&] { return bob_->log->messages.size() == 1; }));
    auto shown = bob_->log->messages[0];
    EXPECT_EQ(convert_wcs_to_utf8(shown->m_body), "hello hikers");
    EXPECT_EQ(convert_wcs_to_utf8(shown->m_sender->GetUri()->GetRaw()),
              "sip:" + kAliceSid + "@" + kDomain);
    EXPECT_EQ(bob_->Group()->MembersLoadStatus(), 2);
    EXPECT_NE(Events(kBobSid).find("PGGetGroupMembers"), std::string::npos);
    ASSERT_TRUE(
        RunUntil([&] { return PGroups(kBobSid).find("\"answer\": 200") != std::string::npos; }));
    EXPECT_EQ(PGroups(kBobSid).find("\"answer\": null"), std::string::npos)
        << "answered once, when it arrived";

    // Alice's history holds it once the service took it; Bob's once shown.
    ASSERT_TRUE(RunUntil([&] { return Events(kAliceSid).find("MESSAGE") != std::string::npos; }));
    for (int i = 0; i < 20; ++i) main_.Drain();
    // The writer as each side knows it: the address id on Bob's, the user id on Alice's.
    EXPECT_EQ(GroupRows(*bob_), "1001 916000001 hello hikers\n");
    EXPECT_EQ(GroupRows(*alice_), "1001 100001 hello hikers\n");
}

TEST_F(PGroupServiceThreaded, AMessageWrittenWhileAwayArrivesAsOfflineAtTheNextSignIn) {
    alice_ = SignIn(17, kAliceSid, "alice-pass1");
    bob_ = SignIn(18, kBobSid, "bob & = pass");
    ASSERT_TRUE(alice_ && bob_);
    bob_.reset();
    ASSERT_TRUE(RunUntil([&] { return !service_.SignedIn(kBobSid); }));
    Say(*alice_, L"while you were out");
    ASSERT_TRUE(
        RunUntil([&] { return PGroups(kBobSid).find("\"offline\": 1") != std::string::npos; }));

    bob_ = SignIn(19, kBobSid, "bob & = pass");
    ASSERT_TRUE(bob_);
    ASSERT_TRUE(RunUntil([&] { return bob_->log->messages.size() == 1; }));
    EXPECT_TRUE(bob_->log->messages[0]->IsOfflineMsg());
    const auto lines = bob_->log->Take();
    const std::string offline = "info " + std::to_string(bob_->Group()->GetHandle()) + " 33";
    EXPECT_NE(std::find(lines.begin(), lines.end(), offline), lines.end());

    // Bob blocks Alice: her next message is answered but neither shown nor kept.
    auto aliceInBob = bob_->Group()->FindGroupMemberPtrByUri(
        convert_utf8_to_wcs("sip:" + kAliceSid + "@" + kDomain));
    ASSERT_TRUE(aliceInBob);
    bob_->Groups().SetGroupMemberBlock(aliceInBob);
    Say(*alice_, L"blocked words");
    ASSERT_TRUE(RunUntil([&] {
        const std::string p = PGroups(kBobSid);
        return p.find("blocked words") != std::string::npos &&
               p.find("\"answer\": null") == std::string::npos;
    }));
    for (int i = 0; i < 20; ++i) main_.Drain();
    EXPECT_EQ(bob_->log->messages.size(), 1u);
    EXPECT_EQ(GroupRows(*bob_), "1001 916000001 while you were out\n");
}

}  // namespace
