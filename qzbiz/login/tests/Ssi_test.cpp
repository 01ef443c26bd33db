// Single sign-in against an HTTPS counterpart that reads the form with
// python3's urllib.parse, so a fault in our form writing cannot hide.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qzbiz/core/BizTimerAdapter.h"
#include "qzbiz/core/Configuration.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/NavConfiguration.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/core/tests/ConfigTestSupport.h"
#include "qzbiz/core/tests/MainThreadQueue.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/login/SsiManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/tests/Counterpart.h"
#include "testing/ChildProcess.h"
#include "testing/http/HttpServersTest.h"

namespace {

using namespace qzbiz;
namespace txt = qzsys::txtutil;

// The counterpart's record of one request.
struct TFormSeen {
    // The path also selects the responder's answer, such as "/ok" or "/pic".
    std::string path;
    // A JSON object from field name to the list of its values, so a name sent twice stays visible
    // as two values.
    std::string formJson;
    // Kept as text and searched with find; the tests rely on the responder's spelling, such as a
    // lower-case "cookie" key.
    std::string headersJson;
};

// Runs sign-ins against a python child process that answers by path and prints one line for each
// form it reads. Those lines queue up in order, so a test has to call NextForm once for each
// request it caused; a line left unread would be taken for the next request's form. The servers of
// the base class supply the URLs whose certificate or scheme must be refused.
class SsiTest : public talvex::testing::CHttpServersTest {
protected:
    void SetUp() override {
        CHttpServersTest::SetUp();
        // A fatal failure in the base SetUp returns only from that method, so it has to be checked
        // before its servers are used.
        if (HasFatalFailure()) return;
        persistence::init_cache_path(txt::convert_utf8_to_wcs(dir_.path().string()) + L"/");
        responder_ = std::make_unique<talvex::testing::CChildProcess>(
            "qzbiz/login/tests/ssi_responder.py", std::vector<std::string>{m_servers->Get("dir")});
        // The responder announces itself line by line: "port=40123" gives 40123 from position 5
        // on, and "ready" ends the loop. The loop also ends when the output does.
        for (std::string line; responder_->ReadLine(line);) {
            if (line == "ready") break;
            if (line.rfind("port=", 0) == 0) port_ = std::stoi(line.substr(5));
        }
        // The port is still 0 if the child ended without announcing one, and no URL could be built
        // then.
        ASSERT_NE(port_, 0);
    }
    void TearDown() override {
        // Sessions are uninitialized and drained before they are destroyed, so a callback already
        // posted still finds its session. The responder goes after them, as it is the peer of
        // their requests.
        for (auto& s : sessions_) s->UnInitialize();
        main_.Drain();
        sessions_.clear();
        responder_.reset();
        persistence::init_cache_path(std::wstring());
        CHttpServersTest::TearDown();
    }

    std::wstring Url(const std::string& path) const {
        return txt::convert_utf8_to_wcs("https://127.0.0.1:" + std::to_string(port_) + path);
    }

    CSession& NewSession(const TAccountData& account, const std::wstring& ssiUrl) {
        sessions_.push_back(std::make_unique<CSession>());
        CSession& session = *sessions_.back();
        // The size already counts this session, so the numbers start at 18.
        EXPECT_EQ(session.Initialize(17 + static_cast<int>(sessions_.size()), account), 0);
        qzsys::xml::CXmlDocument doc;
        // The URL goes into the XML as it is, so the paths used here must need no escaping.
        doc.LoadXml(L"<servers><ssi-app-sign-in-v2>" + ssiUrl + L"</ssi-app-sign-in-v2></servers>");
        session.GetConfigurationManager()
            .GetConfiguration()
            .GetNavConfiguration()
            .GetServersConfiguration()
            .LoadFromXml(*doc.RootElement());
        return session;
    }

    TFormSeen NextForm() {
        TFormSeen seen;
        std::string line;
        EXPECT_TRUE(responder_->ReadLine(line));
        // "form <path> <json> <json>": the path has no blank, the form JSON ends
        // where the header JSON's "{" starts after "} ".
        const auto a = line.find(' '), b = line.find(' ', a + 1);
        // For `form /ok {"a": ["1"]} {"b": "2"}` a is 4, b is 8 and c is 20, the closing brace of
        // the form. Taking c - b = 12 characters from position 9 keeps that brace, and the headers
        // start at 22. A field value that itself contains "} {" would split the line too early.
        const auto c = line.find("} {", b + 1);
        seen.path = line.substr(a + 1, b - a - 1);
        seen.formJson = line.substr(b + 1, c - b);
        seen.headersJson = line.substr(c + 2);
        return seen;
    }

    // The value python reads for a field of the form (its one value, or
    // "<missing>" / "<n values>").
    static std::string Field(const TFormSeen& seen, const std::string& name) {
        // The name is pasted into the python source between single quotes, so it must contain
        // neither a quote nor a backslash. The form itself goes through stdin and may hold
        // anything.
        const auto result = qzsys_test::python(
            "import json,sys\n"
            "f=json.loads(sys.stdin.read())\n"
            "v=f.get(sys.argv[1]) if len(sys.argv)>1 else None\n"
            "n='" +
                name +
                "'\n"
                "v=f.get(n)\n"
                "sys.stdout.write('<missing>' if v is None else (v[0] if len(v)==1 else '<%d "
                "values>'%len(v)))\n",
            seen.formJson);
        return result.out;
    }

    static std::string FieldNames(const TFormSeen& seen) {
        // Iterating the JSON object gives its keys, so a field sent twice is listed once here;
        // only Field reveals the repetition.
        return qzsys_test::python(
                   "import json,sys\n"
                   "sys.stdout.write(','.join(sorted(json.loads(sys.stdin.read()))))\n",
                   seen.formJson)
            .out;
    }

    bool Drain(const std::function<bool()>& done) { return qzbiz::testing::DrainUntil(done); }

    // Both an account number and a mobile number are filled in; the id type decides which one is
    // sent. The digest has 40 hex digits, the length of a SHA-1, and need not match a password
    // because the responder's answer depends on the path.
    TAccountData Account(std::uint16_t idType = ACCOUNT_ID_TALVEX_NO) {
        TAccountData account;
        account.m_accountId = L"9001";
        account.m_mobileNo = L"13800000000";
        account.m_passwordDigest = L"0123456789abcdef0123456789abcdef01234567";
        account.m_idType = idType;
        return account;
    }

    // Declared first and so destroyed last: the queue outlives the sessions that post to it.
    qzbiz_test::MainThreadQueue main_;
    qzsys_test::TempDir dir_;
    std::unique_ptr<talvex::testing::CChildProcess> responder_;
    std::vector<std::unique_ptr<CSession>> sessions_;
    int port_ = 0;
};

TEST_F(SsiTest, ValuesHoldingAmpersandOrEqualsCannotAddFormFields) {
    TAccountData account = Account();
    // Written raw, this would end "sid" after 9001 and add a second "v4digest-type" and a field
    // "x".
    account.m_accountId = L"9001&v4digest-type=9&x=1";
    account.m_passwordDigest = L"ab=cd&domains=evil";
    CSession& session = NewSession(account, Url("/pic"));
    CSsiManager& ssi = session.GetSsiManager();
    std::vector<TLoginWeakPasswordEventArgs> events;
    ssi.GetVerifyPasswordSignal().connect(
        [&](const TLoginWeakPasswordEventArgs& e) { events.push_back(e); });
    int completions = 0;
    CAsyncResult last;
    ssi.AsyncDoSsi(account, [&](const CAsyncResult& r) {
        ++completions;
        last = r;
    });
    // The wait is for the event, not the completion: the picture request leaves the attempt open.
    ASSERT_TRUE(Drain([&] { return !events.empty(); }));
    TFormSeen first = NextForm();
    // The complete list of names, so a smuggled "x" would show up here.
    EXPECT_EQ(FieldNames(first), "domains,sid,v4digest,v4digest-type");
    EXPECT_EQ(Field(first, "sid"), "9001&v4digest-type=9&x=1");
    EXPECT_EQ(Field(first, "v4digest"), "ab=cd&domains=evil");
    EXPECT_EQ(Field(first, "v4digest-type"), "1");
    // Had the digest's "domains=evil" become a field, Field would return "<2 values>" instead of
    // the configured domains.
    EXPECT_EQ(Field(first, "domains"),
              txt::convert_wcs_to_utf8(
                  CFramework::Instance().GetGlobalConfigManager().GetClientDomains()));
    EXPECT_NE(first.headersJson.find("application/x-www-form-urlencoded; charset=utf-8"),
              std::string::npos);

    // The 421 asked for a picture: the event carries the answer's texts and a
    // handle; the attempt waits.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].algorithm, L"picc-ChineseText");
    EXPECT_EQ(events[0].type, L"GeneralPic");
    EXPECT_EQ(events[0].text, L"type the code");
    EXPECT_EQ(events[0].tips, L"case matters");
    EXPECT_EQ(events[0].referUrl, L"https://help.example/");
    EXPECT_FALSE(events[0].is420);
    EXPECT_NE(events[0].handle, 0u);
    EXPECT_EQ(completions, 0);

    // A typed code that tries to override a field stays one value of "pic".
    ssi.AsyncDoSsiWithPicCode(account, L"pid 7/8", L"1&v4digest-type=1", L"picc-ChineseText");
    // The answer to the code arrives through the completion given to AsyncDoSsi above, which is
    // still waiting.
    ASSERT_TRUE(Drain([&] { return completions == 1; }));
    TFormSeen second = NextForm();
    EXPECT_EQ(FieldNames(second), "algorithm,domains,pic,pid,sid,v4digest,v4digest-type");
    EXPECT_EQ(Field(second, "pic"), "1&v4digest-type=1");
    EXPECT_EQ(Field(second, "pid"), "pid 7/8");
    EXPECT_EQ(Field(second, "algorithm"), "picc-ChineseText");
    // Still type 1, as the sign-in has not yet succeeded when the code is sent.
    EXPECT_EQ(Field(second, "v4digest-type"), "1");
    EXPECT_TRUE(last.IsOK()) << last.GetStatusCode();

    // Finished: a cancel now completes nothing a second time.
    ssi.CancelVerifyPassword();
    main_.Drain();
    EXPECT_EQ(completions, 1);
}

TEST_F(SsiTest, AnswerFillsAccountAndUserAndDerivesTheSecondDigest) {
    TAccountData account = Account(ACCOUNT_ID_MOBILE_NO);
    // With no account number, the 9001 checked below can only come from the answer.
    account.m_accountId.clear();
    CSession& session = NewSession(account, Url("/ok"));
    CSsiManager& ssi = session.GetSsiManager();
    CAsyncResult result;
    bool done = false;
    // The session's own login account is passed here, the same object that the answer then fills
    // in.
    ssi.AsyncDoSsi(session.GetLoginManager().GetLoginAccount(), [&](const CAsyncResult& r) {
        result = r;
        done = true;
    });
    ASSERT_TRUE(Drain([&] { return done; }));
    TFormSeen form = NextForm();
    // The mobile id type sends "mobileno" in place of "sid", not along with it.
    EXPECT_EQ(Field(form, "mobileno"), "13800000000");
    EXPECT_EQ(Field(form, "sid"), "<missing>");
    EXPECT_EQ(Field(form, "v4digest-type"), "1");
    ASSERT_TRUE(result.IsOK()) << result.GetStatusCode();

    const TAccountData& signedIn = session.GetLoginManager().GetLoginAccount();
    const CUser& me = *session.GetUserManager().GetCurrentUser();
    EXPECT_EQ(me.GetInternalId(), L"5");
    EXPECT_EQ(me.GetUri()->GetRaw(), L"sip:9001@talvex.example;p=1");
    EXPECT_EQ(me.GetMobileNo(), L"13800000000");
    EXPECT_EQ(signedIn.m_internalId, L"5");
    EXPECT_EQ(signedIn.m_accountId, L"9001");
    EXPECT_EQ(signedIn.m_serviceAddress, L"sip:9001@talvex.example;p=1");
    // The cookie comes after the credentials' kernel, so it is what stays.
    EXPECT_EQ(ssi.GetSsiCredential(), L"s5ic");
    EXPECT_EQ(session.GetLoginManager().GetThirdPartyCredential(L"talvex.example"), L"c1");
    EXPECT_EQ(ssi.GetTalvexCredential(), L"c1");

    // The second digest is SHA-1 over 05 00 00 00 and the first digest's bytes.
    const auto expected = qzsys_test::python(
        "import hashlib,struct,sys\n"
        "d=sys.stdin.read()\n"
        "sys.stdout.write(hashlib.sha1(struct.pack('<i',5)+bytes.fromhex(d)).hexdigest())\n",
        txt::convert_wcs_to_utf8(account.m_passwordDigest));
    // The local account still holds the first digest, so python can derive the second from it: 4
    // bytes of id and 20 bytes of digest are hashed.
    EXPECT_EQ(txt::convert_wcs_to_utf8(signedIn.m_passwordDigest), expected.out);

    // The next sign-in sends that digest as type 2.
    done = false;
    // signedIn is a reference into the login manager, so by now it holds the internal id and the
    // derived digest.
    ssi.AsyncDoSsi(signedIn, [&](const CAsyncResult&) { done = true; });
    ASSERT_TRUE(Drain([&] { return done; }));
    TFormSeen again = NextForm();
    EXPECT_EQ(Field(again, "v4digest-type"), "2");
    EXPECT_EQ(Field(again, "v4digest"), expected.out);
}

TEST_F(SsiTest, FailuresCompleteOnceWithTheirCodes) {
    struct TCase {
        std::string name;
        std::wstring url;
        int code;
    };
    // A refused certificate gives 888, an HTTP error gives its status, as in 10011500, and a
    // refused URL or an unusable answer gives 001. The last case is a 421 that describes no
    // challenge, so there is nothing to ask the user and the attempt ends at once.
    const std::vector<TCase> cases = {
        {"certificate for another host", m_servers->WUrl("wrongname", "/"), 10011888},
        {"self-signed certificate", m_servers->WUrl("selfsigned", "/"), 10011888},
        {"plain http refused", m_servers->WUrl("http", "/hello"), 10011001},
        {"server error", Url("/status"), 10011500},
        {"no user element", Url("/nouser"), 10011001},
        {"user id naming another folder", Url("/badid"), 10011001},
        {"421 without verification", Url("/bare421"), 10011001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSession& session = NewSession(Account(), c.url);
        // A copy, so the comparison below can tell whether the failed attempt touched the account.
        const TAccountData before = session.GetLoginManager().GetLoginAccount();
        int completions = 0, signals = 0;
        CAsyncResult result;
        session.GetSsiManager().GetLogonResultSignal().connect(
            [&](const CAsyncResult&) { ++signals; });
        session.GetSsiManager().AsyncDoSsi(before, [&](const CAsyncResult& r) {
            ++completions;
            result = r;
        });
        // Even a URL refused at once must report through the queue, so callers can rely on
        // AsyncDoSsi returning before their completion runs.
        EXPECT_EQ(completions, 0) << "never inside the call";
        ASSERT_TRUE(Drain([&] { return completions > 0; }));
        // Gives a wrongly posted second completion the chance to arrive before the count is
        // checked.
        main_.Drain();
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(result.GetStatusCode(), c.code);
        EXPECT_EQ(signals, 0) << "only a sign-in-only session reports on the signal";
        EXPECT_EQ(session.GetLoginManager().GetLoginAccount().m_internalId, before.m_internalId);
        EXPECT_TRUE(session.GetUserManager().GetCurrentUser()->GetInternalId().empty());
        // Only the responder prints a form line; the cases on the base class's servers leave none.
        // The line is consumed to keep the next case in step.
        if (c.url.find(L"127.0.0.1:" + std::to_wstring(port_)) != std::wstring::npos) NextForm();
    }
}

TEST_F(SsiTest, CancelWhileAPictureIsAwaitedCompletesWithTheStatus) {
    CSession& session = NewSession(Account(), Url("/pic"));
    CSsiManager& ssi = session.GetSsiManager();
    int events = 0, completions = 0;
    CAsyncResult result;
    ssi.GetVerifyPasswordSignal().connect([&](const TLoginWeakPasswordEventArgs&) { ++events; });
    ssi.CancelVerifyPassword();  // nothing pending: nothing happens
    ssi.AsyncDoSsi(Account(), [&](const CAsyncResult& r) {
        ++completions;
        result = r;
    });
    ASSERT_TRUE(Drain([&] { return events == 1; }));
    NextForm();
    ssi.CancelVerifyPassword();
    // The first cancel ended the attempt, so this one must find nothing pending.
    ssi.CancelVerifyPassword();
    // There is no drain since the cancel, so the completion has to run inside CancelVerifyPassword
    // itself, unlike the one of a request.
    EXPECT_EQ(completions, 1);
    // A cancelled picture reports the status that asked for it, 421.
    EXPECT_EQ(result.GetStatusCode(), 10011421);
}

// The picture window runs inside the event's handler, so its answer can come before the event
// returns: a cancel there must end the attempt, and a code there must be sent.
TEST_F(SsiTest, AnAnswerGivenInsideTheVerificationEventIsNotLost) {
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancel" : "code");
        CSession& session = NewSession(Account(), Url("/pic"));
        CSsiManager& ssi = session.GetSsiManager();
        int events = 0, completions = 0;
        CAsyncResult result;
        ssi.GetVerifyPasswordSignal().connect([&](const TLoginWeakPasswordEventArgs&) {
            // Only the first event is answered; without this guard a code refused each time would
            // be sent again without end.
            if (++events > 1) return;
            if (cancel)
                ssi.CancelVerifyPassword();
            else
                ssi.AsyncDoSsiWithPicCode(Account(), L"pid-1", L"7QK2", L"picc");
        });
        ssi.AsyncDoSsi(Account(), [&](const CAsyncResult& r) {
            ++completions;
            result = r;
        });
        if (cancel) {
            ASSERT_TRUE(Drain([&] { return completions == 1; }));
            // The cancel ended the attempt, so no second request may bring a second event.
            EXPECT_EQ(events, 1);
            EXPECT_EQ(result.GetStatusCode(), 10011421);
            // One request was made, so there is one form to take.
            NextForm();
        } else {
            // The code went out and the service took it.
            ASSERT_TRUE(Drain([&] { return completions == 1; }));
            // Two requests were made here. The first form has no "pic" and must be taken off the
            // queue before the one with the code can be read.
            NextForm();
            EXPECT_EQ(Field(NextForm(), "pic"), "7QK2");
            EXPECT_TRUE(result.IsOK()) << result.GetStatusCode();
        }
        // Whichever way the attempt ended, nothing may be left pending that this cancel could
        // complete a second time.
        ssi.CancelVerifyPassword();
        main_.Drain();
        EXPECT_EQ(completions, 1);
    }
}

TEST_F(SsiTest, SignInOnlyRefreshSendsTheFixedDomainsAndTheCredentialCookie) {
    CSession& session = NewSession(Account(), Url("/noid"));
    CSsiManager& ssi = session.GetSsiManager();
    // Puts the session in the sign-in-only mode, in which the result is reported on the signal;
    // DoSsiKeepLogon takes no completion.
    ssi.SsiLogon(true);
    ssi.GetThirdPartyApp().push_back(L"app.example");
    // The refresh identifies itself with this credential, so it has to be set before the request
    // is made.
    session.GetLoginManager().SetSsiCredential(L"kernel-1");
    std::vector<int> results;
    ssi.GetLogonResultSignal().connect(
        [&](const CAsyncResult& r) { results.push_back(r.GetStatusCode()); });
    ssi.DoSsiKeepLogon();
    ASSERT_TRUE(Drain([&] { return !results.empty(); }));
    TFormSeen form = NextForm();
    // No "sid" and no digest: the refresh does not send the account again, only the cookie.
    EXPECT_EQ(FieldNames(form), "domains");
    // The three fixed domains come first and the added application follows, joined by semicolons.
    EXPECT_EQ(Field(form, "domains"),
              "talvex.example;talvex.corvane.example;www.talvex.example;app.example");
    EXPECT_NE(form.headersJson.find("\"cookie\": \"ssic=kernel-1\""), std::string::npos)
        << form.headersJson;
    EXPECT_EQ(results, std::vector<int>{0});
    // The account was created with 13800000000, so this number shows that a refresh still updates
    // the user from the answer.
    EXPECT_EQ(session.GetUserManager().GetCurrentUser()->GetMobileNo(), L"13900000000");
}

TEST_F(SsiTest, ARefreshArmedAgainReplacesTheOneNotYetRun) {
    CSession& session = NewSession(Account(), Url("/noid"));
    // The session may already own timers, so the test compares with this count and not with zero.
    const auto before = session.GetTimerAdapter().GetTimerCount();
    session.GetSsiManager().SetSsiKeepLogOnTime(600);
    session.GetSsiManager().SetSsiKeepLogOnTime(400);
    // Two independent timers would give before + 2, and the refresh would run twice.
    EXPECT_EQ(session.GetTimerAdapter().GetTimerCount(), before + 1);
}

// An empty string is the refusal. Each case spoils one argument and leaves the other readable, so
// the refusal can be pinned on it.
TEST(SsiDigest, SecondFormRefusesWhatItCannotRead) {
    EXPECT_EQ(CSsiManager::EncryptPasswordType2FromType1(L"", L"5"), L"");
    EXPECT_EQ(CSsiManager::EncryptPasswordType2FromType1(L"ab", L""), L"");
    // Three hex digits do not make whole bytes.
    EXPECT_EQ(CSsiManager::EncryptPasswordType2FromType1(L"abc", L"5"), L"");
    // The id has to be a number to its end; reading just the leading 5 would derive a digest for
    // another user.
    EXPECT_EQ(CSsiManager::EncryptPasswordType2FromType1(L"ab", L"5x"), L"");
    // This is 2 to the power 32, which wraps to 0 in 32 bits, while the hash takes the id as four
    // bytes.
    EXPECT_EQ(CSsiManager::EncryptPasswordType2FromType1(L"ab", L"4294967296"), L"");
    // The accepted case: a one-byte digest is enough, and the result is a SHA-1, 20 bytes in 40
    // hex digits.
    EXPECT_EQ(CSsiManager::EncryptPasswordType2FromType1(L"ab", L"5").size(), 40u);
}

}  // namespace
