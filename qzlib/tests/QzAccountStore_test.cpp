// Stored accounts, the machine-wide proxy and its connection test, the pre-sign-in operations
// and the own profile, through the client interface only (plus the core's files and the
// settings a client program has after start-up).
#include "qzlib/QzAccountStore.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/login/AccountCache.h"
#include "qzbiz/login/LoginManager.h"
#include "qzlib/QzCoreInternal.h"
#include "qzlib/tests/FacadeFixture.h"

namespace {

using namespace qzlib_test;
using qzsys_test::python;

// ---- proxy address validation ----

TEST(QzProxyAddress, AgreesWithPythonOnTheSamePatterns) {
    // The entries sit around the edges of the rule. Ports 0, 1, 65535 and 65536 test the range,
    // "museum" with six letters fits the last label while "company" with seven does not, and
    // "localhost" fails for having no dot. An entry must not contain a newline, because the list
    // is handed to the script one address per line.
    const std::vector<std::string> addresses = {
        "192.168.1.1:8080",
        "192.168.1.1",
        "192.168.1.1:0",
        "192.168.1.1:65536",
        "192.168.1.1:65535",
        "192.168.1.1:1",
        "256.1.1.1:80",
        "10.0.0.256:80",
        "proxy.example.com:3128",
        "my_proxy.example.com:80",
        "proxy.example.company:80",
        "proxy.example.museum:80",
        "localhost:80",
        "a.b:80",
        "-bad.example.com:80",
        "good-host.example.com:80",
        ":80",
        "host.example.com:",
        "1.2.3.4:80:90",
        "1.2.3.4:+80",
        "1.2.3.4: 80",
        "1.2.3.4:080",
        "",
        "x.example.com:999999",
        "\xe4\xbe\x8b\xe5\xad\x90.example.com:80",
    };
    // Every address gets its own newline, so the empty address still forms a line of its own. The
    // text after the last newline is an empty piece, which the script drops with [:-1].
    std::string input;
    for (const auto& a : addresses) input += a + "\n";
    // The script prints one character per address and no newline, so position i in its output
    // belongs to addresses[i]. The digit test stands before int(), so "+80" and " 80" are refused
    // there although int() would accept them, while "080" passes as 80. fullmatch makes the
    // unanchored quad pattern cover the whole host.
    const std::string script =
        "import re, sys\n"
        "quad = r'((2[0-4]\\d|25[0-5]|[01]?\\d\\d?)\\.){3}(2[0-4]\\d|25[0-5]|[01]?\\d\\d?)'\n"
        "name = r'^([a-zA-Z0-9]([a-zA-Z0-9\\-]{0,61}[a-zA-Z0-9])?\\.)+[a-zA-Z]{2,6}$'\n"
        "out = []\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    parts = line.split(':')\n"
        "    ok = len(parts) == 2 and parts[0] != '' and parts[1].isascii() and "
        "parts[1].isdigit() and 1 <= int(parts[1]) <= 65535 and "
        "(re.fullmatch(quad, parts[0], re.ASCII) is not None or "
        "re.fullmatch(name, parts[0], re.ASCII) is not None)\n"
        "    out.append('1' if ok else '0')\n"
        "sys.stdout.write(''.join(out))\n";
    const auto oracle = python(script, input);
    ASSERT_EQ(oracle.exit_code, 0) << oracle.err;
    // The loop below indexes the script's output by address, so a length mismatch has to end the
    // test here.
    ASSERT_EQ(oracle.out.size(), addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        // The flag starts as the opposite of the expected verdict, so a call that returns 0
        // without writing its result fails the comparison.
        bool valid = !(oracle.out[i] == '1');
        const std::wstring wide = qzsys::txtutil::convert_utf8_to_wcs(addresses[i]);
        // A malformed address is not an error of the call. It returns 0 either way and gives the
        // verdict through the out value.
        EXPECT_EQ(QzProxyIsValid(wide.c_str(), &valid), 0);
        EXPECT_EQ(valid, oracle.out[i] == '1') << addresses[i];
    }
    // Starting from true shows that a null address makes the call write false and not merely leave
    // the value alone.
    bool valid = true;
    EXPECT_EQ(QzProxyIsValid(nullptr, &valid), 0);
    EXPECT_FALSE(valid);
    // Without a place for the verdict the call has nothing to report, and this is the case that
    // returns -5.
    EXPECT_EQ(QzProxyIsValid(L"1.2.3.4:80", nullptr), -5);
    // A very long host is refused without the pattern's backtracking.
    const std::wstring huge(100000, L'a');
    // The ending .com and port 80 both fit, so the refusal comes from the first label: 100000
    // characters where the pattern allows 1 + 61 + 1 = 63.
    EXPECT_EQ(QzProxyIsValid((huge + L".com:80").c_str(), &valid), 0);
    EXPECT_FALSE(valid);
}

// ---- the stored proxy ----

using QzProxyTest = FacadeTest;

// Follows one manual setting through the three places it must reach: the core's stored setting,
// the proxy the request factory hands out, and the copy returned to the client.
TEST_F(QzProxyTest, ManualProxyIsStoredHandedToRequestsAndQueried) {
    ASSERT_EQ(QzUpdateHttpProxy(2, L"10.1.2.3:3128", L"user", L"proxy-secret-pass"), 0);
    const auto& stored = Global().GetProxySetting();
    EXPECT_EQ(stored.m_useFlag, 2);
    EXPECT_EQ(stored.m_proxyType, 0);
    EXPECT_EQ(stored.m_host, L"10.1.2.3");
    EXPECT_EQ(stored.m_port, 3128);
    auto handed = Global().GetWebRequestFactory().GetProxy();
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->m_useFlag, 2);
    EXPECT_EQ(handed->m_host, L"10.1.2.3");

    // The count is taken before the query as a baseline. A query result adds a single root,
    // however many strings it carries, and freeing it must bring the count back to this number.
    const std::size_t roots = qzlib::qz_heap_root_count();
    _QzClientProxyInfo* info = QzQueryHttpProxy();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->mode, 2);
    EXPECT_STREQ(info->address, L"10.1.2.3:3128");
    EXPECT_STREQ(info->user, L"user");
    EXPECT_STREQ(info->password, L"proxy-secret-pass");
    // The address is a copy: it outlives a change of the setting until the free.
    ASSERT_EQ(QzUpdateHttpProxy(2, L"proxy.example.com:8080", nullptr, nullptr), 0);
    EXPECT_STREQ(info->address, L"10.1.2.3:3128");
    EXPECT_EQ(qzlib::qz_heap_root_count(), roots + 1);
    QzFreeHttpProxy(info);
    EXPECT_EQ(qzlib::qz_heap_root_count(), roots);
    QzFreeHttpProxy(nullptr);

    // A fresh query reads the changed setting, in contrast to the first result, which kept the old
    // address.
    info = QzQueryHttpProxy();
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->address, L"proxy.example.com:8080");
    EXPECT_STREQ(info->user, L"") << "null texts count as empty";
    QzFreeHttpProxy(info);
}

TEST_F(QzProxyTest, InvalidManualAddressChangesNothing) {
    ASSERT_EQ(QzUpdateHttpProxy(2, L"10.1.2.3:3128", L"u", L"proxy-secret-p"), 0);
    // The null entry needs the cast because all entries of the braced list must deduce to the same
    // pointer type, and a bare nullptr has a type of its own.
    for (const wchar_t* bad : {L"", L"10.1.2.3", L"10.1.2.3:0", L"bad_host.example.com:80",
                               static_cast<const wchar_t*>(nullptr)}) {
        // A bad address gives 1 here, and so does a null one. The user "x" differs from the stored
        // "u", so a partly applied update would show up in the checks after the loop.
        EXPECT_EQ(QzUpdateHttpProxy(2, bad, L"x", L"proxy-secret-y"), 1) << Narrow(bad);
    }
    EXPECT_EQ(Global().GetProxySetting().m_host, L"10.1.2.3");
    EXPECT_EQ(Global().GetProxySetting().m_user, L"u");
}

TEST_F(QzProxyTest, ModeZeroClearsAndModeOneTakesTheSystemsWithGivenCredentials) {
    ASSERT_EQ(QzUpdateHttpProxy(2, L"10.1.2.3:3128", L"u", L"proxy-secret-p"), 0);
    // Mode 0 does not validate the address: "ignored:1" has no dot and would be refused in mode 2,
    // yet the call succeeds and drops all that was passed.
    ASSERT_EQ(QzUpdateHttpProxy(0, L"ignored:1", L"x", L"proxy-secret-y"), 0);
    EXPECT_EQ(Global().GetProxySetting().m_useFlag, 0);
    EXPECT_EQ(Global().GetProxySetting().m_host, L"");
    EXPECT_EQ(Global().GetProxySetting().m_user, L"");
    // Clearing leaves the factory with a proxy object whose flag is 0, not with a null pointer, so
    // the object must exist before its flag is read.
    ASSERT_TRUE(Global().GetWebRequestFactory().GetProxy());
    EXPECT_EQ(Global().GetWebRequestFactory().GetProxy()->m_useFlag, 0);
    _QzClientProxyInfo* info = QzQueryHttpProxy();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->mode, 0);
    // In mode 0 the texts come back as null, whereas a manual proxy set without a user gives an
    // empty string. Readers of the result have to handle both.
    EXPECT_EQ(info->address, nullptr);
    EXPECT_EQ(info->user, nullptr);
    QzFreeHttpProxy(info);

    // With no system proxy set, mode 1 keeps only what the caller gave.
    for (const char* name : {"http_proxy", "HTTP_PROXY"}) unsetenv(name);
    ASSERT_EQ(QzUpdateHttpProxy(1, nullptr, L"sysuser", L"proxy-secret-sys"), 0);
    EXPECT_EQ(Global().GetProxySetting().m_useFlag, 1);
    EXPECT_EQ(Global().GetProxySetting().m_host, L"");
    info = QzQueryHttpProxy();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->mode, 1);
    // The address is null when no host is known, even though the same result carries the user that
    // was given.
    EXPECT_EQ(info->address, nullptr);
    EXPECT_STREQ(info->user, L"sysuser");
    QzFreeHttpProxy(info);

    // The system's proxy is what mode 1 hands the web requests.
    setenv("http_proxy", "http://10.9.8.7:3129", 1);
    ASSERT_EQ(QzUpdateHttpProxy(1, nullptr, nullptr, nullptr), 0);
    unsetenv("http_proxy");
    EXPECT_EQ(Global().GetProxySetting().m_host, L"10.9.8.7");
    EXPECT_EQ(Global().GetProxySetting().m_port, 3129);
    ASSERT_TRUE(Global().GetWebRequestFactory().GetProxy());
    EXPECT_EQ(Global().GetWebRequestFactory().GetProxy()->m_host, L"10.9.8.7");
    EXPECT_EQ(Global().GetWebRequestFactory().GetProxy()->m_useFlag, 1);
}

// ---- the connection test ----

std::vector<_QzTestProxyInfo> g_reports;
// The list is global and outlives a test run, so a test clears it before starting the step whose
// reports it counts.
void OnTestReport(_QzTestProxyInfo info) { g_reports.push_back(info); }

TEST_F(QzProxyTest, ConnectionTestArgumentsAndOneRunAtATime) {
    // Modes 0 and 3 are refused with -5, as is mode 2 with a null or empty address. An address
    // that is present but malformed, such as port 99999, gives 1 instead, the same code as in
    // QzUpdateHttpProxy.
    EXPECT_EQ(QzTestProxy(0, L"1.2.3.4:80", nullptr, nullptr), -5);
    EXPECT_EQ(QzTestProxy(3, nullptr, nullptr, nullptr), -5);
    EXPECT_EQ(QzTestProxy(2, nullptr, nullptr, nullptr), -5);
    EXPECT_EQ(QzTestProxy(2, L"", nullptr, nullptr), -5);
    EXPECT_EQ(QzTestProxy(2, L"1.2.3.4:99999", nullptr, nullptr), 1);
    EXPECT_EQ(QzRegisterHandlers(nullptr), -5);

    // The kernel completes connections into the listener's backlog but no reply ever comes, so the
    // first test stays in progress while the next calls are made.
    SilentListener silent;
    UseNavigation("http://127.0.0.1:" + std::to_string(silent.Port()) + "/nav");
    g_reports.clear();
    ASSERT_EQ(QzRegisterHandlers(&OnTestReport), 0);
    ASSERT_EQ(QzRegisterHandlers(&OnTestReport), 0);  // replaces, never doubles
    EXPECT_EQ(QzTestProxy(1, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(QzTestProxy(1, nullptr, nullptr, nullptr), 2) << "the first test still runs";
    // The busy code 2 comes back even though this address is well formed and the mode differs from
    // that of the running test.
    EXPECT_EQ(QzTestProxy(2, L"127.0.0.1:3128", L"u", L"proxy-secret-p"), 2);
    // No Pump has run yet, so the start report is already there when the calls return. The count
    // of one also shows that the two refused starts reported nothing.
    ASSERT_EQ(g_reports.size(), 1u) << "one start report, delivered once";
    EXPECT_EQ(g_reports[0].step, 2);
    EXPECT_EQ(g_reports[0].result, 0);
    // The pending run has to be stopped first, otherwise the next QzTestProxy would return 2 and
    // not the 0 it asserts.
    QzStopTestProxy();

    // A refused connection ends the run with a failed navigation step.
    UseNavigation("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/nav");
    g_reports.clear();
    const std::wstring proxy = L"127.0.0.1:" + std::to_wstring(ClosedPort());
    ASSERT_EQ(QzTestProxy(2, proxy.c_str(), nullptr, nullptr), 0);
    // Two reports are awaited: the one for the start and the one for the outcome, which arrives
    // through queued core work and so needs the pump.
    ASSERT_TRUE(Pump([] { return g_reports.size() >= 2; }));
    EXPECT_EQ(g_reports[0].step, 2);
    EXPECT_EQ(g_reports[1].step, 2);
    // The check excludes 1 and leaves open which other code a refused connection yields.
    EXPECT_NE(g_reports[1].result, 1);
    // This 2 is a state of the flow, unrelated to the busy code 2 of QzTestProxy and to the step
    // number 2 in the reports.
    EXPECT_EQ(Global().GetTestConnectManager().GetFlow().GetState(), 2) << "idle again";
}

// ---- stored accounts ----

using QzAccountsTest = FacadeTest;

TEST_F(QzAccountsTest, NoStoredAccountGivesNull) {
    // An empty store is reported as a null list, not as a list with count 0. Removing a null or
    // unknown id still returns 0, so removal can be repeated.
    EXPECT_EQ(QzQueryAccountsPersistence(), nullptr);
    QzFreeAccountsPersistence(nullptr);
    EXPECT_EQ(QzRemoveFromAccountsPersistence(nullptr, 0), 0);
    EXPECT_EQ(QzRemoveFromAccountsPersistence(L"nobody", 14), 0);
}

TEST_F(QzAccountsTest, SavedAccountIsListedWithoutDigestUnlessRemembered) {
    qzbiz::TAccountData account;
    account.m_accountId = L"900001";
    account.m_internalId = L"700001";
    account.m_passwordDigest = L"0123456789abcdef0123456789abcdef01234567";
    account.m_serviceAddress = L"sip:900001@talvex.example";
    account.m_idType = qzbiz::ACCOUNT_ID_TALVEX_NO;
    account.m_presence = 400;
    const int agent = MakeAgent(account);
    EXPECT_EQ(QzSaveAccountsPersistence(kUnknownAgent, true, true), -2);
    // The first flag is automatic sign-in and the second is remembering the password, as the
    // checks on the listed entry show.
    ASSERT_EQ(QzSaveAccountsPersistence(agent, true, false), 0);

    _QzAccountPersistenceList* list = QzQueryAccountsPersistence();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 1);
    // The reference points into the list, so it must not be used after the list is freed below.
    const _QzAccountPersistenceData& stored = list->accounts[0];
    EXPECT_STREQ(stored.account.accountId, L"900001");
    EXPECT_STREQ(stored.account.internalId, L"700001");
    EXPECT_STREQ(stored.account.passwordDigest, L"") << "not remembered: no digest kept";
    EXPECT_EQ(stored.account.idType, 1);
    EXPECT_EQ(stored.account.presence, 400);
    EXPECT_TRUE(stored.autoLogin);
    EXPECT_FALSE(stored.rememberPassword);
    EXPECT_STREQ(list->lastLoginId, L"900001");
    QzFreeAccountsPersistence(list);

    // Remembering is stored with the account (the digest itself lives in the credential store).
    ASSERT_EQ(QzSaveAccountsPersistence(agent, false, true), 0);
    // The count stays at 1 because saving the same account again replaces its entry and both
    // flags.
    list = QzQueryAccountsPersistence();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 1);
    EXPECT_TRUE(list->accounts[0].rememberPassword);
    EXPECT_FALSE(list->accounts[0].autoLogin);
    QzFreeAccountsPersistence(list);

    EXPECT_EQ(QzRemoveFromAccountsPersistence(L"900001", 0), 0);
    // Removing the last account brings back the null result of an empty store.
    EXPECT_EQ(QzQueryAccountsPersistence(), nullptr);
}

TEST_F(QzAccountsTest, AccountPortraitIsACopyAndIdsMustBePlainNames) {
    // The length is given explicitly: 8 bytes up to the second line feed plus 6 for "-bytes" make
    // 14.
    const std::string image("\x89PNG\r\n\x1a\n-bytes", 14);
    ASSERT_TRUE(qzbiz::persistence::save_user_portrait(L"900001", L"900001", 1234, image));
    _QzPortrait* portrait = QzQueryAccountPortrait(L"900001");
    ASSERT_NE(portrait, nullptr);
    EXPECT_EQ(portrait->crc, 1234);
    ASSERT_EQ(portrait->image.count, image.size());
    EXPECT_EQ(std::memcmp(portrait->image.bytes, image.data(), image.size()), 0);
    QzFreeAccountPortrait(portrait);
    QzFreeAccountPortrait(nullptr);

    // A saved portrait with no bytes is still found: the result is non-null, with count 0 and a
    // null byte pointer. A null result means that there is no portrait.
    ASSERT_TRUE(qzbiz::persistence::save_user_portrait(L"900002", L"900002", 7, std::string()));
    portrait = QzQueryAccountPortrait(L"900002");
    ASSERT_NE(portrait, nullptr);
    EXPECT_EQ(portrait->image.count, 0u);
    EXPECT_EQ(portrait->image.bytes, nullptr);
    QzFreeAccountPortrait(portrait);

    // Portraits for 900001 exist at this point, so ids such as "900001/../900001" would lead back
    // to a real one if they were used as path parts. They must be refused as names.
    for (const wchar_t* id : {L"", L"nobody", L"../900001", L"900001/../900001", L".",
                              static_cast<const wchar_t*>(nullptr)}) {
        EXPECT_EQ(QzQueryAccountPortrait(id), nullptr) << Narrow(id);
    }
}

// ---- pre-sign-in operations ----

struct PicCodeSeen {
    // The starting values differ from what the test expects, such as count 99 against 0 and
    // "unset" against an empty id, so a match can only come from the callback.
    int calls = 0;
    _QzAsyncArgs args{};
    std::wstring id = L"unset";
    uint32_t count = 99;
    bool nullBytes = false;
};
PicCodeSeen g_picture;
void OnPicCode(_QzAsyncArgs args, _QzPicCode picture) {
    ++g_picture.calls;
    g_picture.args = args;
    // A null id is recorded as "(null)" so that the test can tell it from an empty one.
    g_picture.id = picture.id ? picture.id : L"(null)";
    g_picture.count = picture.picture.count;
    g_picture.nullBytes = picture.picture.bytes == nullptr;
}

using QzNavTest = FacadeTest;

TEST_F(QzNavTest, FailedNavigationDownloadReachesTheCallbackWithEmptyResults) {
    UseNavigation("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/nav");
    const int agent = MakeAgent();
    // The agent must start without a navigation configuration, so that the picture request depends
    // on the download that is going to fail.
    ASSERT_FALSE(SessionOf(agent)->GetConfigurationManager().HasNavConfig());
    g_picture = PicCodeSeen();
    // The call returns 0 because the request was accepted, and the failure arrives later through
    // the callback. Context 77 must come back unchanged, while the 12345 passed as result must be
    // replaced.
    ASSERT_EQ(QzNavGetPicCode(_QzAsyncArgs{agent, 77, 12345}, L"alg", &OnPicCode), 0);
    ASSERT_TRUE(Pump([] { return g_picture.calls > 0; }));
    EXPECT_EQ(g_picture.calls, 1);
    EXPECT_EQ(g_picture.args.agent, agent);
    EXPECT_EQ(g_picture.args.context, 77);
    EXPECT_NE(g_picture.args.result, 0);
    EXPECT_NE(g_picture.args.result, 12345);
    EXPECT_EQ(g_picture.id, L"");
    EXPECT_EQ(g_picture.count, 0u);
    EXPECT_TRUE(g_picture.nullBytes);
}

int g_plainCalls = 0;
void OnPlain(_QzAsyncArgs) { ++g_plainCalls; }
void OnFee(_QzAsyncArgs, _QzFeeInfo) { ++g_plainCalls; }
void OnAgreement(_QzAsyncArgs, _QzAgreement) { ++g_plainCalls; }
void OnSubscribe(_QzAsyncArgs, _QzSubscribeResult) { ++g_plainCalls; }
void OnUserInfo(_QzAsyncArgs, _QzUserInfo) { ++g_plainCalls; }

// Every function of the group with an agent the framework does not hold: -2 (or null), and no
// callback ever runs.
TEST_F(QzNavTest, UnknownAgentTable) {
    g_plainCalls = 0;
    const _QzAsyncArgs unknown{kUnknownAgent, 1, 0};
    const _QzPicCodeInput picture{L"id", L"code"};
    const _QzNavSmsInput sms{L"pw", L"code"};
    // The agent is a parameter and the lambdas capture nothing, so they convert to plain function
    // pointers and the same table can run for two different agents.
    struct Case {
        const char* name;
        int (*call)(_QzAsyncArgs, const _QzPicCodeInput&, const _QzNavSmsInput&);
    };
    const Case cases[] = {
        {"fee", [](_QzAsyncArgs a, const _QzPicCodeInput&,
                   const _QzNavSmsInput&) { return QzNavGetFeeInfo(a, &OnFee); }},
        {"agreement", [](_QzAsyncArgs a, const _QzPicCodeInput&,
                         const _QzNavSmsInput&) { return QzNavGetAgreement(a, &OnAgreement); }},
        {"picture", [](_QzAsyncArgs a, const _QzPicCodeInput&,
                       const _QzNavSmsInput&) { return QzNavGetPicCode(a, nullptr, &OnPicCode); }},
        {"sms code",
         [](_QzAsyncArgs a, const _QzPicCodeInput& p, const _QzNavSmsInput&) {
             return QzNavGetSmsCode(a, p, L"13800000000", &OnPlain);
         }},
        {"subscribe",
         [](_QzAsyncArgs a, const _QzPicCodeInput&, const _QzNavSmsInput& s) {
             return QzNavSubscribe(a, s, nullptr, &OnSubscribe);
         }},
        {"password", [](_QzAsyncArgs a, const _QzPicCodeInput&,
                        const _QzNavSmsInput& s) { return QzNavUpdatePwd(a, s, L"", &OnPlain); }},
        {"personal info",
         [](_QzAsyncArgs a, const _QzPicCodeInput&, const _QzNavSmsInput&) {
             return QzNavGetPersonalInfo(a, nullptr, nullptr, &OnUserInfo);
         }},
        {"save account",
         [](_QzAsyncArgs a, const _QzPicCodeInput&, const _QzNavSmsInput&) {
             return QzSaveAccountsPersistence(a.agent, true, true);
         }},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(unknown, picture, sms), -2) << c.name;
    // An agent that was never initialised has no managers yet: it counts as unknown too.
    const int bare = qzbiz::CFramework::Instance().AddSession(std::make_shared<qzbiz::CSession>());
    // This session was added directly and not through MakeAgent, so it has to be listed here for
    // TearDown to delete it.
    m_agents.push_back(bare);
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(_QzAsyncArgs{bare, 0, 0}, picture, sms), -2) << c.name;
    }
    EXPECT_EQ(QzQueryPersonalInfo(kUnknownAgent), nullptr);
    EXPECT_EQ(QzQueryPersonalInfo(bare), nullptr);
    QzFreePersonalInfo(nullptr);
    // The condition already holds, so this makes one pass over the queue. A callback queued by
    // mistake gets its chance to run before the counter is checked.
    Pump([] { return true; });
    EXPECT_EQ(g_plainCalls, 0);
}

}  // namespace
