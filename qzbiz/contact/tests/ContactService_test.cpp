// The contact manager against the stateful loopback service: several accounts
// sign in (both registrations written with the client's own Pelq stack and
// cryptography), each session's contact manager takes its list from the
// registration answer and works through its signed-in connection manager,
// and what one account does reaches the others as the service pushes it.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "qzbiz/contact/tests/ContactTestSupport.h"
#include "qzprotocol/PelqAuthorizationHeader.h"
#include "qzsys/HashCrypto.h"
#include "qzsys/Random.h"
#include "qzsys/RsaCrypto.h"
#include "testing/service/LoginService.h"

namespace contact_test {
namespace {

using talvex::testing::CLoginService;
namespace txt = qzsys::txtutil;

// RSA with the public key as the service hands it out: 128 bytes of modulus, then the exponent.
std::string RsaPublic(const std::wstring& keyHex, const std::string& data, bool encrypt) {
    const std::string key = txt::convert_from_hex_wcs(keyHex);
    // The exponent is whatever follows the first 128 bytes, so a key of 131 bytes gives an
    // exponent of 3, and one of 128 or fewer has none and yields an empty result.
    if (key.size() <= 128) return {};
    qzsys::crypto::CRsaCrypto rsa;
    rsa.SetRemoteOption(key.substr(0, 128), key.substr(128), 1);
    return encrypt ? rsa.PublicEncrypt(data) : rsa.PublicDecrypt(data);
}

// One signed-in account: its own session, user, connection and signal log.
class CSignedIn {
public:
    // Signs in with two R requests: the first fetches a challenge, the second answers it. A
    // constructor can't use the ASSERT macros, so a failed step returns early and leaves
    // m_signedIn false; callers have to check SignedIn() before relying on the list or the
    // connection manager.
    CSignedIn(qzbiz_test::MainThreadQueue& main, const CLoginService& service, int agentId,
              const std::string& sid, const std::string& userId, const std::string& password)
        : m_main(main), m_sid(sid) {
        TAccountData account;
        account.m_internalId = W(userId);
        account.m_accountId = W(sid);
        EXPECT_EQ(m_session.Initialize(agentId, account), 0);
        const std::wstring domain = W(service.ServiceDomain());
        m_user = std::make_shared<CUser>();
        m_user->SetUri(L"sip:" + W(sid) + L"@" + domain);
        m_user->SetInternalId(W(userId));
        m_user->SetSid(W(sid));
        m_session.GetUserManager().SetCurrentUser(m_user);
        // The log is attached before the connection and the list exist, so it can already hold
        // lines from the sign-in. Tests empty it with Take() before they compare what a later step
        // signals.
        m_log = std::make_unique<CSignalLog>(Manager());

        pelq::TPelqConnectionConfig config;
        config.type = pelq::ePelqConnectionTcp;
        config.server = L"127.0.0.1";
        config.port = service.Port("pelq_main");
        bool connected = false;
        m_session.GetPelqStack()->ConnectServer(config,
                                                [&](const pelq::TPelqConnectionResult& result) {
                                                    m_agent = result.agent;
                                                    connected = true;
                                                });
        EXPECT_TRUE(m_main.RunUntil([&] { return connected; }));
        if (!m_agent) return;

        // This request carries no credentials; its answer is expected to bring the key and nonce
        // that the second one needs.
        auto reg = m_agent->CreatePelqRequest(L"R", domain, W(sid));
        reg->AddHeader(std::make_shared<pelq::CPelqHeader>(L"CN", L"0A1B2C3D"));
        reg->AddHeader(
            std::make_shared<pelq::CPelqHeader>(L"CL", L"type=\"PCMac\",version=\"1.0.0000\""));
        // Kept so that the second request can be created under the same call id.
        const int callId = reg->CallId()->CallId();
        auto challenge = Send(reg);
        if (!challenge || !challenge->WWWAuthenticate()) return;
        auto w = challenge->WWWAuthenticate();
        // The password enters only this hash, joined to the service's password domain by a colon,
        // and isn't sent itself.
        const std::string digest =
            qzsys::crypto::simple_sha1_buf(service.PwdDomain() + ":" + password);
        // Nonce, digest and 32 random bytes are joined in this order without separators. The
        // random tail makes the plaintext differ between sign-ins even for the same account.
        const std::string cipher = RsaPublic(
            w->Key(), U8(w->Nonce()) + digest + qzsys::util::generate_random_buf(32), true);
        auto reg2 = m_agent->CreatePelqRequest(L"R", domain, W(sid), callId, 2);
        reg2->AddHeader(std::make_shared<pelq::CPelqAuthorizationHeader>(
            L"Digest", L"SHA1-sess-v4", txt::convert_to_hex_wcs(cipher, txt::hex_case_upper)));
        // The contact list is declared as version 0, and the answer's body is later loaded as the
        // account's list. The basic presence of 400 sent here is the value the tests wait for on
        // the other account's side.
        reg2->SetBody(
            L"<args><device accept-language=\"zh-cn\" machine-code=\"0123456789AB\" />"
            L"<caps value=\"5FF\" /><events value=\"7F\" /><user-info mobile-no=\"\" user-id=\"\">"
            L"<personal version=\"0\" attributes=\"v4default;restricted\" />"
            L"<custom-config version=\"0\" /><contact-list version=\"0\" "
            L"buddy-attributes=\"v4default\" /></user-info>"
            L"<credentials domains=\"talvex.corvane.example\" /><presence>"
            L"<basic value=\"400\" desc=\"\" /><extendeds /></presence></args>");
        auto answer = Send(reg2);
        if (!answer || answer->StatusCode() != 200) return;
        // The connection manager gets the agent only after a 200, so a refused account is never
        // marked signed in. The flag m_signedIn is set last, once the list has been loaded too.
        m_session.GetSapManager().SetUserAgent(m_agent);
        m_session.GetSapManager().SetSignedIn(true);
        qzsys::xml::CXmlDocument document;
        document.LoadXml(answer->GetBody());
        Manager().LoadContactListFromReg(document.RootElement());
        m_signedIn = true;
    }
    // The log goes first because it was built on the session's contact manager and must not be
    // attached when the session is uninitialized. The agent is then withdrawn from the connection
    // manager before it is disconnected. Member destruction alone would come too late for this
    // order, as it follows the destructor's body.
    ~CSignedIn() {
        m_log.reset();
        if (m_agent) {
            m_session.GetSapManager().SetUserAgent(nullptr);
            m_agent->Disconnect();
        }
        m_session.UnInitialize();
    }

    bool SignedIn() const { return m_signedIn; }
    CContactManager& Manager() { return m_session.GetContactManager(); }
    CContactCollection& List() { return *Manager().GetContactList(); }
    CSignalLog& Log() { return *m_log; }

    // Subscribes the whole list, as the sign-in's completion does.
    int Subscribe() {
        // -1 means that the callback hasn't run; it is also what the caller gets if the wait gives
        // up.
        int code = -1;
        Manager().AsyncSubscribePresenceBatchAll(
            [&](const CAsyncResult& r) { code = r.GetStatusCode(); });
        EXPECT_TRUE(m_main.RunUntil([&] { return code != -1; }));
        return code;
    }

    // A SERVICE request through the signed-in connection manager.
    int Service(const std::wstring& event, const std::wstring& body) {
        auto& sap = m_session.GetSapManager();
        auto request = sap.CreatePelqRequest(L"S");
        request->AddHeader(std::make_shared<pelq::CPelqEventHeader>(event));
        request->SetBody(body);
        int status = -1;
        sap.SendPackage(request, [&](const pelq::TUplinkPelqPackage& p) {
            // A missing response becomes 0 rather than -1, so the wait ends at once and a caller
            // expecting 200 still sees a failure.
            status = p.response ? p.response->StatusCode() : 0;
        });
        EXPECT_TRUE(m_main.RunUntil([&] { return status != -1; }));
        return status;
    }

private:
    // Sends on the agent directly, because the connection manager doesn't hold it until
    // registration succeeds. Returns null both when the package has no response and when the wait
    // gives up, so the result must be checked before use.
    pelq::PelqResponsePtr Send(pelq::PelqRequestPtr request) {
        pelq::PelqResponsePtr answer;
        bool done = false;
        m_agent->SendPackage(std::move(request), [&](const pelq::TUplinkPelqPackage& p) {
            answer = p.response;
            done = true;
        });
        EXPECT_TRUE(m_main.RunUntil([&] { return done; }));
        return answer;
    }

    // Belongs to the fixture and must outlive this object.
    qzbiz_test::MainThreadQueue& m_main;
    std::string m_sid;
    CSession m_session;
    std::shared_ptr<CUser> m_user;
    // Null until the connection succeeds. It is kept here as well so that the destructor can
    // disconnect it after a refused registration.
    std::shared_ptr<pelq::CPelqUserAgent> m_agent;
    std::unique_ptr<CSignalLog> m_log;
    bool m_signedIn = false;
};

// Every test gets a new fixture and so its own service, which keeps list changes from reaching the
// next test. All accounts of a test wait on the same main_ queue.
class ContactServiceThreaded : public ::testing::Test {
protected:
    // The members are built before this body runs, so dir_ exists by now; the destructor resets
    // the path while the directory is still there.
    ContactServiceThreaded() { persistence::init_cache_path(W(dir_.path().string()) + L"/"); }
    ~ContactServiceThreaded() override { persistence::init_cache_path(std::wstring()); }
    // TearDown runs after the test body's local accounts are destroyed, so failures the service
    // records during their disconnect count as well.
    void TearDown() override { EXPECT_EQ(service_.Failures(), "[]"); }

    // Each session gets its own agent id, 41 for the first account and 42 for the second. A failed
    // sign-in is reported here but the object is still returned, hence the ASSERT_TRUE on
    // SignedIn() in the tests.
    std::unique_ptr<CSignedIn> SignIn(const std::string& sid, const std::string& userId,
                                      const std::string& password) {
        auto s = std::make_unique<CSignedIn>(main_, service_, ++agents_, sid, userId, password);
        EXPECT_TRUE(s->SignedIn()) << sid;
        return s;
    }
    std::unique_ptr<CSignedIn> Alice() { return SignIn("916000001", "100001", "alice-pass1"); }
    // This password contains spaces and punctuation, which must go into the digest unescaped.
    std::unique_ptr<CSignedIn> Bob() { return SignIn("916000002", "100002", "bob & = pass"); }
    std::unique_ptr<CSignedIn> Cleo() { return SignIn("916000003", "100003", "cleo-pass3"); }

    bool Until(const std::function<bool()>& done) { return main_.RunUntil(done); }

    qzbiz_test::MainThreadQueue main_;
    qzsys_test::TempDir dir_;
    CLoginService service_;
    int agents_ = 40;
};

// Nothing is subscribed here, so every value checked has to come from the registration answer.
TEST_F(ContactServiceThreaded, RegistrationAnswerFillsTheListWithEveryKindOfContact) {
    auto alice = Alice();
    ASSERT_TRUE(alice->SignedIn());
    auto& list = alice->List();
    EXPECT_EQ(U8(list.GetVersion()), "1");
    auto bob = list.FindContactById(L"100002");
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->GetContactType(), 2);
    EXPECT_EQ(U8(bob->GetUserSetName()), "Bob");
    auto grandma = list.FindContactByUri(L"tel:13900000009");
    ASSERT_TRUE(grandma);
    EXPECT_EQ((std::pair{grandma->GetContactType(), grandma->GetProvision()}), (std::pair{2, 0}));
    auto helper = list.FindContactById(L"100050");
    ASSERT_TRUE(helper);
    EXPECT_EQ(helper->GetContactType(), 5);
    auto dan = list.FindContactById(L"100098");
    ASSERT_TRUE(dan);
    EXPECT_EQ(dan->GetContactType(), 3);
    ASSERT_EQ(list.GetAllowList().size(), 1u);
    EXPECT_EQ(U8(*list.GetAllowList().front()), "sip:916000096@talvex.corvane.example");
}

// Alice subscribes before Bob signs in, so his 400 must reach her as a later push, while Bob
// subscribes with Alice already present. This covers both orders.
TEST_F(ContactServiceThreaded, PresenceAndMoodOfOneAccountReachTheOtherWithinOneNotification) {
    auto alice = Alice();
    ASSERT_TRUE(alice->SignedIn());
    EXPECT_EQ(alice->Subscribe(), 0);
    auto bob = Bob();
    ASSERT_TRUE(bob->SignedIn());
    EXPECT_EQ(bob->Subscribe(), 0);
    auto bobAtAlice = alice->List().FindContactById(L"100002");
    ASSERT_TRUE(bobAtAlice);
    ASSERT_TRUE(Until([&] { return bobAtAlice->GetPresence().GetMainPresence() == 400; }));
    auto aliceAtBob = bob->List().FindContactById(L"100001");
    ASSERT_TRUE(Until([&] { return aliceAtBob->GetPresence().GetMainPresence() == 400; }));
    // The mood isn't waited for, so it has to arrive together with the 400.
    EXPECT_EQ(aliceAtBob->GetPresence().GetMoodPhrase(), L"at work");
    alice->Log().Take();

    EXPECT_EQ(bob->Service(L"SetPresenceV4",
                           L"<args><presence><basic value=\"100\" desc=\"\" /></presence></args>"),
              200);
    ASSERT_TRUE(Until([&] { return bobAtAlice->GetPresence().GetMainPresence() == 100; }));
    // Going from 400 to 100 must signal Bob's contact exactly once.
    EXPECT_EQ(
        alice->Log().Take(),
        std::vector<std::string>{"info " + std::to_string(bobAtAlice->GetHandle()) + " 0x1 0"});

    EXPECT_EQ(
        bob->Service(L"SetUserInfoV4",
                     L"<args><userinfo><personal impresa=\"on a train\" /></userinfo></args>"),
        200);
    ASSERT_TRUE(Until([&] { return bobAtAlice->GetPresence().GetMoodPhrase() == L"on a train"; }));
    // A change of mood alone also gives a single signal.
    EXPECT_EQ(alice->Log().Take().size(), 1u);
}

TEST_F(ContactServiceThreaded, AddBuddyFromOneAccountIsAnsweredByTheOther) {
    auto alice = Alice();
    auto cleo = Cleo();
    ASSERT_TRUE(alice->SignedIn() && cleo->SignedIn());
    EXPECT_EQ(alice->Subscribe(), 0);
    EXPECT_EQ(cleo->Subscribe(), 0);
    cleo->Log().Take();

    _QzReasonResult added;
    bool addDone = false;
    alice->Manager().AsyncAddBuddy(L"sip:916000003@talvex.corvane.example", L"", L"Cleo",
                                   L"it is Alice", 1, 2, [&](const _QzReasonResult& r) {
                                       added = r;
                                       addDone = true;
                                   });
    ASSERT_TRUE(Until([&] { return addDone; }));
    EXPECT_EQ((std::pair{added.status_code, added.reason}), (std::pair{0, 0}));
    auto cleoAtAlice = alice->List().FindContactById(L"100003");
    ASSERT_TRUE(cleoAtAlice);
    // The completed add already puts Cleo in Alice's list, but with relation status 0; it becomes
    // 1 only after Cleo accepts below.
    EXPECT_EQ(cleoAtAlice->GetRelationStatus(), 0);

    // The application reaches Cleo's contact manager as its signal.
    std::vector<std::string> cleoSaw;
    // Take() empties the log and the condition is run repeatedly, so the lines are gathered
    // outside the lambda to keep those from earlier rounds.
    ASSERT_TRUE(Until([&] {
        for (auto& line : cleo->Log().Take()) cleoSaw.push_back(line);
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test; whatever follows the URI is ignored.
        for (auto& line : cleoSaw)
            if (line.rfind("apply 916000001 sip:916000001@talvex.corvane.example", 0) == 0)
                return true;
        return false;
    }));

    int answered = -1;
    auto friends = cleo->Manager().GetGroupList()->FindContactGroup(1);
    ASSERT_TRUE(friends);
    // The name is passed with a leading space and a trailing tab, and must be stored as "Ally".
    cleo->Manager().AsyncHandleContactRequest(
        L"100001", 1, L" Ally\t", friends, false, false,
        [&](const CAsyncResult& r) { answered = r.GetStatusCode(); });
    ASSERT_TRUE(Until([&] { return answered != -1; }));
    EXPECT_EQ(answered, 0);
    auto aliceAtCleo = cleo->List().FindContactById(L"100001");
    ASSERT_TRUE(aliceAtCleo);
    EXPECT_EQ(aliceAtCleo->GetRelationStatus(), 1);
    EXPECT_EQ(aliceAtCleo->GetContactType(), 2);
    EXPECT_EQ(U8(aliceAtCleo->GetUserSetName()), "Ally");
    // Cleo's answer reaches Alice's list through the service's change notification,
    // and the new relation brings each side the other's presence.
    ASSERT_TRUE(Until([&] { return cleoAtAlice->GetRelationStatus() == 1; }));
    ASSERT_TRUE(Until([&] { return cleoAtAlice->GetPresence().GetMainPresence() == 400; }));
    ASSERT_TRUE(Until([&] { return aliceAtCleo->GetPresence().GetMainPresence() == 400; }));
    const std::string lists = service_.Command("lists 916000003");
    EXPECT_NE(lists.find("\"user_id\": \"100001\""), std::string::npos) << lists;
    // Cleo's local list must have followed the service's changes up to the same version.
    EXPECT_EQ(U8(cleo->List().GetVersion()), CLoginService::Field(lists, "version"));
}

TEST_F(ContactServiceThreaded, OperationsChangeBothSidesAndARefusalChangesNeither) {
    auto alice = Alice();
    ASSERT_TRUE(alice->SignedIn());
    int code = -1;
    auto into = [&code](const CAsyncResult& r) { code = r.GetStatusCode(); };

    alice->Manager().AsyncAddContactGroup(L"Club", into);
    ASSERT_TRUE(Until([&] { return code != -1; }));
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(alice->Manager().GetGroupList()->FindContactGroup(3));

    // The variable is shared by all the operations, so it is reset before each one; a leftover 0
    // would end the next wait before its callback ran.
    code = -1;
    alice->Manager().AsyncAddToBlackList(L"sip:916000003@talvex.corvane.example", L"Cleo", into);
    ASSERT_TRUE(Until([&] { return code != -1; }));
    EXPECT_EQ(code, 0);
    ASSERT_EQ(alice->List().GetBlackList().size(), 1u);
    // The call passes only a URI and a name, yet the stored entry must carry the user id.
    EXPECT_EQ(U8(alice->List().GetBlackList().front()->m_userId), "100003");

    auto bob = alice->List().FindContactById(L"100002");
    ASSERT_TRUE(bob);
    code = -1;
    // Moves Bob from group 1 to group 3, the one just created. The result "3" rather than both ids
    // shows that he also left the old group.
    alice->Manager().AsyncMoveContactToGroup(bob, 1, 3, into);
    ASSERT_TRUE(Until([&] { return code != -1; }));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(U8(bob->GetBelongToGroupsToString()), "3");

    // The service's view is saved before the fault is set, so that it can be compared in full
    // after the refused deletion.
    const std::string before = service_.Command("lists 916000001");
    ASSERT_TRUE(service_.Ok("fault 916000001 DeleteBuddyV4 486"));
    code = -1;
    alice->Manager().AsyncDeleteContact(bob, into);
    ASSERT_TRUE(Until([&] { return code != -1; }));
    // The 486 set up as the fault must come back inside the combined status code. Bob must then
    // still be in the local list, and both sides must keep their earlier version.
    EXPECT_EQ(code, Code(2232, 2, 486));
    EXPECT_TRUE(alice->List().FindContactById(L"100002"));
    EXPECT_EQ(service_.Command("lists 916000001"), before);
    EXPECT_EQ(U8(alice->List().GetVersion()), CLoginService::Field(before, "version"));
}

}  // namespace
}  // namespace contact_test
