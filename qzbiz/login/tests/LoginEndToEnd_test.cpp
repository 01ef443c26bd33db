// Whole sign-ins against the loopback login service (testing/service): the
// service checks every request (the digest decrypted with openssl, the form,
// the framing) and answers as the service does, directly, through tinyproxy
// with Basic authentication, and over the HTTP tunnel; then the session stays
// signed in across heartbeat and keep-logon on the test clock and signs out.
#include <gtest/gtest.h>

#include "qzbiz/login/SapConnectStatus.h"
#include "qzbiz/login/SsiManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/login/tests/LoginTestSupport.h"
#include "qzprotocol/TcpPelqConnection.h"
#include "qzsys/HttpRequest.h"
#include "testing/http/LocalServers.h"
#include "testing/service/LoginService.h"

namespace {

using namespace login_test;
using namespace qzbiz;
using talvex::testing::CLoginService;

const std::string kAlice = "916000001";

// A report holds the old status, the new status, the reason and the code. The three middle steps
// stay in status 2 and differ only in the reason; a full sign-in gives all five in this order.
const Report kStarted{0, 2, 0, 0};
const Report kNav{2, 2, 16, 0};
const Report kSsi{2, 2, 32, 0};
const Report kReg1{2, 2, 64, 0};
const Report kOnline{2, 4, 0, 0};

// Builds the code expected in a failure report. Code(1001, 1, 500), for example, is a single
// sign-in ended by the service's answer 500, with the answer as the detail.
int Code(int operation, int kind, int detail) {
    return CAsyncResult::ComposeStatusCode(operation, kind, detail);
}

// Every test has a loopback service of its own, so faults and links set in one test do not reach
// the next. Set them before signing in.
class LoginServiceThreaded : public SignInTest {
protected:
    void SetUp() override {
        SignInTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before going on.
        if (HasFatalFailure()) return;
        Configure();
        // The bundle is a static setting, not one of this session, which is why TearDown clears it
        // again.
        qzsys::http::CHttpRequest::SetCaBundle(service_.CaPath());
    }
    // The session ends while the service and its CA bundle are still in place, and the failures
    // are read last, so requests sent during the tear-down are checked too.
    void TearDown() override {
        SignInTest::TearDown();
        qzsys::http::CHttpRequest::SetCaBundle("");
        EXPECT_EQ(service_.Failures(), "[]") << "every request passed the service's checks";
    }

    void Configure() {
        Global().GetLocalConfiguration().Load(CLoginService::Wide(service_.ClientConfiguration()),
                                              L"");
    }

    // Supplies the password only as a digest: SHA-1 over domain, colon and password, written as 40
    // lower-case hex digits. The domain is part of the hash, so it must match the service's domain
    // exactly.
    TAccountData Account() const override {
        TAccountData account;
        account.m_accountId = convert_utf8_to_wcs(kAlice);
        account.m_passwordDigest = convert_utf8_to_wcs(
            qzsys::txtutil::convert_wcs_to_utf8(qzsys::txtutil::convert_to_hex_wcs(
                qzsys::crypto::simple_sha1_buf("talvex.corvane.example:alice-pass1"),
                qzsys::txtutil::hex_case_lower)));
        account.m_presence = 400;
        account.m_idType = ACCOUNT_ID_TALVEX_NO;
        return account;
    }

    // Takes the port and the login from the running proxy. Call it before SignIn, so that the
    // connections are made with the proxy already set.
    void UseProxy(const talvex::testing::CLocalServers& servers) {
        qzprotocol::TProxySetting proxy;
        proxy.m_useFlag = 2;
        proxy.m_host = L"127.0.0.1";
        proxy.m_port = servers.Port("proxy");
        proxy.m_user = convert_utf8_to_wcs(servers.Get("proxy_user"));
        proxy.m_password = convert_utf8_to_wcs(servers.Get("proxy_password"));
        Global().SetProxySetting(proxy);
    }

    // True means only that this many reports have arrived since the test began, not that the user
    // is online: five for a full sign-in, three or four where it is expected to fail.
    bool SignIn(std::size_t reports) {
        Login().AsyncLogin();
        return RunUntilReports(reports);
    }

    // Heartbeat and keep-logon on the test clock, then the sign-out.
    void StaySignedInThenSignOut() {
        ASSERT_TRUE(Login().HasLogon());
        ASSERT_TRUE(service_.SignedIn(kAlice));
        // Marks where the sign-out's reports will start, so this works after any number of earlier
        // ones.
        const std::size_t before = reports_.size();
        Tick(std::chrono::seconds(31));
        ASSERT_TRUE(RunUntil([&] {
            return service_.State(kAlice).find("\"heartbeats\": 1") != std::string::npos;
        })) << service_.State(kAlice);
        // With the 31 seconds above the clock has ticked 401 seconds in all, and by then the
        // keep-logon has to be out.
        Tick(std::chrono::seconds(370));
        ASSERT_TRUE(RunUntil([&] {
            return service_.State(kAlice).find("\"keep_logons\": 1") != std::string::npos;
        })) << service_.State(kAlice);
        // The service can count the request before the client has handled the reply, so the
        // credential is read only once the interval stands at 400.
        ASSERT_TRUE(RunUntil([&] { return Sap().GetKeepLogonInterval() == 400; }));
        EXPECT_TRUE(Login().HasLogon());
        const std::wstring credential = Login().GetTalvexCredential();
        EXPECT_FALSE(credential.empty());
        EXPECT_NE(service_.State(kAlice).find(qzsys::txtutil::convert_wcs_to_utf8(credential)),
                  std::string::npos)
            << "the keep-logon credentials decrypt to the service's own: "
            << qzsys::txtutil::convert_wcs_to_utf8(credential) << " " << service_.State(kAlice);
        Login().AsyncLogout();
        // Signing out gives two reports: online to leaving, 4 to 8, then leaving to offline, 8 to
        // 0.
        ASSERT_TRUE(RunUntilReports(before + 2));
        EXPECT_EQ(reports_[before], (Report{4, 8, 0, 0}));
        EXPECT_EQ(reports_[before + 1], (Report{8, 0, 0, 0}));
        // The client's reports do not wait for this test's view of the service, so the service is
        // polled as well.
        ASSERT_TRUE(RunUntil([&] { return !service_.SignedIn(kAlice); }));
    }

    CLoginService service_;
};

TEST_F(LoginServiceThreaded, DirectSignInWithNavigationAndSingleSignIn) {
    ASSERT_TRUE(SignIn(5));
    EXPECT_EQ(reports_, (std::vector<Report>{kStarted, kNav, kSsi, kReg1, kOnline}));
    auto user = session_.GetUserManager().GetCurrentUser();
    // The account was given no internal id, so this value has come from the sign-in itself.
    EXPECT_EQ(user->GetInternalId(), L"100001");
    EXPECT_EQ(user->GetSid(), L"916000001");
    // The losing link was closed once the winner was challenged.
    ASSERT_TRUE(RunUntil([&] { return !service_.Records("\"tcp_close\"").empty(); }));
    StaySignedInThenSignOut();
}

TEST_F(LoginServiceThreaded, CachedNavigationSkipsNavigationAndSingleSignIn) {
    ASSERT_TRUE(SignIn(5));
    Login().AsyncLogout();
    // Five reports from signing in and two from signing out.
    ASSERT_TRUE(RunUntilReports(7));
    // A new session of the same account, as the next start of the client.
    const TAccountData signedIn = Login().GetLoginAccount();
    session_.UnInitialize();
    main_.Drain();
    CSession next;
    ASSERT_EQ(next.Initialize(18, signedIn), 0);
    std::vector<Report> reports;
    // The new session needs its own recorder, as reports_ already holds those of the first one.
    next.GetLoginManager().LogonStatusChanged().connect([&](const _QzLogonStatusChangedArgs& a) {
        reports.push_back({a.oldStatus, a.newStatus, a.reason, a.code});
    });
    next.GetLoginManager().AsyncLogin();
    ASSERT_TRUE(RunUntil([&] { return reports.size() >= 3; }));
    EXPECT_EQ(reports, (std::vector<Report>{kStarted, kReg1, kOnline}));
    // The handler refers to the local vector, which is destroyed before the session, so the
    // session is shut down and the queue drained while the vector still exists.
    next.UnInitialize();
    main_.Drain();
}

TEST_F(LoginServiceThreaded, SingleSignInFailingOnceIsRetried) {
    // One failure is queued, so the second attempt succeeds. The retry leaves no trace in the
    // reports.
    ASSERT_TRUE(service_.Fault(kAlice, "sso", "500"));
    ASSERT_TRUE(SignIn(5));
    EXPECT_EQ(reports_, (std::vector<Report>{kStarted, kNav, kSsi, kReg1, kOnline}));
}

TEST_F(LoginServiceThreaded, SingleSignInFailingTwiceEndsTheSignIn) {
    // Two failures use up the first attempt and the retry. The sign-in falls back from 2 to 0 with
    // reason 128, and the code carries the 500.
    ASSERT_TRUE(service_.Fault(kAlice, "sso", "500 500"));
    ASSERT_TRUE(SignIn(3));
    // Lets pending work run, so that an unexpected extra report would be seen by the comparison.
    Settle();
    EXPECT_EQ(reports_, (std::vector<Report>{kStarted, kNav, {2, 0, 128, Code(1001, 1, 500)}}));
}

TEST_F(LoginServiceThreaded, CancelWhileSingleSignInWaitsForAPictureCode) {
    // Makes the service answer the single sign-in with 421 and ask for a picture code, which stops
    // the sign-in until the client replies.
    ASSERT_TRUE(service_.Ok(
        "set " + kAlice +
        " sso_verification {\"status\":421,\"algorithm\":\"picc\",\"type\":\"GeneralPic\","
        "\"code\":\"7QK2\",\"times\":1}"));
    bool asked = false;
    session_.GetSsiManager().GetVerifyPasswordSignal().connect(
        [&](const TLoginWeakPasswordEventArgs&) { asked = true; });
    Login().AsyncLogin();
    ASSERT_TRUE(RunUntil([&] { return asked; }));
    EXPECT_EQ(reports_, (std::vector<Report>{kStarted, kNav}));
    // The order matters: the sign-in is cancelled first and ends with reason 8 and no code.
    // Withdrawing the picture code alone ends it with reason 128 and the 421, as the next test
    // shows.
    Login().CancelLogin();
    session_.GetSsiManager().CancelVerifyPassword();
    Settle();
    EXPECT_EQ(reports_, (std::vector<Report>{kStarted, kNav, {2, 0, 8, 0}}))
        << "the single sign-in's own end changes nothing after the cancel";
}

TEST_F(LoginServiceThreaded, AWithdrawnPictureCodeEndsTheSignInWithoutAskingAgain) {
    ASSERT_TRUE(service_.Ok(
        "set " + kAlice +
        " sso_verification {\"status\":421,\"algorithm\":\"picc\",\"type\":\"GeneralPic\","
        "\"code\":\"7QK2\",\"times\":1}"));
    // A count rather than a flag, because the single retry seen after a 500 must not happen here
    // and ask the user a second time.
    int asked = 0;
    session_.GetSsiManager().GetVerifyPasswordSignal().connect(
        [&](const TLoginWeakPasswordEventArgs&) { ++asked; });
    Login().AsyncLogin();
    ASSERT_TRUE(RunUntil([&] { return asked == 1; }));
    session_.GetSsiManager().CancelVerifyPassword();
    ASSERT_TRUE(RunUntilReports(3));
    Settle();
    EXPECT_EQ(reports_, (std::vector<Report>{kStarted, kNav, {2, 0, 128, Code(1001, 1, 421)}}));
    EXPECT_EQ(asked, 1);
}

TEST_F(LoginServiceThreaded, BothLinksFailing) {
    // Navigation and single sign-in still succeed; only the registration that follows finds no
    // link, so the failure is the fourth report.
    ASSERT_TRUE(service_.SetLink("all", "down"));
    ASSERT_TRUE(SignIn(4));
    Settle();
    EXPECT_EQ(reports_, (std::vector<Report>{kStarted, kNav, kSsi, {2, 0, 128, RegCode(1)}}));
}

TEST_F(LoginServiceThreaded, FirstRegisterTimeOutOnBothLinksMovesToTheSecureListeners) {
    // One silent answer for each of the two links, so neither can win the race.
    ASSERT_TRUE(service_.Fault(kAlice, "reg1", "silent silent"));
    Login().AsyncLogin();
    // Shared ownership keeps the race's status object alive for the loop below, even if the
    // sign-in moves on to another status meanwhile.
    std::shared_ptr<CSapConnectStatus> race;
    ASSERT_TRUE(RunUntil([&] {
        // The cast gives null while another status is current. Waiting for both agents and two
        // unanswered requests makes sure that both registers are really outstanding before the
        // clock moves.
        race = std::dynamic_pointer_cast<CSapConnectStatus>(Login().GetCurrentStatus());
        return race && race->MainLink()->agent && race->BackupLink()->agent &&
               service_.Records("\"unanswered\"").size() >= 2;
    }));
    EXPECT_EQ(reports_, (std::vector<Report>{kStarted, kNav, kSsi}));
    // The clock is moved instead of waiting, and each connection is then told to look at its
    // timeouts at once.
    clock_.Advance(std::chrono::seconds(91));
    for (const auto& link : {race->MainLink(), race->BackupLink()})
        std::static_pointer_cast<qzprotocol::pelq::CTcpPelqConnection>(link->agent->Connection())
            ->CheckTimeoutsNow();
    ASSERT_TRUE(RunUntilReports(5));
    // The time-outs themselves are not reported: the list is that of an undisturbed sign-in, and
    // only the service's state shows the secure listener.
    EXPECT_EQ(reports_, (std::vector<Report>{kStarted, kNav, kSsi, kReg1, kOnline}));
    const std::string state = service_.State(kAlice);
    EXPECT_NE(state.find("pelq_ssl"), std::string::npos) << state;
}

TEST_F(LoginServiceThreaded, ThroughTinyproxyWithBasicAuthentication) {
    talvex::testing::CLocalServers servers;
    UseProxy(servers);
    ASSERT_TRUE(SignIn(5));
    EXPECT_EQ(reports_, (std::vector<Report>{kStarted, kNav, kSsi, kReg1, kOnline}));
    const std::string state = service_.State(kAlice);
    // The state names the listener the user registered on, which tells this way in from a direct
    // one.
    EXPECT_NE(state.find("pelq_ssl"), std::string::npos) << "CONNECT to the secure address";
    StaySignedInThenSignOut();
}

TEST_F(LoginServiceThreaded, OverTheTunnelWhenTheProxyCannotConnect) {
    talvex::testing::CLocalServers servers;
    UseProxy(servers);
    // With both secure listeners down the proxy has nothing to connect to, which leaves the HTTP
    // tunnel as the way in.
    ASSERT_TRUE(service_.SetLink("pelq_ssl", "down"));
    ASSERT_TRUE(service_.SetLink("pelq_ssl_backup", "down"));
    ASSERT_TRUE(SignIn(5)) << ::testing::PrintToString(reports_);
    EXPECT_EQ(reports_, (std::vector<Report>{kStarted, kNav, kSsi, kReg1, kOnline}));
    EXPECT_EQ(Sap().GetConnectionType(), qzprotocol::pelq::ePelqConnectionHttp);
    EXPECT_FALSE(Sap().UseV3Protocol());
    // The service's own record of a tunnel post confirms the connection type the client claims.
    EXPECT_FALSE(service_.Records("\"tunnel_post\"").empty());
    StaySignedInThenSignOut();
}

}  // namespace
