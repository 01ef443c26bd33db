// A session signed in for real against the loopback service (testing/service): navigation,
// single sign-in over HTTPS with the per-run CA, both registrations, on the test clock; and
// the service's records read back with python, as the service wrote them.
//
// Contract: the test thread plays the main thread; every wait drains it and gives up after
// ten seconds (a hang, never a deadline). TearDown expects that every request passed the
// service's checks.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qzbiz/login/LoginManager.h"
#include "qzbiz/login/tests/LoginTestSupport.h"
#include "qzsys/HttpRequest.h"
#include "qzsys/tests/Counterpart.h"
#include "testing/service/LoginService.h"

namespace service_test {

using login_test::Report;
using talvex::testing::CLoginService;

inline const std::string kAlice = "916000001";
inline const std::string kBob = "916000002";
inline const Report kOnline{2, 4, 0, 0};

inline std::string U8(const std::wstring& w) { return qzsys::txtutil::convert_wcs_to_utf8(w); }
inline std::wstring W(const std::string& s) { return qzsys::txtutil::convert_utf8_to_wcs(s); }
constexpr int Code(int op, int kind, int detail) { return op * 10000 + kind * 1000 + detail; }

class CServiceSignInTest : public login_test::SignInTest {
protected:
    void SetUp() override {
        SignInTest::SetUp();
        if (HasFatalFailure()) return;
        Global().GetLocalConfiguration().Load(
            CLoginService::Wide(service_.ClientConfiguration(
                "<TestConnectionUrl>" +
                CLoginService::Field(service_.ReadyLine(), "test_connection_url") +
                "</TestConnectionUrl>")),
            L"");
        qzsys::http::CHttpRequest::SetCaBundle(service_.CaPath());
    }
    void TearDown() override {
        SignInTest::TearDown();
        qzsys::http::CHttpRequest::SetCaBundle("");
        EXPECT_EQ(service_.Failures(), "[]") << "every request passed the service's checks";
    }

    qzbiz::TAccountData Account() const override {
        qzbiz::TAccountData account;
        account.m_accountId = W(kAlice);
        account.m_passwordDigest = qzsys::txtutil::convert_to_hex_wcs(
            qzsys::crypto::simple_sha1_buf("talvex.corvane.example:alice-pass1"),
            qzsys::txtutil::hex_case_lower);
        account.m_presence = 400;
        account.m_idType = qzbiz::ACCOUNT_ID_TALVEX_NO;
        return account;
    }

    // The whole sign-in, to online.
    void SignIn() {
        const std::size_t before = reports_.size();
        Login().AsyncLogin();
        ASSERT_TRUE(RunUntil([&] {
            return reports_.size() > before &&
                   (reports_.back() == kOnline || reports_.back().newStatus == 0);
        })) << ::testing::PrintToString(reports_);
        ASSERT_EQ(reports_.back(), kOnline) << ::testing::PrintToString(reports_);
    }

    // Starts an operation whose completion takes one argument, waits for it, lets anything
    // already on its way arrive and checks that the completion ran exactly once.
    template <class R, class Start>
    R Once(Start start) {
        int runs = 0;
        R got{};
        start([&](const R& r) {
            ++runs;
            got = r;
        });
        EXPECT_TRUE(RunUntil([&] { return runs > 0; }));
        Settle(5);
        EXPECT_EQ(runs, 1);
        return got;
    }

    // One control command whose reply must be ok.
    std::string Ok(const std::string& line) {
        const std::string reply = service_.Command(line);
        EXPECT_NE(reply.find("\"ok\": true"), std::string::npos) << line << " -> " << reply;
        return reply;
    }
    // The records of one kind, in order.
    std::vector<std::string> Records(const std::string& kind) const {
        return service_.Records("\"kind\": \"" + kind + "\"");
    }
    // A python expression over `r`, the last record of `kind` (json.loads), printed with str().
    std::string FromLast(const std::string& kind, const std::string& expression) const {
        const auto records = Records(kind);
        if (records.empty()) return "<no " + kind + " record>";
        return Py("r=json.loads(sys.stdin.read())\nsys.stdout.write(str((" + expression + ")))",
                  records.back());
    }
    // A python expression over `r`, a JSON reply (json.loads), printed with str().
    static std::string FromJson(const std::string& json, const std::string& expression) {
        return Py("r=json.loads(sys.stdin.read())\nsys.stdout.write(str((" + expression + ")))",
                  json);
    }
    // The canonical XML form (xml.etree) of a document.
    static std::string Canon(const std::string& xml) {
        return Py("sys.stdout.write(ET.canonicalize(sys.stdin.read()))", xml);
    }
    static std::string Py(const std::string& body, const std::string& input) {
        auto run = qzsys_test::python(
            "import json,struct,sys,urllib.parse\nimport xml.etree.ElementTree as ET\n" + body,
            input);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        return run.out;
    }

    CLoginService service_;
};

}  // namespace service_test
