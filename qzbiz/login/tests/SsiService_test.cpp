// Single sign-in against the loopback login service: the service checks the
// form with urllib.parse (strict) and the digests against its accounts, and
// serves picture challenges and a wrong-name certificate.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qzbiz/core/Configuration.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/NavConfiguration.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/core/tests/ConfigTestSupport.h"
#include "qzbiz/core/tests/MainThreadQueue.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/login/SsiManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzsys/HttpRequest.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/tests/Counterpart.h"
#include "testing/service/LoginService.h"

namespace {

using namespace qzbiz;
namespace txt = qzsys::txtutil;

// Each test gets a new service, cache directory and set of sessions. Tests build a session with
// NewSession, which points it at a sign-in URL, and then run SignIn or drive the session's
// CSsiManager themselves. Completions arrive through the main thread queue, so a test sees a
// result only while it drains.
class SsiServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(qzsys::http::CHttpRequest::Initialize()); }
    static void TearDownTestSuite() { qzsys::http::CHttpRequest::UnInitialize(); }

    void SetUp() override {
        service_ = std::make_unique<talvex::testing::CLoginService>();
        // The CA bundle and the cache path are process-wide settings, so SetUp points both at this
        // test's objects and TearDown resets them.
        qzsys::http::CHttpRequest::SetCaBundle(service_->CaPath());
        persistence::init_cache_path(txt::convert_utf8_to_wcs(dir_.path().string()) + L"/");
    }
    void TearDown() override {
        // The order matters: uninitialize the sessions, drain what is already posted while the
        // objects still exist, and only then destroy them.
        for (auto& s : sessions_) s->UnInitialize();
        main_.Drain();
        sessions_.clear();
        persistence::init_cache_path(std::wstring());
        qzsys::http::CHttpRequest::SetCaBundle("");
        if (service_) {
            // A test that provokes a refusal on purpose has to clear the service's failure list
            // itself, or it fails here.
            EXPECT_EQ(service_->Failures(), "[]");
        }
    }

    // Type 1: SHA-1 of "pwd_domain:password", as python computes it.
    std::wstring Type1(const std::string& password) const {
        // The text goes in through stdin, not into the program source, so a password with quotes
        // or blanks needs no escaping.
        const auto py = qzsys_test::python(
            "import hashlib,sys\n"
            "sys.stdout.write(hashlib.sha1(sys.stdin.read().encode()).hexdigest())\n",
            service_->PwdDomain() + ":" + password);
        return txt::convert_utf8_to_wcs(py.out);
    }

    CSession& NewSession(const TAccountData& account, const std::string& ssoUrl) {
        // The vector holds pointers, so the returned reference stays valid when a later session
        // makes the vector grow.
        sessions_.push_back(std::make_unique<CSession>());
        CSession& session = *sessions_.back();
        // The size is read after the push, so the first session gets 51 and the second 52.
        EXPECT_EQ(session.Initialize(50 + static_cast<int>(sessions_.size()), account), 0);
        qzsys::xml::CXmlDocument doc;
        // The URL is pasted into the XML unescaped, so it must not contain an ampersand or an
        // angle bracket.
        doc.LoadXml(L"<servers><ssi-app-sign-in-v2>" + txt::convert_utf8_to_wcs(ssoUrl) +
                    L"</ssi-app-sign-in-v2></servers>");
        session.GetConfigurationManager()
            .GetConfiguration()
            .GetNavConfiguration()
            .GetServersConfiguration()
            .LoadFromXml(*doc.RootElement());
        return session;
    }

    TAccountData Bob() const {
        TAccountData account;
        account.m_accountId = L"916000002";
        account.m_passwordDigest = Type1("bob & = pass");
        account.m_idType = ACCOUNT_ID_TALVEX_NO;
        return account;
    }

    CAsyncResult SignIn(CSession& session, const TAccountData& account) {
        bool done = false;
        CAsyncResult result;
        // The completion writes to locals of this method, which is why it waits here; a result
        // left at its default comes with a failed expectation.
        session.GetSsiManager().AsyncDoSsi(account, [&](const CAsyncResult& r) {
            result = r;
            done = true;
        });
        EXPECT_TRUE(qzbiz::testing::DrainUntil([&] { return done; }));
        return result;
    }

    // Members are destroyed in reverse order, so the queue, declared first, outlives the sessions
    // and the service.
    qzbiz_test::MainThreadQueue main_;
    qzsys_test::TempDir dir_;
    std::unique_ptr<talvex::testing::CLoginService> service_;
    std::vector<std::unique_ptr<CSession>> sessions_;
};

TEST_F(SsiServiceTest, SignsInWithBothDigestForms) {
    CSession& session = NewSession(Bob(), service_->SsoUrl());
    const CAsyncResult first = SignIn(session, Bob());
    ASSERT_TRUE(first.IsOK()) << first.GetStatusCode() << " " << service_->Failures();
    // This is a reference into the login manager, so it shows what the sign-in wrote; the next
    // sign-in gets a copy.
    const TAccountData& account = session.GetLoginManager().GetLoginAccount();
    EXPECT_EQ(account.m_internalId, L"100002");
    EXPECT_EQ(session.GetUserManager().GetCurrentUser()->GetInternalId(), L"100002");
    EXPECT_EQ(account.m_mobileNo, L"13800000002");
    EXPECT_FALSE(session.GetSsiManager().GetSsiCredential().empty());
    EXPECT_FALSE(session.GetLoginManager()
                     .GetThirdPartyCredential(
                         talvex::testing::CLoginService::Wide(service_->ServiceDomain()))
                     .empty());

    // The derived second form is accepted by the service on the next sign-in.
    const TAccountData second = account;
    const CAsyncResult again = SignIn(session, second);
    EXPECT_TRUE(again.IsOK()) << again.GetStatusCode() << " " << service_->Failures();

    TAccountData wrong = Bob();
    // One letter short of the real password: the digest is well formed and only its value is
    // wrong.
    wrong.m_passwordDigest = Type1("bob & = pas");
    CSession& other = NewSession(wrong, service_->SsoUrl());
    // The last three digits carry the answer's status: 1001 * 10000 + 1 * 1000 + 401.
    EXPECT_EQ(SignIn(other, wrong).GetStatusCode(), 10011401);
    EXPECT_NE(service_->Failures().find("wrong password digest"), std::string::npos);
    ASSERT_TRUE(service_->Ok("clear_failures"));
}

TEST_F(SsiServiceTest, PictureChallengeIsAnsweredWithTheTypedCode) {
    ASSERT_TRUE(
        service_->Ok("set 916000002 sso_verification {\"status\":421,\"algorithm\":\"picc\","
                     "\"type\":\"GeneralPic\",\"code\":\"7QK2\",\"times\":-1}"));
    CSession& session = NewSession(Bob(), service_->SsoUrl());
    CSsiManager& ssi = session.GetSsiManager();
    std::vector<TLoginWeakPasswordEventArgs> events;
    ssi.GetVerifyPasswordSignal().connect(
        [&](const TLoginWeakPasswordEventArgs& e) { events.push_back(e); });
    // AsyncDoSsiWithPicCode takes no completion; the one given to AsyncDoSsi stays pending through
    // both codes and must run once.
    int completions = 0;
    CAsyncResult result;
    ssi.AsyncDoSsi(Bob(), [&](const CAsyncResult& r) {
        ++completions;
        result = r;
    });
    ASSERT_TRUE(qzbiz::testing::DrainUntil([&] { return events.size() == 1; }));
    EXPECT_EQ(events[0].algorithm, L"picc");
    EXPECT_EQ(events[0].type, L"GeneralPic");
    EXPECT_FALSE(events[0].is420);

    // A wrong code that tries to smuggle fields is one wrong "pic": asked again.
    ssi.AsyncDoSsiWithPicCode(Bob(), L"p1", L"7QK2&pic=7QK2", events[0].algorithm);
    // A second event means the code was refused. Unescaped, the text would have split into two
    // "pic" fields, the second holding the right code.
    ASSERT_TRUE(qzbiz::testing::DrainUntil([&] { return events.size() == 2; }));
    EXPECT_NE(events[1].handle, events[0].handle);
    EXPECT_EQ(completions, 0);

    ssi.AsyncDoSsiWithPicCode(Bob(), L"p1", L"7QK2", events[1].algorithm);
    ASSERT_TRUE(qzbiz::testing::DrainUntil([&] { return completions == 1; }));
    EXPECT_TRUE(result.IsOK()) << result.GetStatusCode();
    // The attempt is over, so this cancel must not run the completion again.
    ssi.CancelVerifyPassword();
    main_.Drain();
    EXPECT_EQ(completions, 1);
}

TEST_F(SsiServiceTest, WrongNameCertificateFailsWithoutAnAnswer) {
    std::string url = service_->SsoUrl();
    const std::string https = ":" + std::to_string(service_->Port("https"));
    // Only the port changes, so the form would go to the same host and path. The URL must contain
    // the port, since replace throws when find returns npos.
    url.replace(url.find(https), https.size(),
                ":" + std::to_string(service_->Port("https_wrong_name")));
    CSession& session = NewSession(Bob(), url);
    // The handshake fails before any HTTP answer, so the code ends in 888 and not in a status.
    EXPECT_EQ(SignIn(session, Bob()).GetStatusCode(), 10011888);
    EXPECT_TRUE(session.GetLoginManager().GetLoginAccount().m_internalId.empty());
}

}  // namespace
