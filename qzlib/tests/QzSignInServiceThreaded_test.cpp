// Sign-in paths of the client interface against the loopback service that only a client
// program reaches: the service's confirmation question (answer 438 to the second REGISTER
// under client tag 4), which comes to the client's slot 27 and waits for its answer; and an
// agent made for single sign-in only, which keeps its credentials fresh by itself before
// their lifetime ends (the session's timer clock is the test's, so no test waits for it).
#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "qzbiz/core/AsyncResult.h"
#include "qzbiz/core/BizTimerAdapter.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/login/SsiManager.h"
#include "qzlib/QzAccount.h"
#include "qzlib/QzCoreInternal.h"
#include "qzlib/QzLib.h"
#include "qzlib/tests/ServiceFacadeFixture.h"

namespace {

using namespace qzlib_test;

std::vector<int32_t> g_confirmAsked;
void OnConfirmAsked(int32_t agent) { g_confirmAsked.push_back(agent); }
std::vector<int32_t> g_ssiResults;
void OnSsiSignedIn(int32_t, int32_t result) { g_ssiResults.push_back(result); }

class QzSignInServiceThreaded : public ServiceFacadeTest {
protected:
    void SetUp() override {
        ServiceFacadeTest::SetUp();
        g_confirmAsked.clear();
        g_ssiResults.clear();
        m_savedTag = Global().GetClientTag();
    }
    void TearDown() override {
        Global().SetClientTag(m_savedTag);
        ServiceFacadeTest::TearDown();
    }

    // An agent for the account with slot 27 registered, its sign-in started; every status
    // change lands in `m_statuses` (new status, code).
    int StartSignIn(const std::string& sid, const std::string& password) {
        const int agent = QzCreateAgent();
        m_ids.push_back(qzsys::txtutil::convert_utf8_to_wcs(sid));
        m_digests.push_back(qzsys::txtutil::convert_to_hex_wcs(
            qzsys::crypto::simple_sha1_buf(m_service.PwdDomain() + ":" + password),
            qzsys::txtutil::hex_case_lower));
        _QzLoginAccountData account{m_ids.back().c_str(),     nullptr, nullptr, nullptr,
                                    m_digests.back().c_str(), 1,       400};
        EXPECT_EQ(QzAgentInit(agent, account), 0);
        m_signedIn.push_back(agent);
        _QzSignalSet table{};
        table.OnVersionUnsupported = &OnConfirmAsked;
        EXPECT_EQ(QzRegisterEventHandlers(agent, table), 0);
        auto session = qzlib::find_session(agent);
        if (!session) return 0;
        m_watch = session->GetLoginManager().LogonStatusChanged().connect(
            [this](const qzbiz::_QzLogonStatusChangedArgs& a) {
                m_statuses.emplace_back(a.newStatus, a.code);
            });
        EXPECT_EQ(QzLogon(agent, 0, 400), 0);
        return agent;
    }
    // The timer tick QzProcessMessage runs (this fixture runs the core without QzInit).
    static void Tick() { qzbiz::CFramework::Instance().ProcessTimerMessage(); }
    int LastStatus() const { return m_statuses.empty() ? -1 : m_statuses.back().first; }

    uint8_t m_savedTag = 0;
    std::vector<std::wstring> m_ids, m_digests;
    std::vector<std::pair<int, int>> m_statuses;
    boost::signals2::scoped_connection m_watch;
};

// The question reaches the client once; the sign-in waits, then goes on or ends as the user
// answers. Each case is one sign-in of Alice's.
TEST_F(QzSignInServiceThreaded, TheConfirmationQuestionReachesSlot27AndTheAnswerDecides) {
    struct Case {
        const char* name;
        bool answer;
        int outcome;
    } cases[] = {{"confirmed", true, qzbiz::LOGIN_STATUS_ONLINE},
                 {"refused", false, qzbiz::LOGIN_STATUS_OFFLINE}};
    Global().SetClientTag(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_confirmAsked.clear();
        m_statuses.clear();
        ASSERT_TRUE(m_service.Fault("916000001", "reg2", "438"));
        const int agent = StartSignIn("916000001", "alice-pass1");
        ASSERT_NE(agent, 0);
        ASSERT_TRUE(Pump([&] { return !g_confirmAsked.empty(); }));
        EXPECT_EQ(g_confirmAsked, std::vector<int32_t>{agent});
        EXPECT_EQ(LastStatus(), qzbiz::LOGIN_STATUS_SIGNING_IN) << "the sign-in waits";
        EXPECT_FALSE(m_service.SignedIn("916000001"));

        EXPECT_EQ(QzConfirmed(agent, c.answer), 0);
        ASSERT_TRUE(Pump([&] {
            return LastStatus() == qzbiz::LOGIN_STATUS_ONLINE ||
                   LastStatus() == qzbiz::LOGIN_STATUS_OFFLINE;
        }));
        EXPECT_EQ(LastStatus(), c.outcome);
        EXPECT_EQ(m_service.SignedIn("916000001"), c.answer);
        if (!c.answer)
            EXPECT_EQ(m_statuses.back().second,
                      qzbiz::CAsyncResult::ComposeStatusCode(1003, qzbiz::ASYNC_KIND_PELQ, 438));
        EXPECT_EQ(g_confirmAsked.size(), 1u);
        m_watch.disconnect();
        QzDeleteAgent(agent);
        m_signedIn.pop_back();
        Pump([] { return true; });
    }
}

// Under the desktop's own client tag the same answer is a failure: nothing is asked.
TEST_F(QzSignInServiceThreaded, OutsideTag4A438FailsTheSignInWithoutAQuestion) {
    Global().SetClientTag(5);
    ASSERT_TRUE(m_service.Fault("916000001", "reg2", "438"));
    const int agent = StartSignIn("916000001", "alice-pass1");
    ASSERT_NE(agent, 0);
    ASSERT_TRUE(Pump([&] { return LastStatus() == qzbiz::LOGIN_STATUS_OFFLINE; }));
    EXPECT_TRUE(g_confirmAsked.empty());
}

// The service's credentials live 7200 s; a sign-in-only agent refreshes them by itself at two
// thirds of that, with the kernel credential as its cookie, and reports each refresh on slot 1.
TEST_F(QzSignInServiceThreaded, ASignInOnlyAgentRefreshesItsCredentialBeforeItsLifetimeEnds) {
    const int agent = QzCreateAgent();
    const std::wstring id = L"916000002";
    const std::wstring digest = qzsys::txtutil::convert_to_hex_wcs(
        qzsys::crypto::simple_sha1_buf(m_service.PwdDomain() + ":bob & = pass"),
        qzsys::txtutil::hex_case_lower);
    _QzLoginAccountData account{id.c_str(), nullptr, nullptr, nullptr, digest.c_str(), 1, 400};
    ASSERT_EQ(QzAgentInitSsiLogon(agent, account), 0);
    m_signedIn.push_back(agent);
    auto session = qzlib::find_session(agent);
    ASSERT_TRUE(session);
    std::int64_t now = 1000;
    session->GetTimerAdapter().SetClock([&now] { return now; });
    _QzSignalSet table{};
    table.OnSsiSignedIn = &OnSsiSignedIn;
    ASSERT_EQ(QzRegisterEventHandlers(agent, table), 0);

    ASSERT_EQ(QzSsiLogon(agent), 0);
    ASSERT_TRUE(Pump([] { return !g_ssiResults.empty(); }));
    EXPECT_EQ(g_ssiResults, std::vector<int32_t>{0});
    const std::wstring first = session->GetSsiManager().GetSsiCredential();
    EXPECT_FALSE(first.empty());
    EXPECT_FALSE(session->GetSsiManager().GetTalvexCredential().empty());
    EXPECT_TRUE(m_service.Records("sso_refresh").empty());
    EXPECT_FALSE(m_service.SignedIn("916000002")) << "no Pelq sign-in";

    // Two thirds of the lifetime gone, not more: nothing yet.
    now += 4800;
    Tick();
    Pump([] { return true; });
    EXPECT_EQ(g_ssiResults.size(), 1u);
    // Past it the refresh goes out, and its new credentials arm the next one.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        now += round == 1 ? 1 : 4801;
        Tick();
        ASSERT_TRUE(Pump([&] { return g_ssiResults.size() == static_cast<size_t>(1 + round); }));
        EXPECT_EQ(g_ssiResults.back(), 0);
        const auto refreshes = m_service.Records("sso_refresh");
        ASSERT_EQ(refreshes.size(), static_cast<size_t>(round));
        EXPECT_NE(refreshes.back().find("ssic="), std::string::npos) << refreshes.back();
    }
    EXPECT_NE(session->GetSsiManager().GetSsiCredential(), first) << "the service issued anew";
    // Only such an agent has this sign-in, and it has no other.
    EXPECT_EQ(QzSsiLogon(agent + 1000), QZ_NO_AGENT);
    EXPECT_EQ(QzLogon(agent, 0, 400), QZ_BAD_ARGUMENT);
}

}  // namespace
