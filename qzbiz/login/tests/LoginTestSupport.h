// Test support of the sign-in suites: a session wired to a test clock, the
// service's test key pair (made per run with openssl), challenges signed with
// it, scripts for the scripted service peer, and a recorder of the
// login-status reports.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qzbiz/core/BizTimerAdapter.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/core/tests/MainThreadQueue.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/login/SapManager.h"
#include "qzprotocol/PelqStack.h"
#include "qzsys/HashCrypto.h"
#include "qzsys/HttpRequest.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/tests/Counterpart.h"

namespace login_test {

using qzsys::txtutil::convert_utf8_to_wcs;
using qzsys::txtutil::convert_wcs_to_utf8;

// A 1024-bit RSA pair of the test service, made once per test process.
class TestServiceKey {
public:
    static TestServiceKey& Instance() {
        static TestServiceKey key;
        return key;
    }
    const std::string& PemPath() const { return m_pem; }
    // Modulus and exponent, as the client's setting and the challenge's key hold them.
    const std::string& PublicHex() const { return m_publicHex; }
    // The raw PKCS #1 type-1 signature of the bytes, in hex.
    std::string SignHex(const std::string& bytes) const {
        auto result = qzsys_test::run({"openssl", "pkeyutl", "-sign", "-inkey", m_pem}, bytes);
        if (result.exit_code != 0) throw std::runtime_error("openssl pkeyutl: " + result.err);
        return convert_wcs_to_utf8(
            qzsys::txtutil::convert_to_hex_wcs(result.out, qzsys::txtutil::hex_case_upper));
    }

private:
    TestServiceKey() {
        m_pem = m_dir.file("service.pem");
        auto made = qzsys_test::run({"openssl", "genrsa", "-out", m_pem, "1024"});
        if (made.exit_code != 0) throw std::runtime_error("openssl genrsa: " + made.err);
        auto modulus = qzsys_test::run({"openssl", "rsa", "-in", m_pem, "-noout", "-modulus"});
        std::string hex = modulus.out.substr(modulus.out.find('=') + 1);
        while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
        m_publicHex = hex + "010001";
    }

    qzsys_test::TempDir m_dir;
    std::string m_pem;
    std::string m_publicHex;
};

// The W value of a first-registration challenge; `tamper` changes one byte
// of the signature.
inline std::string Challenge(const std::string& nonce, bool tamper = false) {
    const TestServiceKey& key = TestServiceKey::Instance();
    const std::string digest = qzsys::crypto::simple_sha1_buf(":" + key.PublicHex() + ":" + nonce);
    std::string signature = key.SignHex(digest);
    if (tamper) signature[10] = signature[10] == 'A' ? 'B' : 'A';
    return "Digest algorithm=\"SHA1-sess-v4\",nonce=\"" + nonce + "\",key=\"" + key.PublicHex() +
           "\",signature=\"" + signature + "\"";
}

inline std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Peer actions.
inline std::string Answer401(const std::string& nonce = "3F2A1B00C0FFEE11", bool tamper = false) {
    return "{\"status\": 401, \"reason\": \"Unauthoried\", \"headers\": [[\"W\", " +
           JsonString(Challenge(nonce, tamper)) + "]]}";
}
inline std::string AnswerStatus(int status, const std::string& body = {},
                                const std::string& headers = "[]") {
    return "{\"status\": " + std::to_string(status) + ", \"headers\": " + headers +
           ", \"body\": " + JsonString(body) + "}";
}
// The registration answer the sign-in loads.
inline std::string RegistrationResults(const std::string& extra = {}) {
    return "<results><user-info><personal version=\"3\" user-id=\"9001\" nickname=\"me\" "
           "uri=\"sip:7000@talvex.example;p=1\" sid=\"7000\" mobile-no=\"13800000000\"/>"
           "<custom-config version=\"1\"/></user-info>" +
           extra + "</results>";
}
inline std::string Answer200(const std::string& expires = "600") {
    return AnswerStatus(200, RegistrationResults(), "[[\"X\", \"" + expires + "\"]]");
}

// A script: the registrations answered in turn, then the others as given.
inline std::string Script(const std::vector<std::string>& registerActions,
                          const std::string& extraRules = {},
                          const std::string& defaults = "[{\"status\": 200}]") {
    std::string rules;
    for (const auto& action : registerActions)
        rules += "{\"method\": \"R\", \"times\": 1, \"actions\": [" + action + "]},";
    rules += extraRules;
    if (!rules.empty() && rules.back() == ',') rules.pop_back();
    return "{\"rules\": [" + rules + "], \"default\": " + defaults + "}";
}

struct Report {
    int oldStatus, newStatus, reason, code;
    bool operator==(const Report& o) const {
        return oldStatus == o.oldStatus && newStatus == o.newStatus && reason == o.reason &&
               code == o.code;
    }
};
inline std::ostream& operator<<(std::ostream& out, const Report& r) {
    return out << "{" << r.oldStatus << "->" << r.newStatus << " reason " << r.reason << " code "
               << r.code << "}";
}
inline int RegCode(int detail) {
    return qzbiz::CAsyncResult::ComposeStatusCode(1003, qzbiz::ASYNC_KIND_PELQ, detail);
}

// The one test clock of the stack, the signed-in connection and the timers.
class TestClock {
public:
    void Advance(std::chrono::seconds seconds) { m_micros += seconds.count() * 1000000; }
    qzprotocol::pelq::PelqClock::time_point Now() const {
        return qzprotocol::pelq::PelqClock::time_point(std::chrono::hours(1)) +
               std::chrono::microseconds(m_micros.load());
    }
    std::int64_t Seconds() const { return 3600 + m_micros.load() / 1000000; }

private:
    std::atomic<std::int64_t> m_micros{0};
};

// One test account's session against the loopback service, on the shared test clock, keeping
// its last sign-in status. Clients of the service tests derive from it, so what they add is
// torn down before the session is uninitialised.
struct ServiceSession {
    ServiceSession(int agentId, const std::string& sid, const std::string& password,
                   TestClock& clock) {
        qzbiz::TAccountData account;
        account.m_accountId = convert_utf8_to_wcs(sid);
        account.m_passwordDigest = qzsys::txtutil::convert_to_hex_wcs(
            qzsys::crypto::simple_sha1_buf("talvex.corvane.example:" + password),
            qzsys::txtutil::hex_case_lower);
        account.m_presence = 400;
        account.m_idType = qzbiz::ACCOUNT_ID_TALVEX_NO;
        initialized = session.Initialize(agentId, account) == 0;
        session.GetPelqStack()->SetClock([&clock] { return clock.Now(); });
        session.GetSapManager().SetClock([&clock] { return clock.Now(); });
        session.GetTimerAdapter().SetClock([&clock] { return clock.Seconds(); });
        session.GetLoginManager().LogonStatusChanged().connect(
            [this](const _QzLogonStatusChangedArgs& a) { lastStatus = a.newStatus; });
    }
    ~ServiceSession() { session.UnInitialize(); }
    ServiceSession(const ServiceSession&) = delete;
    ServiceSession& operator=(const ServiceSession&) = delete;

    qzbiz::CSession session;
    bool initialized = false;
    int lastStatus = -1;
};

// Starts the session's sign-in and waits for its outcome, which must be signed in.
inline void SignInAndWait(qzbiz_test::MainThreadQueue& main, ServiceSession& client,
                          const std::string& sid,
                          std::chrono::seconds limit = std::chrono::seconds(10)) {
    EXPECT_TRUE(client.initialized);
    client.session.GetLoginManager().AsyncLogin();
    EXPECT_TRUE(
        main.RunUntil([&] { return client.lastStatus == 4 || client.lastStatus == 0; }, limit));
    EXPECT_EQ(client.lastStatus, 4) << sid << " signed in";
}

// The process-wide settings the clients of a loopback-service test run under (the cache
// folder, the service's client configuration, no proxy, client tag 5, the service's CA), and
// their defaults put back after the test.
inline void UseLoopbackService(const std::string& cacheDir, const std::wstring& clientConfiguration,
                               const std::string& caPath) {
    qzbiz::persistence::init_cache_path(convert_utf8_to_wcs(cacheDir) + L"/");
    auto& global = qzbiz::CFramework::Instance().GetGlobalConfigManager();
    global.GetLocalConfiguration().Load(clientConfiguration, L"");
    global.SetProxySetting({});
    global.SetClientTag(5);
    qzsys::http::CHttpRequest::SetCaBundle(caPath);
}
inline void LeaveLoopbackService() {
    auto& global = qzbiz::CFramework::Instance().GetGlobalConfigManager();
    qzsys::http::CHttpRequest::SetCaBundle("");
    global.GetLocalConfiguration() = qzbiz::CLocalConfiguration();
    global.SetClientTag(1);
    qzbiz::persistence::init_cache_path(std::wstring());
}

inline std::wstring LocalConfig(const std::wstring& navigatorUrl) {
    return L"<ImpsConfiguration><AppSettings><NavigatorUrl>" + navigatorUrl +
           L"</NavigatorUrl><ServicePublicKey>" +
           convert_utf8_to_wcs(TestServiceKey::Instance().PublicHex()) +
           L"</ServicePublicKey><CredentialIv>000102030405060708090A0B0C0D0E0F</CredentialIv>"
           L"<ServiceDomain>talvex.example</ServiceDomain></AppSettings></ImpsConfiguration>";
}

inline std::string NavConfig(const std::string& main, const std::string& backup,
                             const std::string& mainSecure, const std::string& backupSecure,
                             const std::string& tunnel) {
    return "<config><servers version=\"1\"><pelq-proxy>" + main +
           "</pelq-proxy><pelq-proxy-backup>" + backup + "</pelq-proxy-backup><pelq-ssl-proxy>" +
           mainSecure + "</pelq-ssl-proxy><pelq-ssl-proxy-backup>" + backupSecure +
           "</pelq-ssl-proxy-backup><http-tunnel>" + tunnel + "</http-tunnel></servers></config>";
}

// A refused loopback address.
inline const std::string kRefused = "127.0.0.1:1";

class SignInTest : public ::testing::Test {
protected:
    void SetUp() override {
        qzbiz::persistence::init_cache_path(convert_utf8_to_wcs(dir_.path().string()) + L"/");
        Global().GetLocalConfiguration().Load(LocalConfig(L"http://127.0.0.1:1/nav"), L"");
        Global().SetProxySetting({});
        Global().SetClientTag(5);
        ASSERT_EQ(session_.Initialize(17, Account()), 0);
        session_.GetPelqStack()->SetClock([this] { return clock_.Now(); });
        session_.GetSapManager().SetClock([this] { return clock_.Now(); });
        session_.GetTimerAdapter().SetClock([this] { return clock_.Seconds(); });
        session_.GetLoginManager().LogonStatusChanged().connect(
            [this](const qzbiz::_QzLogonStatusChangedArgs& a) {
                reports_.push_back({a.oldStatus, a.newStatus, a.reason, a.code});
            });
    }
    void TearDown() override {
        session_.UnInitialize();
        main_.Drain();
        Global().GetLocalConfiguration() = qzbiz::CLocalConfiguration();
        Global().SetProxySetting({});
        Global().SetClientTag(1);
        qzbiz::persistence::init_cache_path(std::wstring());
    }

    static qzbiz::CGlobalConfigManager& Global() {
        return qzbiz::CFramework::Instance().GetGlobalConfigManager();
    }
    virtual qzbiz::TAccountData Account() const {
        qzbiz::TAccountData account;
        account.m_accountId = L"7000";
        account.m_internalId = L"9001";
        account.m_serviceAddress = L"sip:7000@talvex.example;p=1";
        account.m_passwordDigest = L"0123456789abcdef0123456789abcdef01234567";
        account.m_presence = 400;
        account.m_idType = qzbiz::ACCOUNT_ID_TALVEX_NO;
        return account;
    }

    // A navigation configuration held as if cached from an earlier sign-in.
    void HoldNavConfig(const std::string& xml) {
        qzsys::xml::CXmlDocument document;
        document.LoadXml(convert_utf8_to_wcs("<nav>" + xml + "</nav>"));
        session_.GetConfigurationManager().LoadNavConfigFromXml(*document.RootElement());
        ASSERT_TRUE(session_.GetConfigurationManager().HasNavConfig());
    }

    // Drains the main thread until the condition holds (ten seconds: a hang).
    // The bound only catches a hang: under a sanitizer on a loaded machine a sign-in against
    // the python service can take several seconds, so it is generous.
    bool RunUntil(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            main_.Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    bool RunUntilReports(std::size_t count) {
        return RunUntil([&] { return reports_.size() >= count; });
    }
    // Lets whatever is already on its way arrive.
    void Settle(int rounds = 50) {
        for (int i = 0; i < rounds; ++i) {
            main_.Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    void Tick(std::chrono::seconds seconds) {
        clock_.Advance(seconds);
        session_.GetTimerAdapter().ProcessTimerMessage();
    }

    qzbiz::CLoginManager& Login() { return session_.GetLoginManager(); }
    qzbiz::CSapManager& Sap() { return session_.GetSapManager(); }

    qzbiz_test::MainThreadQueue main_;
    qzsys_test::TempDir dir_;
    TestClock clock_;
    qzbiz::CSession session_;
    std::vector<Report> reports_;
};

inline std::string Address(int port) { return "127.0.0.1:" + std::to_string(port); }

}  // namespace login_test
