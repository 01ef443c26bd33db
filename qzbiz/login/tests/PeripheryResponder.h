// Shared by the account tests that talk HTTP(S): a session on the test thread
// (which plays the main thread) and periphery_responder.py, which records each
// request as python's urllib.parse reads it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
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
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/tests/Counterpart.h"
#include "testing/ChildProcess.h"
#include "testing/http/HttpServersTest.h"

namespace periphery_test {

using namespace qzbiz;

inline std::string U8(const std::wstring& w) { return qzsys::txtutil::convert_wcs_to_utf8(w); }
inline std::wstring W(const std::string& s) { return qzsys::txtutil::convert_utf8_to_wcs(s); }
// Packs a result into one decimal number: Code(2001, 1, 404) is 20010000 + 1000 + 404 = 20011404.
// A detail has to stay below 1000 or it runs into the kind.
constexpr int Code(int op, int kind, int detail) { return op * 10000 + kind * 1000 + detail; }

// One request as the responder saw it (a JSON line).
struct TSeen {
    std::string json;
    // A python expression over `r` (the record), printed with str().
    std::string Py(const std::string& expression) const {
        // The record goes in on stdin and becomes r, so it needs no quoting in the script. The
        // doubled parentheses turn "r['m'], r['p']" into one tuple, which prints like "('POST',
        // '/profile/get')".
        auto run = qzsys_test::python(
            "import json,sys\nr=json.loads(sys.stdin.read())\nsys.stdout.write(str((" + expression +
                ")))\n",
            json);
        EXPECT_EQ(run.exit_code, 0) << run.err << json;
        return run.out;
    }
};

class CResponder {
public:
    explicit CResponder(const std::string& serversDir, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{serversDir};
        args.insert(args.end(), extra.begin(), extra.end());
        m_child = std::make_unique<talvex::testing::CChildProcess>(
            "qzbiz/login/tests/periphery_responder.py", args);
        // Reading stops at "ready" or when the child's output ends. Text without "=" and unknown
        // keys are skipped, and a value runs from the first "=" on, so it may contain more of
        // them.
        for (std::string line; m_child->ReadLine(line);) {
            if (line == "ready") break;
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            if (key == "http") m_http = std::stoi(value);
            if (key == "https") m_https = std::stoi(value);
            if (key == "proxy") m_proxy = std::stoi(value);
            if (key == "proxy_log") m_proxyLog = value;
        }
        // A port still at 0 was never announced by the child. This is an EXPECT because gtest's
        // ASSERT macros return from the function and cannot be used in a constructor.
        EXPECT_NE(m_https, 0);
    }
    std::wstring Https(const std::string& path) const {
        return W("https://127.0.0.1:" + std::to_string(m_https) + path);
    }
    std::wstring Http(const std::string& path) const {
        return W("http://127.0.0.1:" + std::to_string(m_http) + path);
    }
    // The next recorded request; call only when one is known to have arrived.
    TSeen Next() {
        // Each call takes one record, in the order written, so a test has to consume the requests
        // it causes before it can look at a later one.
        TSeen seen;
        EXPECT_TRUE(m_child->ReadLine(seen.json));
        return seen;
    }
    int ProxyPort() const { return m_proxy; }
    const std::string& ProxyLog() const { return m_proxyLog; }

private:
    std::unique_ptr<talvex::testing::CChildProcess> m_child;
    int m_http = 0, m_https = 0, m_proxy = 0;
    std::string m_proxyLog;
};

class CPeripheryTest : public talvex::testing::CHttpServersTest {
protected:
    void SetUp() override {
        CHttpServersTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be asked
        // for here before m_servers is used.
        if (HasFatalFailure()) return;
        persistence::init_cache_path(W(dir_.path().string()) + L"/");
        responder_ = std::make_unique<CResponder>(m_servers->Get("dir"), ResponderArgs());
        TAccountData account;
        account.m_internalId = L"9001";
        account.m_accountId = L"900";
        ASSERT_EQ(session_.Initialize(23, account), 0);
        // user_ shares the session's own user, so the tests can see through it what an answer has
        // changed.
        user_ = session_.GetUserManager().GetCurrentUser();
        user_->SetUri(L"sip:900@talvex.example");
        user_->SetInternalId(L"9001");
        user_->SetSid(L"900");
    }
    void TearDown() override {
        // The session is closed and its queued work run before the responder goes away; the cache
        // path is then emptied so that the next test does not inherit it.
        session_.UnInitialize();
        main_.Drain();
        responder_.reset();
        persistence::init_cache_path(std::wstring());
        CHttpServersTest::TearDown();
    }
    virtual std::vector<std::string> ResponderArgs() { return {}; }

    CNavConfiguration& Nav() {
        return session_.GetConfigurationManager().GetConfiguration().GetNavConfiguration();
    }
    // Lays a navigation section (its XML) over the session's configuration.
    void LoadServers(const std::wstring& inner) {
        qzsys::xml::CXmlDocument doc;
        // inner is pasted in as it is, so it must be well-formed XML with its special characters
        // already escaped.
        doc.LoadXml(L"<servers>" + inner + L"</servers>");
        Nav().GetServersConfiguration().LoadFromXml(*doc.RootElement());
    }
    void LoadApplications(const std::wstring& inner) {
        qzsys::xml::CXmlDocument doc;
        doc.LoadXml(L"<http-applications>" + inner + L"</http-applications>");
        Nav().GetHttpApplicationsConfiguration().LoadFromXml(*doc.RootElement());
    }
    bool Drain(const std::function<bool()>& done) { return qzbiz::testing::DrainUntil(done); }

    // Members are destroyed in reverse order, so the session goes before the responder, the
    // directory and the queue it worked with.
    qzbiz_test::MainThreadQueue main_;
    qzsys_test::TempDir dir_;
    std::unique_ptr<CResponder> responder_;
    CSession session_;
    std::shared_ptr<CUser> user_;
};

}  // namespace periphery_test
