// The sign-in against the scripted service peer: the login-status reports of
// each road through the states, the connection race, both registrations, and
// staying signed in on the test clock until the sign-out.
#include <gtest/gtest.h>

#include <memory>

#include "qzbiz/login/LoginStatus.h"
#include "qzbiz/login/SapConnectStatus.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/login/tests/LoginTestSupport.h"
#include "qzprotocol/TcpPelqConnection.h"
#include "testing/navigation/NavServer.h"
#include "testing/service/ServicePeer.h"

namespace {

using namespace login_test;
using talvex::testing::CServicePeer;
using namespace qzbiz;

// Expected reports as old status, new status, reason and code. The tests compare whole lists of
// them, so an extra, missing or reordered report fails as well. In kReg1 and kNav the status stays
// at 2 and the reason alone tells the step: 64 once a challenge has been accepted, 16 when the
// navigation has been downloaded.
const Report kStarted{0, 2, 0, 0};
const Report kReg1{2, 2, 64, 0};
const Report kOnline{2, 4, 0, 0};
const Report kNav{2, 2, 16, 0};

// Reads the peer's records anew at each call, so it can be polled inside RunUntil. The records
// keep their order, which lets callers index them as first, second and last request.
std::vector<std::string> Messages(const CServicePeer& peer, const std::string& method) {
    std::vector<std::string> out;
    for (const auto& r : peer.Records("\"kind\": \"tcp_message\""))
        if (CServicePeer::Field(r, "start").rfind(method + " ", 0) == 0) out.push_back(r);
    return out;
}

// The value of a header in a record's header list.
std::string Header(const std::string& record, const std::string& name) {
    // The search is plain text: for Q in a record holding ["Q", "2 R"] the key ends just before
    // the 2, and the copy runs to the closing quote. The first match wins, and a header that is
    // absent gives the same empty string as one with an empty value.
    const std::string key = "[\"" + name + "\", \"";
    auto at = record.find(key);
    if (at == std::string::npos) return {};
    at += key.size();
    std::string value;
    for (; at < record.size() && record[at] != '"'; ++at) {
        // Records are JSON text, so a quote inside a value is written with a backslash. Dropping
        // the backslash and keeping the character after it gives the plain value and keeps such a
        // quote from ending the loop.
        if (record[at] == '\\') ++at;
        value += record[at];
    }
    return value;
}

// The header names in order.
std::string HeaderNames(const std::string& record) {
    std::string names;
    auto at = record.find("\"headers\": [");
    // A name is the string right after an opening bracket; header values follow a comma and are
    // passed over. The limit at the body keeps brackets in later parts of the record out of the
    // list. Each name gets a trailing space, hence expectations such as "F I Q CN CL ".
    while ((at = record.find("[\"", at + 1)) != std::string::npos && at < record.find("\"body\"")) {
        const auto end = record.find('"', at + 2);
        names += record.substr(at + 2, end - at - 2) + " ";
        at = end;
    }
    return names;
}

// Runs the time-out check of the connection at once, on its socket thread.
void ExpireNow(const std::shared_ptr<qzprotocol::pelq::CPelqUserAgent>& agent) {
    // A null agent fails the test but returns from this helper alone; the calling test body goes
    // on. Callers move the test clock past the time-out first, since the check itself moves no
    // time.
    ASSERT_TRUE(agent);
    // The cast is unchecked, so the agent must be one whose connection is a CTcpPelqConnection.
    std::static_pointer_cast<qzprotocol::pelq::CTcpPelqConnection>(agent->Connection())
        ->CheckTimeoutsNow();
}

class LoginFlowThreaded : public SignInTest {
protected:
    // Gives null unless the sign-in is in its connecting state, so tests fetch the link while the
    // first REGISTER is unanswered and before they cancel.
    SapLinkPtr MainLink() {
        auto state = std::dynamic_pointer_cast<CSapConnectStatus>(Login().GetCurrentStatus());
        return state ? state->MainLink() : nullptr;
    }
};

TEST_F(LoginFlowThreaded, CachedNavigationSignsInStaysSignedInAndSignsOut) {
    // The two registration rules serve once each and come first, so they take the sign-in. The
    // KeepAlive rule then matches by event, and the logout REGISTER, which has no such event,
    // falls through to the default 200.
    CServicePeer peer(Script({Answer401(), Answer200("600")},
                             "{\"method\": \"R\", \"event\": \"KeepAlive\", \"actions\": [" +
                                 AnswerStatus(200, "<results/>", "[[\"X\", \"300\"]]") + "]},"));
    // Only the main address listens. The three refused ones leave a single link that can be
    // challenged, which makes the order of requests at the peer predictable.
    HoldNavConfig(NavConfig(Address(peer.TcpPort()), kRefused, kRefused, kRefused, "http://t/"));

    Login().AsyncLogin();
    ASSERT_TRUE(RunUntilReports(3));
    EXPECT_EQ(reports_, (std::vector<Report>{kStarted, kReg1, kOnline}))
        << "neither navigation nor single sign-in runs";
    EXPECT_TRUE(Login().HasLogon());
    EXPECT_TRUE(Sap().IsSignedIn());

    auto registers = Messages(peer, "R");
    ASSERT_EQ(registers.size(), 2u);
    EXPECT_EQ(CServicePeer::Field(registers[0], "start"), "R talvex.example PELQ/4.0");
    EXPECT_EQ(HeaderNames(registers[0]), "F I Q CN CL ");
    EXPECT_EQ(Header(registers[0], "F"), "7000");
    EXPECT_EQ(Header(registers[0], "CL"), "type=\"PCMac\",version=\"1.0.0000\"") << registers[0];
    EXPECT_EQ(Header(registers[0], "CN").size(), 8u);
    EXPECT_EQ(Header(registers[1], "I"), Header(registers[0], "I")) << "the same Call-ID";
    EXPECT_EQ(Header(registers[1], "Q"), "2 R");
    EXPECT_EQ(Header(registers[1], "A").rfind("Digest algorithm=\"SHA1-sess-v4\",response=\"", 0),
              0u);
    // The record holds the body with its quotes escaped, so a search text must either stop before
    // the first quote, as here, or spell out the backslashes, as the next check does. The 400
    // there is the presence set in Account().
    EXPECT_NE(registers[1].find("<args><device accept-language="), std::string::npos);
    EXPECT_NE(registers[1].find("<basic value=\\\"400\\\" desc=\\\"\\\" />"), std::string::npos)
        << registers[1];
    EXPECT_EQ(Sap().GetKeepLogonInterval(), 400) << "two thirds of Expires 600";

    // Heartbeat: nothing while a send was recent, then one OPTIONS per silence.
    Tick(std::chrono::seconds(12));
    Settle(5);
    EXPECT_TRUE(Messages(peer, "O").empty());
    Tick(std::chrono::seconds(20));
    ASSERT_TRUE(RunUntil([&] { return Messages(peer, "O").size() == 1; }));
    Tick(std::chrono::seconds(31));
    ASSERT_TRUE(RunUntil([&] { return Messages(peer, "O").size() == 2; }));
    auto heartbeats = Messages(peer, "O");
    EXPECT_EQ(Header(heartbeats[0], "N"), "SouthAfrica2010");
    EXPECT_EQ(Header(heartbeats[1], "I"), Header(heartbeats[0], "I"));
    EXPECT_EQ(Header(heartbeats[0], "Q"), "1 O");
    EXPECT_EQ(Header(heartbeats[1], "Q"), "2 O");

    // Keep-logon after two thirds of Expires, on the registration's Call-ID.
    Tick(std::chrono::seconds(340));
    ASSERT_TRUE(RunUntil([&] { return Messages(peer, "R").size() == 3; }));
    const std::string keep = Messages(peer, "R")[2];
    EXPECT_EQ(Header(keep, "N"), "KeepAlive");
    EXPECT_EQ(Header(keep, "I"), Header(registers[0], "I"));
    EXPECT_EQ(Header(keep, "Q"), "3 R");
    EXPECT_NE(keep.find("<args><credentials domains="), std::string::npos);
    // The answer to the keep-logon carries 300, and two thirds of it is 200. The new interval
    // shows that the answer was processed, not merely sent.
    ASSERT_TRUE(RunUntil([&] { return Sap().GetKeepLogonInterval() == 200; }))
        << Sap().GetKeepLogonInterval() << " " << peer.Records().back();
    EXPECT_TRUE(Login().HasLogon());

    Login().AsyncLogout();
    // Three reports from the sign-in plus two from the logout, 4 to 8 and then 8 to 0.
    ASSERT_TRUE(RunUntilReports(5));
    EXPECT_EQ(reports_[3], (Report{4, 8, 0, 0}));
    EXPECT_EQ(reports_[4], (Report{8, 0, 0, 0}));
    // The logout is a REGISTER with an expiry of 0 in the same dialog. Its sequence number is 4
    // after the two registrations and the one keep-logon.
    const std::string bye = Messages(peer, "R").back();
    EXPECT_EQ(Header(bye, "X"), "0");
    EXPECT_EQ(Header(bye, "Q"), "4 R");
    EXPECT_FALSE(Sap().IsSignedIn());
    EXPECT_FALSE(Login().HasLogon());
    ASSERT_TRUE(RunUntil([&] { return !peer.Records("tcp_close").empty(); }));
    Login().AsyncLogout();
    Settle(5);
    EXPECT_EQ(reports_.size(), 5u) << "a second logout reports nothing";
}

TEST_F(LoginFlowThreaded, BothLinksChallengedOnlyTheFirstRegistersAndTheLoserCloses) {
    CServicePeer main(Script({Answer401(), Answer200()}));
    CServicePeer backup(Script({Answer401(), Answer200()}));
    HoldNavConfig(NavConfig(Address(main.TcpPort()), Address(backup.TcpPort()), kRefused, kRefused,
                            "http://t/"));
    Login().AsyncLogin();
    ASSERT_TRUE(RunUntilReports(3));
    // Both links send a first REGISTER and the winner alone sends a second, so the total is 2 + 1
    // = 3. Settle then gives a wrong fourth one time to show up.
    ASSERT_TRUE(
        RunUntil([&] { return Messages(main, "R").size() + Messages(backup, "R").size() == 3; }));
    Settle();
    EXPECT_EQ(reports_, (std::vector<Report>{kStarted, kReg1, kOnline}));
    // Either link may win the race, so the winner is read from the counts: two requests at one
    // peer mean that it got the answer to its challenge.
    const bool mainWon = Messages(main, "R").size() == 2;
    const CServicePeer& loser = mainWon ? backup : main;
    EXPECT_EQ(Messages(loser, "R").size(), 1u);
    EXPECT_TRUE(RunUntil([&] { return !loser.Records("tcp_close").empty(); }))
        << "the losing link is closed";
}

TEST_F(LoginFlowThreaded, AChallengeWhoseSignatureFailsFailsItsLink) {
    // The challenge is well formed but for one changed hex digit of its signature. If the client
    // answered it all the same, the peer's default 200 would take that second REGISTER and the
    // count below would show it.
    CServicePeer peer(Script({Answer401("AA", true)}));
    HoldNavConfig(NavConfig(Address(peer.TcpPort()), kRefused, kRefused, kRefused, "http://t/"));
    Login().AsyncLogin();
    // The cached navigation is downloaded once more (refused here), then it fails.
    ASSERT_TRUE(RunUntilReports(2));
    Settle();
    ASSERT_EQ(reports_.size(), 2u);
    EXPECT_EQ(reports_[0], kStarted);
    EXPECT_EQ(reports_[1].newStatus, 0);
    EXPECT_EQ(reports_[1].reason, 128);
    // The division drops the last four digits, so any code from 11010000 to 11019999 passes and
    // the detail of the refused download is left open.
    EXPECT_EQ(reports_[1].code / 10000, 1101) << "the second navigation download failed";
    EXPECT_EQ(Messages(peer, "R").size(), 1u) << "no second REGISTER on a forged challenge";
    EXPECT_FALSE(Sap().GetUserAgent());
}

TEST_F(LoginFlowThreaded, EveryLinkFailingAfterACachedNavigationDownloadsItOnceMore) {
    talvex::testing::CNavServer nav;
    Global().GetLocalConfiguration().Load(LocalConfig(nav.Url("primary")), L"");
    // The downloaded addresses are refused just like the cached ones, so the second round of
    // connecting must fail too. One request at the server then proves that a freshly downloaded
    // navigation is not fetched again.
    nav.SetReply("primary", "200", NavConfig(kRefused, kRefused, kRefused, kRefused, "http://t/"));
    HoldNavConfig(NavConfig(kRefused, kRefused, kRefused, kRefused, "http://t/"));
    Login().AsyncLogin();
    ASSERT_TRUE(RunUntilReports(3));
    Settle();
    EXPECT_EQ(reports_, (std::vector<Report>{kStarted, kNav, {2, 0, 128, RegCode(1)}}));
    EXPECT_EQ(nav.Requests().size(), 1u);
}

TEST_F(LoginFlowThreaded, ATimedOutFirstRegisterMovesToTheSecureAddressOnANewConnection) {
    // This peer accepts the connection and reads the REGISTER but sends nothing back. The link
    // therefore ends by time-out, not by a refused or closed connection.
    CServicePeer plain(Script({"{\"none\": true}"}));
    CServicePeer secure(Script({Answer401(), Answer200()}));
    HoldNavConfig(NavConfig(Address(plain.TcpPort()), kRefused, Address(secure.TcpPort()), kRefused,
                            "http://t/"));
    Login().AsyncLogin();
    // The request must have reached the peer before the clock moves, or there would be nothing to
    // time out.
    ASSERT_TRUE(RunUntil([&] { return Messages(plain, "R").size() == 1; }));

    Settle(5);
    EXPECT_EQ(reports_, (std::vector<Report>{kStarted}));
    // Advance moves the clock without running the session's timers, unlike Tick, so the
    // connection's own time-out check is the one thing that acts on the 91 seconds.
    clock_.Advance(std::chrono::seconds(91));
    ExpireNow(MainLink()->agent);
    ASSERT_TRUE(RunUntilReports(3));
    EXPECT_EQ(reports_, (std::vector<Report>{kStarted, kReg1, kOnline}));
    auto registers = Messages(secure, "R");
    ASSERT_EQ(registers.size(), 2u);
    EXPECT_EQ(Header(registers[0], "I"), "1") << "a new agent counts its call-ids from 1";
    EXPECT_TRUE(RunUntil([&] { return !plain.Records("tcp_close").empty(); }));
}

// One way the peer can treat the second REGISTER, and the code of the final report it must lead
// to. The name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
struct SecondAnswerCase {
    std::string name;
    std::string answer;
    int code;
};

class SecondRegistrationThreaded : public SignInTest,
                                   public ::testing::WithParamInterface<SecondAnswerCase> {};

TEST_P(SecondRegistrationThreaded, EndsTheSignInWithItsCode) {
    CServicePeer peer(Script({Answer401(), GetParam().answer}));
    HoldNavConfig(NavConfig(Address(peer.TcpPort()), kRefused, kRefused, kRefused, "http://t/"));
    Login().AsyncLogin();
    ASSERT_TRUE(RunUntilReports(3));
    Settle(5);
    EXPECT_EQ(reports_, (std::vector<Report>{kStarted, kReg1, {2, 0, 128, GetParam().code}}));
    EXPECT_FALSE(Login().HasLogon());
    EXPECT_FALSE(Sap().IsSignedIn());
    EXPECT_FALSE(Sap().GetUserAgent()) << "a failed sign-in keeps no connection";
}

// An error status ends up as the detail of the code. A 200 without results and a closed connection
// have no such status and both give detail 1. The 438 fails outright because SetUp sets client tag
// 5; under tag 4 it would ask for confirmation.
INSTANTIATE_TEST_SUITE_P(
    Answers, SecondRegistrationThreaded,
    ::testing::Values(SecondAnswerCase{"Conflict", AnswerStatus(409), RegCode(409)},
                      SecondAnswerCase{"Forbidden", AnswerStatus(403), RegCode(403)},
                      SecondAnswerCase{"ConfirmOutsideTag4", AnswerStatus(438), RegCode(438)},
                      SecondAnswerCase{"SignedInWithNothingLoaded", AnswerStatus(200), RegCode(1)},
                      SecondAnswerCase{"Closed", "{\"close\": true}", RegCode(1)}),
    [](const auto& info) { return info.param.name; });

TEST_F(LoginFlowThreaded, A409CarriesTheReasonTextAndReferenceUrl) {
    std::wstring text, url;
    // A second listener beside the fixture's recorder, which does not keep the texts. The null
    // checks come before the assignments because a std::wstring must not be assigned from a null
    // pointer.
    Login().LogonStatusChanged().connect([&](const _QzLogonStatusChangedArgs& a) {
        if (a.reason == 128 && a.text && a.referUrl) {
            text = a.text;
            url = a.referUrl;
        }
    });
    CServicePeer peer(Script(
        {Answer401(),
         AnswerStatus(409,
                      "<results><reason text=\"elsewhere\" refer-url=\"http://r/\"/></results>")}));
    HoldNavConfig(NavConfig(Address(peer.TcpPort()), kRefused, kRefused, kRefused, "http://t/"));
    Login().AsyncLogin();
    ASSERT_TRUE(RunUntilReports(3));
    EXPECT_EQ(reports_[2].code, RegCode(409));
    EXPECT_EQ(text, L"elsewhere");
    EXPECT_EQ(url, L"http://r/");
}

TEST_F(LoginFlowThreaded, ConfirmationUnderTag4ResendsTheSameRequestWithConfirmed) {
    // Replaces the tag 5 from SetUp and must come before the sign-in. TearDown puts the default
    // back for later tests.
    Global().SetClientTag(4);
    CServicePeer peer(Script({Answer401(), AnswerStatus(438), Answer200()}));
    HoldNavConfig(NavConfig(Address(peer.TcpPort()), kRefused, kRefused, kRefused, "http://t/"));
    int asked = 0;
    Login().ConfirmNeeded().connect([&] { ++asked; });
    Login().AsyncLogin();
    ASSERT_TRUE(RunUntil([&] { return asked == 1; }));
    // While the question is open the sign-in stands still: the 438 has added no report.
    EXPECT_EQ(reports_, (std::vector<Report>{kStarted, kReg1}));
    Login().Confirmed(true);
    ASSERT_TRUE(RunUntilReports(3));
    EXPECT_EQ(reports_[2], kOnline);
    auto registers = Messages(peer, "R");
    ASSERT_EQ(registers.size(), 3u);
    EXPECT_EQ(Header(registers[2], "N"), "Confirmed");
    // Call-ID, sequence number and credentials must equal those of the second REGISTER; the added
    // N header is what marks the repeat as confirmed.
    EXPECT_EQ(Header(registers[2], "I"), Header(registers[1], "I"));
    EXPECT_EQ(Header(registers[2], "Q"), Header(registers[1], "Q"));
    EXPECT_EQ(Header(registers[2], "A"), Header(registers[1], "A"));
}

TEST_F(LoginFlowThreaded, RefusingTheConfirmationFailsWith438) {
    Global().SetClientTag(4);
    CServicePeer peer(Script({Answer401(), AnswerStatus(438)}));
    HoldNavConfig(NavConfig(Address(peer.TcpPort()), kRefused, kRefused, kRefused, "http://t/"));
    bool asked = false;
    Login().ConfirmNeeded().connect([&] { asked = true; });
    Login().AsyncLogin();
    ASSERT_TRUE(RunUntil([&] { return asked; }));
    Login().Confirmed(false);
    ASSERT_TRUE(RunUntilReports(3));
    // The same report as when the 438 arrives under another tag, so a listener sees no difference
    // between a refused confirmation and one that was not offered.
    EXPECT_EQ(reports_[2], (Report{2, 0, 128, RegCode(438)}));
}

TEST_F(LoginFlowThreaded, A430StartsOverFromNavigationWithAFreshOwnUser) {
    talvex::testing::CNavServer nav;
    Global().GetLocalConfiguration().Load(LocalConfig(nav.Url("primary")), L"");
    CServicePeer peer(Script({Answer401(), AnswerStatus(430), Answer401(), AnswerStatus(430),
                              Answer401(), AnswerStatus(430)}));
    const std::string servers =
        NavConfig(Address(peer.TcpPort()), kRefused, kRefused, kRefused, "http://t/");
    // The server hands out the same addresses that are held as cached. The kNav report therefore
    // comes from starting over after the 430, not from a failed connection.
    nav.SetReply("primary", "200", servers);
    HoldNavConfig(servers);
    Login().AsyncLogin();
    // A fresh own user has no ids, so single sign-in runs after each
    // download; it has no address here and fails twice, ending the sign-in.
    ASSERT_TRUE(RunUntilReports(4));
    Settle();
    EXPECT_EQ(reports_[0], kStarted);
    EXPECT_EQ(reports_[1], kReg1);
    EXPECT_EQ(reports_[2], kNav);
    EXPECT_EQ(reports_[3].reason, 128);
    EXPECT_EQ(reports_[3].code / 10000, 1001);
    // Account() signs in with the id 7000, so an empty sid here can only belong to a new user
    // object.
    EXPECT_TRUE(session_.GetUserManager().GetCurrentUser()->GetSid().empty())
        << "the own user was replaced by an empty one";
}

// Cancelling: one report 2 to 0 with reason 8 in every state before
// completion, nothing in Ready, and the next AsyncLogin starts normally.
TEST_F(LoginFlowThreaded, CancelInReadyReportsNothing) {
    Login().CancelLogin();
    EXPECT_TRUE(reports_.empty());
}

TEST_F(LoginFlowThreaded, CancelWhileDownloadingTheNavigation) {
    talvex::testing::CNavServer nav;
    Global().GetLocalConfiguration().Load(LocalConfig(nav.Url("primary")), L"");
    nav.SetReply("primary", "200", NavConfig(kRefused, kRefused, kRefused, kRefused, "http://t/"));
    Login().AsyncLogin();
    // No navigation is held in this test, so the sign-in begins with the download. The main thread
    // has not been drained since AsyncLogin, so the state can be checked before a completion is
    // handled.
    ASSERT_TRUE(std::dynamic_pointer_cast<CGainNavStatus>(Login().GetCurrentStatus()));
    Login().CancelLogin();
    // The second call finds the sign-in already cancelled and must stay silent; the expected list
    // has a single report with reason 8.
    Login().CancelLogin();
    ASSERT_TRUE(RunUntil([&] { return nav.Requests().size() == 1; }));
    Settle();
    EXPECT_EQ(reports_, (std::vector<Report>{kStarted, {2, 0, 8, 0}}))
        << "the download's completion changes nothing";
}

TEST_F(LoginFlowThreaded, CancelWhileConnectingThenSignInAgain) {
    // The first rule swallows the REGISTER of the cancelled sign-in. The other two are left for
    // the second sign-in, which reaches the same peer on a new connection.
    CServicePeer peer(Script({"{\"none\": true}", Answer401(), Answer200()}));
    HoldNavConfig(NavConfig(Address(peer.TcpPort()), kRefused, kRefused, kRefused, "http://t/"));
    Login().AsyncLogin();
    ASSERT_TRUE(RunUntil([&] { return Messages(peer, "R").size() == 1; }));
    // Taken before the cancel, because MainLink() needs the connecting state, and held so that its
    // agent can still be made to time out afterwards.
    auto link = MainLink();
    Login().CancelLogin();
    // Checked without draining the main thread: CancelLogin reports before it returns.
    EXPECT_EQ(reports_, (std::vector<Report>{kStarted, {2, 0, 8, 0}}));
    clock_.Advance(std::chrono::seconds(91));  // the first REGISTER's time-out comes back late
    ExpireNow(link->agent);
    ASSERT_TRUE(RunUntil([&] { return !peer.Records("tcp_close").empty(); }));
    Settle();
    EXPECT_EQ(reports_.size(), 2u);
    // Emptied so that the second sign-in can be compared with a full list from its start. That
    // list has no kNav, as the held navigation is used again.
    reports_.clear();
    Login().AsyncLogin();
    ASSERT_TRUE(RunUntilReports(3));
    EXPECT_EQ(reports_, (std::vector<Report>{kStarted, kReg1, kOnline}));
}

TEST_F(LoginFlowThreaded, CancelWhileTheSecondRegisterIsOutClosesItsConnection) {
    CServicePeer peer(Script({Answer401(), "{\"none\": true}"}));
    HoldNavConfig(NavConfig(Address(peer.TcpPort()), kRefused, kRefused, kRefused, "http://t/"));
    Login().AsyncLogin();
    ASSERT_TRUE(RunUntilReports(2));
    ASSERT_TRUE(std::dynamic_pointer_cast<CSapReg2Status>(Login().GetCurrentStatus()));
    // The second REGISTER must be on its way before the clock moves, or nothing can time out.
    ASSERT_TRUE(RunUntil([&] { return Messages(peer, "R").size() == 2; }));
    // The connecting state is over, so the agent comes from the sign-in manager here and not from
    // MainLink(). It is fetched before the cancel, after which the manager gives it up.
    auto agent = Sap().GetUserAgent();
    Login().CancelLogin();
    EXPECT_EQ(reports_, (std::vector<Report>{kStarted, kReg1, {2, 0, 8, 0}}));
    clock_.Advance(std::chrono::seconds(91));
    ExpireNow(agent);
    ASSERT_TRUE(RunUntil([&] { return !peer.Records("tcp_close").empty(); }));
    Settle();
    EXPECT_EQ(reports_.size(), 3u);
    EXPECT_FALSE(Sap().GetUserAgent());
}

TEST_F(LoginFlowThreaded, CancelWhenSignedInSignsOut) {
    CServicePeer peer(Script({Answer401(), Answer200()}));
    HoldNavConfig(NavConfig(Address(peer.TcpPort()), kRefused, kRefused, kRefused, "http://t/"));
    Login().AsyncLogin();
    ASSERT_TRUE(RunUntilReports(3));
    Login().CancelLogin();
    ASSERT_TRUE(RunUntilReports(5));
    EXPECT_EQ(reports_[3], (Report{4, 8, 0, 0}));
    EXPECT_EQ(reports_[4], (Report{8, 0, 0, 0}));
}

TEST_F(LoginFlowThreaded, DeregistrationByTheServiceSignsOut) {
    // The event is escaped twice: once for C++ and once for the JSON script, whose body string
    // itself contains quotes.
    const std::string bn =
        "{\"request\": {\"method\": \"BN\", \"uri\": \"sip:7000@talvex.example\", \"headers\": "
        "[[\"N\", \"registration\"], [\"I\", \"5\"], [\"Q\", \"1 BN\"]], \"body\": "
        "\"<events><event type=\\\"deregistered\\\"/></events>\"}}";
    // The rule has no limit on its uses, so any further heartbeat would bring the event again.
    // That is what the second tick below relies on.
    CServicePeer peer(Script({Answer401(), Answer200()},
                             "{\"method\": \"O\", \"actions\": [{\"status\": 200}, " + bn + "]},"));
    HoldNavConfig(NavConfig(Address(peer.TcpPort()), kRefused, kRefused, kRefused, "http://t/"));
    Login().AsyncLogin();
    ASSERT_TRUE(RunUntilReports(3));
    Tick(std::chrono::seconds(31));  // the heartbeat makes the peer send the event
    ASSERT_TRUE(RunUntilReports(4));
    // A sign-out by the service goes straight from 4 to 0 with reason 2, without the step through
    // 8 that a logout by the client takes.
    EXPECT_EQ(reports_[3], (Report{4, 0, 2, 0}));
    EXPECT_FALSE(Login().HasLogon());
    EXPECT_FALSE(Sap().IsSignedIn());
    Tick(std::chrono::seconds(31));
    Settle();
    EXPECT_EQ(reports_.size(), 4u) << "a second event after it reports nothing";
}

TEST_F(LoginFlowThreaded, ConnectionLossReportsOnceAndALaterLogoutEndsOffline) {
    CServicePeer peer(Script({Answer401(), Answer200()},
                             "{\"method\": \"O\", \"actions\": [{\"close\": true}]},"));
    HoldNavConfig(NavConfig(Address(peer.TcpPort()), kRefused, kRefused, kRefused, "http://t/"));
    Login().AsyncLogin();
    ASSERT_TRUE(RunUntilReports(3));
    Tick(std::chrono::seconds(31));
    ASSERT_TRUE(RunUntilReports(4));
    EXPECT_EQ(reports_[3], (Report{4, 16, 1, 0}));
    EXPECT_FALSE(Sap().IsSignedIn());
    Login().AsyncLogout();
    // Called twice on purpose: the first call moves 16 to 0, the second finds the session offline
    // and adds nothing.
    Login().AsyncLogout();
    Settle(5);
    ASSERT_EQ(reports_.size(), 5u);
    EXPECT_EQ(reports_[4], (Report{16, 0, 0, 0})) << "no logout REGISTER on a dead connection";
    // The two are the first registration and the answer to its challenge.
    EXPECT_EQ(Messages(peer, "R").size(), 2u);
}

TEST_F(LoginFlowThreaded, AKeepLogonRefusedThreeTimesCountsAsAConnectionLoss) {
    CServicePeer peer(Script({Answer401(), Answer200("600")},
                             "{\"method\": \"R\", \"event\": \"KeepAlive\", \"actions\": [" +
                                 AnswerStatus(500) + "]},"));
    HoldNavConfig(NavConfig(Address(peer.TcpPort()), kRefused, kRefused, kRefused, "http://t/"));
    Login().AsyncLogin();
    ASSERT_TRUE(RunUntilReports(3));
    const auto keepLogons = [&] {
        std::size_t n = 0;
        for (const auto& r : Messages(peer, "R")) n += Header(r, "N") == "KeepAlive";
        return n;
    };
    // Each wait ticks the clock on until the next try has gone out; a try is
    // armed only once the refusal of the one before has arrived.
    const auto tickUntil = [&](int seconds, std::size_t tries) {
        return RunUntil([&] {
            Tick(std::chrono::seconds(seconds));
            return keepLogons() == tries;
        });
    };
    // 401 is one second past the first keep-logon at 400, two thirds of 600. The 31 used
    // afterwards is enough to bring on a retry.
    ASSERT_TRUE(tickUntil(401, 1));
    ASSERT_TRUE(tickUntil(31, 2));
    EXPECT_EQ(reports_.size(), 3u) << "still signed in while it retries";
    ASSERT_TRUE(tickUntil(31, 3));
    ASSERT_TRUE(RunUntilReports(4));
    EXPECT_EQ(reports_[3], (Report{4, 16, 1, 0}));
    EXPECT_FALSE(Sap().IsSignedIn());
    EXPECT_TRUE(RunUntil([&] { return !peer.Records("tcp_close").empty(); }));
    auto all = Messages(peer, "R");
    // Registration took sequence numbers 1 and 2 and the three tries 3, 4 and 5. That the last
    // REGISTER has 5 also shows that no logout request followed the loss.
    EXPECT_EQ(Header(all.back(), "Q"), "5 R") << "each try the next CSeq";
}

}  // namespace
