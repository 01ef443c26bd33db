#include "qzbiz/core/GlobalConfigManager.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/CredentialStore.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/tests/ConfigTestSupport.h"
#include "qzsys/HttpRequest.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/tests/Counterpart.h"
#include "testing/keyring/PrivateKeyring.h"
#include "testing/navigation/NavServer.h"

namespace qzbiz {
namespace {

using qzbiz::testing::DrainUntil;
using talvex::testing::CNavServer;

std::string Utf8(const std::wstring& text) { return qzsys::txtutil::convert_wcs_to_utf8(text); }

TEST(GlobalConfigManager, MachineCodeIsTheMd5OfTheTrimmedText) {
    const std::wstring texts[] = {L"0f8fad5b-d9cb-469f-a165-70867728950e",
                                  L"0f8fad5b-d9cb-469f-a165-70867728950e\n",
                                  L"0f8fad5b-d9cb-469f-a165-70867728950e\r\n\r\n"};
    auto python = qzsys_test::run(
        {TALVEX_PYTHON, "-c",
         "import hashlib,sys; print(hashlib.md5(sys.stdin.buffer.read()).hexdigest().upper())"},
        "0f8fad5b-d9cb-469f-a165-70867728950e");
    ASSERT_EQ(python.exit_code, 0) << python.err;
    python.out.pop_back();
    for (const std::wstring& text : texts) {
        CGlobalConfigManager manager;
        manager.SetMachineCode(text);
        EXPECT_EQ(Utf8(manager.GetMachineCode()), python.out);
    }
    CGlobalConfigManager manager;
    manager.SetMachineCode(L"\u6d4b\u8bd5");
    auto utf8 = qzsys_test::run(
        {TALVEX_PYTHON, "-c",
         "import hashlib; print(hashlib.md5('\\u6d4b\\u8bd5'.encode()).hexdigest().upper())"});
    EXPECT_EQ(Utf8(manager.GetMachineCode()) + "\n", utf8.out);
}

TEST(GlobalConfigManager, ClientTagNamesTheClient) {
    struct Case {
        uint8_t tag;
        const wchar_t* type;
        const wchar_t* version;
        const wchar_t* domains;
    } cases[] = {
        {0, L"", L"", L""},
        {1, L"PC", L"4.0.0000", service_addresses::kDesktopDomains},
        {2, L"PCGame", L"1.0.0000", service_addresses::kGameDomains},
        {3, L"PCMusic", L"1.0.0000", service_addresses::kMusicDomains},
        {4, L"PCSmart", L"1.0.0000", service_addresses::kDesktopDomains},
        {5, L"PCMac", L"1.0.0000", service_addresses::kDesktopDomains},
        {6, L"", L"", L""},
    };
    for (const Case& c : cases) {
        CGlobalConfigManager manager;
        manager.SetClientTag(c.tag);
        EXPECT_EQ(manager.GetClientTagType(), c.type) << int(c.tag);
        EXPECT_EQ(manager.GetClientTagVersion(), c.version) << int(c.tag);
        EXPECT_EQ(manager.GetClientDomains(), c.domains) << int(c.tag);
    }
    CGlobalConfigManager manager;
    EXPECT_EQ(manager.GetClientTag(), 1);
    std::vector<std::wstring> domains;
    qzsys::txtutil::wcs_split(service_addresses::kDesktopDomains, L";", domains);
    EXPECT_EQ(domains.size(), 4u);
}

TEST(GlobalConfigManager, EachClientKindsDomainsAreASetting) {
    CGlobalConfigManager manager;
    manager.LoadLocalConfig(
        L"<ImpsConfiguration><AppSettings><PCMacDomains>a.example;b.example</PCMacDomains>"
        L"<PCGameDomains>base.example</PCGameDomains></AppSettings></ImpsConfiguration>",
        L"<ImpsConfiguration><AppSettings><PCGameDomains>g.example</PCGameDomains>"
        L"</AppSettings></ImpsConfiguration>");
    const std::pair<uint8_t, const wchar_t*> cases[] = {
        {5, L"a.example;b.example"},
        {2, L"g.example"},  // the fixed file wins
        {1, service_addresses::kDesktopDomains},
        {3, service_addresses::kMusicDomains},
        {4, service_addresses::kDesktopDomains},
        {9, L""},
    };
    for (const auto& [tag, domains] : cases) {
        manager.SetClientTag(tag);
        EXPECT_EQ(manager.GetClientDomains(), domains) << int(tag);
    }
}

TEST(GlobalConfigManager, DesktopAbilitiesAreTheirBits) {
    CGlobalConfigManager manager;
    EXPECT_FALSE(manager.ClientConstantAbility().HistoryMessage());
    manager.ClientConstantAbility().SetClientConstantAbility(0x2010003);
    const CClientConstantAbility& a = manager.ClientConstantAbility();
    EXPECT_TRUE(a.ConversationHtml());
    EXPECT_TRUE(a.ConversationNudge());
    EXPECT_FALSE(a.ConversationShareBackground());
    EXPECT_TRUE(a.TalvexGroups());
    EXPECT_FALSE(a.WeatherReport());
    EXPECT_TRUE(a.HistoryMessage());
    EXPECT_FALSE(a.ForceMessageToSmsOnAway());
}

// ---- the machine-wide proxy, with the password in a real keyring ---------------

class GlobalUserConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (talvex::testing::SharedPrivateKeyring(&why) == nullptr) {
            FAIL() << "private keyring: " << why;
        }
        platform::RemoveCredential(CGlobalConfigManager::kProxyPasswordEntry,
                                   CGlobalConfigManager::kProxyPasswordAccount);
    }

    static std::string StoredPassword() {
        auto tool = qzsys_test::run({"secret-tool", "lookup", "entry",
                                     CGlobalConfigManager::kProxyPasswordEntry, "account",
                                     CGlobalConfigManager::kProxyPasswordAccount});
        return tool.exit_code == 0 ? tool.out : "<none>";
    }
};

// The saved document as python reads it: children in order, with their texts.
std::string Children(const std::wstring& document) {
    auto python = qzsys_test::run(
        {TALVEX_PYTHON, "-c",
         "import sys, xml.etree.ElementTree as E\n"
         "r = E.fromstring(sys.stdin.buffer.read())\n"
         "print(r.tag, r.get('version'), ' '.join(c.tag + '=' + (c.text or '') for c in r))"},
        Utf8(document));
    EXPECT_EQ(python.exit_code, 0) << python.err;
    return python.out;
}

TEST_F(GlobalUserConfigTest, PasswordGoesToTheStoreAndNeverIntoTheFile) {
    CGlobalConfigManager manager;
    qzprotocol::TProxySetting& proxy = manager.GetProxySetting();
    proxy.m_useFlag = 2;
    proxy.m_proxyType = 1;
    proxy.m_host = L"proxy.example";
    proxy.m_port = 3128;
    proxy.m_user = L"alice";
    proxy.m_password = L"s\u00e9cret";
    std::wstring document;
    ASSERT_TRUE(manager.SaveGlobalUserConfigToXml(document));
    EXPECT_EQ(document.find(L"s\u00e9cret"), std::wstring::npos);
    EXPECT_EQ(Children(document),
              "UserConfiguration 0 ServerUri=proxy.example ServerPort=3128 UserName=alice "
              "Password= Type=1 UserProxy=2\n");
    EXPECT_EQ(StoredPassword(),
              "s\xC3\xA9"
              "cret");

    CGlobalConfigManager reloaded;
    reloaded.LoadGlobalUserConfigFromXml(document);
    const qzprotocol::TProxySetting& back = reloaded.GetGlobalUserConfig().m_proxy;
    EXPECT_EQ(back.m_useFlag, 2);
    EXPECT_EQ(back.m_proxyType, 1);
    EXPECT_EQ(back.m_host, L"proxy.example");
    EXPECT_EQ(back.m_port, 3128);
    EXPECT_EQ(back.m_user, L"alice");
    EXPECT_EQ(back.m_password, L"s\u00e9cret");
    EXPECT_FALSE(reloaded.NeedsRewrite());

    // No password any more: the stored one goes too.
    reloaded.GetProxySetting().m_password.clear();
    ASSERT_TRUE(reloaded.SaveGlobalUserConfigToXml(document));
    EXPECT_EQ(StoredPassword(), "<none>");
}

TEST_F(GlobalUserConfigTest, ClearPasswordOfAnOldFileIsUsedAndMovedToTheStore) {
    CGlobalConfigManager manager;
    manager.LoadGlobalUserConfigFromXml(
        L"<UserConfiguration version=\"3\"><ServerUri>p</ServerUri><ServerPort>8080</ServerPort>"
        L"<UserName>bob</UserName><Password>old</Password><Type>0</Type>"
        L"<UserProxy>2</UserProxy></UserConfiguration>");
    EXPECT_EQ(manager.GetGlobalUserConfig().GetVersion(), L"3");
    EXPECT_EQ(manager.GetGlobalUserConfig().m_proxy.m_password, L"old");
    EXPECT_TRUE(manager.NeedsRewrite());
    EXPECT_EQ(StoredPassword(), "old");
    std::wstring document;
    ASSERT_TRUE(manager.SaveGlobalUserConfigToXml(document));
    EXPECT_EQ(document.find(L"old"), std::wstring::npos);
    EXPECT_FALSE(manager.NeedsRewrite());
}

TEST_F(GlobalUserConfigTest, SettingFileIsRewrittenWithoutTheClearPassword) {
    qzsys_test::TempDir cache;
    persistence::init_cache_path(cache.path().wstring() + L"/");
    ASSERT_TRUE(persistence::save_persistence_data(
        persistence::persistence_setting,
        L"<UserConfiguration version=\"1\"><ServerUri>p</ServerUri><ServerPort>80</ServerPort>"
        L"<UserName>u</UserName><Password>clear-pw</Password><UserProxy>2</UserProxy>"
        L"</UserConfiguration>"));

    CGlobalConfigManager manager;
    manager.LoadGlobalUserConfig();
    EXPECT_EQ(manager.GetProxySetting().m_password, L"clear-pw");
    const std::wstring rewritten =
        persistence::load_persistence_data(persistence::persistence_setting);
    EXPECT_NE(rewritten.find(L"<ServerUri>p</ServerUri>"), std::wstring::npos) << Utf8(rewritten);
    EXPECT_EQ(rewritten.find(L"clear-pw"), std::wstring::npos) << Utf8(rewritten);

    CGlobalConfigManager next;
    next.LoadGlobalUserConfig();
    EXPECT_EQ(next.GetProxySetting().m_password, L"clear-pw");
    EXPECT_EQ(next.GetProxySetting().m_host, L"p");
    persistence::init_cache_path(L"");
}

TEST_F(GlobalUserConfigTest, SystemProxyFlagDropsTheStoredHost) {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY"})
        unsetenv(name);
    struct Case {
        const wchar_t* children;
        int useFlag;
        const wchar_t* host;
        int port;
    } cases[] = {
        // A host without a use flag means the system's settings, which name none here.
        {L"<ServerUri>h</ServerUri><ServerPort>81</ServerPort>", 1, L"", 0},
        {L"<ServerUri>h</ServerUri><ServerPort>81</ServerPort><UserProxy>2</UserProxy>", 2, L"h",
         81},
        {L"<ServerUri>h</ServerUri><ServerPort>81</ServerPort><UserProxy>0</UserProxy>", 0, L"h",
         81},
        {L"<ServerUri/><ServerPort>81</ServerPort>", 0, L"", 81},
    };
    for (const Case& c : cases) {
        CGlobalConfigManager manager;
        manager.LoadGlobalUserConfigFromXml(std::wstring(L"<UserConfiguration>") + c.children +
                                            L"</UserConfiguration>");
        const auto& proxy = manager.GetGlobalUserConfig().m_proxy;
        EXPECT_EQ(proxy.m_useFlag, c.useFlag) << c.children;
        EXPECT_EQ(proxy.m_host, c.host) << c.children;
        EXPECT_EQ(proxy.m_port, c.port) << c.children;
    }

    // With the system's proxy set, the system's settings name it, with its credentials.
    setenv("http_proxy", "http://ann:s%40cret@proxy.corp.example:3128/", 1);
    CGlobalConfigManager manager;
    manager.LoadGlobalUserConfigFromXml(
        L"<UserConfiguration><ServerUri>h</ServerUri><ServerPort>81</ServerPort>"
        L"<UserProxy>1</UserProxy></UserConfiguration>");
    unsetenv("http_proxy");
    const auto& proxy = manager.GetGlobalUserConfig().m_proxy;
    EXPECT_EQ(proxy.m_useFlag, 1);
    EXPECT_EQ(proxy.m_host, L"proxy.corp.example");
    EXPECT_EQ(proxy.m_port, 3128);
    EXPECT_EQ(proxy.m_user, L"ann");
    EXPECT_EQ(proxy.m_password, L"s@cret");
}

TEST_F(GlobalUserConfigTest, UnreadableFileChangesNothing) {
    for (const wchar_t* text : {L"", L"not xml", L"<Other><ServerUri>h</ServerUri></Other>"}) {
        CGlobalConfigManager manager;
        manager.GetProxySetting().m_port = 99;
        manager.LoadGlobalUserConfigFromXml(text);
        EXPECT_EQ(manager.GetGlobalUserConfig().m_proxy.m_port, 99) << text;
        EXPECT_EQ(manager.GetGlobalUserConfig().m_proxy.m_useFlag, 0) << text;
    }
}

// Without a store the password is not kept anywhere, and saving says so.
TEST(GlobalUserConfigWithoutStoreDeathTest, PasswordIsNotKeptAndSavingSaysSo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/talvex-bus", 1);
            CGlobalConfigManager manager;
            manager.GetProxySetting().m_host = L"h";
            manager.GetProxySetting().m_password = L"pw";
            std::wstring document;
            const bool saved = manager.SaveGlobalUserConfigToXml(document);
            CGlobalConfigManager reloaded;
            reloaded.LoadGlobalUserConfigFromXml(document);
            const bool ok = !saved && document.find(L"pw") == std::wstring::npos &&
                            document.find(L"<ServerUri>h</ServerUri>") != std::wstring::npos &&
                            reloaded.GetGlobalUserConfig().m_proxy.m_password.empty();
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- the client-only navigation at start-up ---------------------------------

const char kClientConfigReply[] =
    "<config><servers><pelq-proxy>x</pelq-proxy></servers>"
    "<client-config version=\"12\">"
    "<item key=\"mobile-no-dist\" value=\"&lt;r&gt;&lt;c&gt;"
    "&lt;d s=&quot;13500000000&quot; e=&quot;13599999999&quot;/&gt;"
    "&lt;d s=&quot;15800000000&quot; e=&quot;15899999999&quot;/&gt;"
    "&lt;d s=&quot;18800000000&quot;/&gt;&lt;/c&gt;&lt;/r&gt;\"/>"
    "<item key=\"bind-mobile-url\" value=\"http://bind/\"/>"
    "<item key=\"pcmac-downloadurl\" value=\"http://mac/\"/>"
    "</client-config></config>";

class NavClientConfigThreaded : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(manager_.Initialize());
        manager_.LoadLocalConfig(L"<ImpsConfiguration><AppSettings><NavigatorUrl>" +
                                     server_.Url("primary") +
                                     L"</NavigatorUrl></AppSettings></ImpsConfiguration>",
                                 L"");
    }
    void TearDown() override { manager_.UnInitialize(); }

    // Runs the download; the order of the callbacks as "i" (init complete)
    // and "r<code>" (result).
    std::string Download() {
        std::string calls;
        bool done = false;
        manager_.AsyncLoadNavClientConfig(
            [&](const CAsyncResult& result) {
                calls += "r" + std::to_string(result.GetStatusCode());
                done = true;
            },
            [&] { calls += "i"; });
        EXPECT_TRUE(DrainUntil([&] { return done; }));
        return calls;
    }

    CNavServer server_;
    CGlobalConfigManager manager_;
};

TEST_F(NavClientConfigThreaded, ReplyFillsTheGlobalCopyAndCompletesInitOnce) {
    server_.SetReply("primary", "200", kClientConfigReply);
    bool isCorvane = true;
    EXPECT_FALSE(manager_.IsCorvaneMobileNo(L"13500000000", isCorvane));
    EXPECT_TRUE(isCorvane) << "untouched before the client config arrived";

    EXPECT_EQ(Download(), "ir0");
    EXPECT_TRUE(manager_.HasClientConfigBeenLoaded());
    EXPECT_EQ(manager_.GetClientConfig().GetVersion(), L"12");
    EXPECT_EQ(manager_.GetBindMobileUrl(), L"http://bind/");
    EXPECT_EQ(manager_.GetPCMacDownloadUrl(), L"http://mac/");

    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/nav/getsystemconfig.aspx");
    EXPECT_EQ(requests[0].contentType.rfind("text/xml", 0), 0u) << requests[0].contentType;
    EXPECT_EQ(requests[0].outline,
              "config() client(platform=W6.0,type=PC,version=4.0.0) client-config(version=0)");

    struct Case {
        const wchar_t* number;
        bool corvane;
    } cases[] = {
        {L"13500000000", true},   {L"13599999999", true},  {L"15812345678", true},
        {L"13600000000", false},  {L"13499999999", false}, {L"1350000000", false},
        {L"135000000000", false}, {L"18800000001", false},  // a range without an end
    };
    for (const Case& c : cases) {
        bool answer = !c.corvane;
        EXPECT_TRUE(manager_.IsCorvaneMobileNo(c.number, answer)) << c.number;
        EXPECT_EQ(answer, c.corvane) << c.number;
    }

    // Ranges that are not XML match nothing.
    qzsys::xml::CXmlDocument broken;
    broken.LoadXml(
        L"<client-config><item key=\"mobile-no-dist\" value=\"&lt;r\"/></client-config>");
    manager_.LoadNavClientConfigFromXml(*broken.RootElement());
    bool answer = true;
    EXPECT_TRUE(manager_.IsCorvaneMobileNo(L"13500000000", answer));
    EXPECT_FALSE(answer);
}

TEST_F(NavClientConfigThreaded, FailuresReportOnlyTheResult) {
    const int failed = CAsyncResult::ComposeStatusCode(1101, ASYNC_KIND_PELQ, 1);
    struct Case {
        const char* status;
        const char* body;
    } cases[] = {
        {"500", kClientConfigReply},
        {"close", ""},
        {"200", "<html>portal</html>"},
        {"200", "not xml at all"},
        {"200", "<config><servers/></config>"},
        {"200", "<other><client-config/></other>"},
    };
    for (const Case& c : cases) {
        server_.SetReply("primary", c.status, c.body);
        EXPECT_EQ(Download(), "r" + std::to_string(failed)) << c.status << " " << c.body;
        EXPECT_FALSE(manager_.HasClientConfigBeenLoaded());
    }
    // Never retried on another address.
    for (const auto& request : server_.Requests()) EXPECT_EQ(request.listener, "primary");
}

TEST_F(NavClientConfigThreaded, QueueThatCannotTakeTheRequestReportsAFailure) {
    manager_.UnInitialize();
    EXPECT_EQ(Download(),
              "r" + std::to_string(CAsyncResult::ComposeStatusCode(1101, ASYNC_KIND_PELQ, 1)));
    EXPECT_TRUE(server_.Requests().empty());
}

}  // namespace
}  // namespace qzbiz

namespace qzbiz {
namespace {

// The local file's authority reaches every HTTPS request; a file without the setting leaves
// the authority in force as it was (a deployment's own, or the system's).
TEST(GlobalConfigManagerCa, LocalSettingNamesTheAuthorityHttpsTrusts) {
    const std::string before = qzsys::http::CHttpRequest::GetCaBundle();
    CGlobalConfigManager manager;
    manager.LoadLocalConfig(
        L"<ImpsConfiguration><AppSettings><CaBundleFile>/tmp/ca dir/ca.pem"
        L"</CaBundleFile></AppSettings></ImpsConfiguration>",
        L"");
    EXPECT_EQ(qzsys::http::CHttpRequest::GetCaBundle(), "/tmp/ca dir/ca.pem");
    manager.LoadLocalConfig(L"<ImpsConfiguration><AppSettings/></ImpsConfiguration>", L"");
    EXPECT_EQ(qzsys::http::CHttpRequest::GetCaBundle(), "/tmp/ca dir/ca.pem");
    qzsys::http::CHttpRequest::SetCaBundle(before);
}

}  // namespace
}  // namespace qzbiz
