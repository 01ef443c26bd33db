/*
 * Runs a session's configuration manager against a test navigation server and a temporary cache
 * directory, and checks the requests sent, the outcomes reported and the text saved. A test sets
 * the reply of each listener, starts a download, and pumps the dispatcher on its own thread until
 * the callback has run. Saving is a separate step: it writes a downloaded reply that is still
 * held, or fetches a new one if none is. The cache path and the local configuration are shared by
 * the whole process, so the fixture sets them before each test and resets them after it.
 */
#include "qzbiz/core/ConfigurationManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/core/tests/ConfigTestSupport.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/tests/Counterpart.h"
#include "testing/navigation/NavServer.h"

namespace qzbiz {
namespace {

using qzbiz::testing::DrainUntil;
using talvex::testing::CNavServer;

const int kOk = 0;
// Builds the status code a failed download is expected to report. Only the kind and the detail
// differ between the cases here.
int Code(int kind, int detail) { return CAsyncResult::ComposeStatusCode(1101, kind, detail); }

// Builds a complete reply by default. An empty proxy argument leaves its element out altogether,
// which is how a test makes a reply with one proxy missing. The 450 differs from the 300 of a
// fresh configuration, so a test can tell an applied reply from the defaults.
std::string Reply(const std::string& pelqProxy, const std::string& sslProxy = "10.0.0.1:443") {
    std::string servers = "<servers version=\"8\">";
    if (!pelqProxy.empty()) servers += "<pelq-proxy>" + pelqProxy + "</pelq-proxy>";
    if (!sslProxy.empty()) servers += "<pelq-ssl-proxy>" + sslProxy + "</pelq-ssl-proxy>";
    servers += "<http-tunnel>http://t/ht</http-tunnel></servers>";
    return "<config>" + servers +
           "<parameters><max-buddies>450</max-buddies></parameters>"
           "<client-config><item key=\"info-redirect-url\" value=\"https://r/?key=\"/>"
           "</client-config></config>";
}

// The saved cache as python reads it: the root's marker and its children.
std::string CacheOutline(const std::wstring& internalId) {
    const std::wstring text = persistence::load_persistence_user_data(
        persistence::persistence_user_configuration, internalId);
    // A missing cache and an empty one give the same answer. This text has no line end, while the
    // outlines printed by python do.
    if (text.empty()) return "none";
    // A second parser reads the text, so a cache that only the client's own XML code could read
    // would fail here.
    auto python =
        qzsys_test::run({TALVEX_PYTHON, "-c",
                         "import sys, xml.etree.ElementTree as E\n"
                         "r = E.fromstring(sys.stdin.buffer.read())\n"
                         "print(r.tag, r.get('Navigator-Url'), r.findtext('servers/pelq-proxy'),"
                         " ' '.join(c.tag for c in r))"},
                        qzsys::txtutil::convert_wcs_to_utf8(text));
    EXPECT_EQ(python.exit_code, 0) << python.err;
    return python.out;
}

// Each test gets its own cache directory and server. Sessions are made on demand by NewSession and
// stay alive until TearDown.
class ConfigurationManagerThreaded : public ::testing::Test {
protected:
    void SetUp() override {
        // The path is passed with its closing slash. It is set before a test can create a session
        // or save a file.
        persistence::init_cache_path(cache_.path().wstring() + L"/");
        UseNavigation(server_.Url("primary"), L"");
    }
    void TearDown() override {
        // Sessions are shut down and dropped while the cache path and the local configuration are
        // still in place. Resetting those first would leave live sessions working with cleared
        // settings.
        for (auto& session : sessions_) session->UnInitialize();
        sessions_.clear();
        DrainUntil([] { return true; });
        persistence::init_cache_path(std::wstring());
        Local() = CLocalConfiguration();
    }

    // Returns a reference into the framework singleton, so assigning to the result changes the
    // configuration for the whole process.
    static CLocalConfiguration& Local() {
        return CFramework::Instance().GetGlobalConfigManager().GetLocalConfiguration();
    }
    // Navigation address and candidate as the local configuration gives them
    // when neither file names a navigation address.
    static void UseNavigation(const std::wstring& url, const std::wstring& candidate) {
        // Starting from an empty object keeps an address or a candidate of an earlier call from
        // showing through.
        Local() = CLocalConfiguration();
        Local().SetBuiltInNavigation(url, candidate);
        Local().Load(L"", L"");
    }

    // Makes an initialized session, by default with a current user whose id is 9001. The account
    // carries the same id, but saving the navigation configuration depends on the current user, so
    // withUser=false gives a session whose reply cannot be saved.
    CSession& NewSession(uint16_t idType = ACCOUNT_ID_TALVEX_NO, bool withUser = true) {
        TAccountData account;
        account.m_accountId = L"916000001";
        account.m_mobileNo = L"13800000000";
        account.m_internalId = L"9001";
        account.m_idType = idType;
        // The vector holds pointers, so a reference returned for an earlier session stays valid
        // when a later one makes the vector grow.
        sessions_.push_back(std::make_unique<CSession>());
        CSession& session = *sessions_.back();
        // The session was already pushed, so the first one gets the number 18 and the second one
        // 19.
        EXPECT_EQ(session.Initialize(17 + static_cast<int>(sessions_.size()), account), 0);
        if (withUser) {
            auto user = std::make_shared<CUser>();
            user->SetInternalId(L"9001");
            session.GetUserManager().SetCurrentUser(user);
        }
        return session;
    }

    // Every outcome the download reported, in order.
    std::vector<int> Download(CConfigurationManager& manager) {
        std::vector<int> codes;
        bool done = false;
        // The callback appends instead of overwriting. A download that reported twice would give
        // two codes and fail the comparison with a list of one.
        manager.AsyncLoadNavConfig([&](const CAsyncResult& result) {
            codes.push_back(result.GetStatusCode());
            done = true;
        });
        EXPECT_TRUE(DrainUntil([&] { return done; }));
        // Anything reported late would show up here.
        DrainUntil([] { return false; }, std::chrono::milliseconds(50));
        return codes;
    }

    // Lists the listeners in the order of the requests, counted from the start of the test. A
    // second download therefore adds to what the first one left.
    std::vector<std::string> Listeners() const {
        std::vector<std::string> out;
        for (const auto& r : server_.Requests()) out.push_back(r.listener);
        return out;
    }

    // Members are destroyed in reverse order: the sessions go first, then the server, and the
    // cache directory last.
    qzsys_test::TempDir cache_;
    CNavServer server_;
    std::vector<std::unique_ptr<CSession>> sessions_;
};

TEST_F(ConfigurationManagerThreaded, FirstSignInDownloadsThenSavesTheReplyMarkedWithItsAddress) {
    CConfigurationManager& manager = NewSession().GetConfigurationManager();
    EXPECT_FALSE(manager.HasNavConfig());
    // A true result does not mean that a configuration was loaded. It is also true for a cache of
    // another address and for one that cannot be parsed, so HasNavConfig is the call that tells.
    EXPECT_TRUE(manager.LoadCurrentUserConfig()) << "no cache yet";
    server_.SetReply("primary", "200", Reply("10.0.0.1:8080"));

    EXPECT_EQ(Download(manager), std::vector<int>{kOk});
    EXPECT_TRUE(manager.HasNavConfig());
    const CNavConfiguration& nav = manager.GetConfiguration().GetNavConfiguration();
    EXPECT_EQ(nav.GetParametersConfiguration().GetMaxBuddies(), 450);
    EXPECT_EQ(nav.GetClientConfig().GetInfoRedirectUrl(), L"https://r/?key=");

    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    // Searching at position 0 only makes this a prefix test, so a charset after the type is
    // allowed.
    EXPECT_EQ(requests[0].contentType.rfind("text/xml", 0), 0u);
    // Nothing has been received yet, so each part of the configuration is asked for with version
    // 0.
    EXPECT_EQ(requests[0].outline,
              "config() user(sid=916000001) client(platform=W6.0,type=PC,version=4.0.0) "
              "servers(version=0) service-no(version=0) parameters(version=0) hints(version=0) "
              "http-applications(version=0) client-config(version=0) services(version=0)");

    EXPECT_EQ(CacheOutline(L"9001"), "none") << "nothing is saved before the sign-in completes";
    manager.SaveNavConfig();
    const std::string url = qzsys::txtutil::convert_wcs_to_utf8(server_.Url("primary"));
    // The outline gives the root's tag, the address the reply came from, the proxy, and the
    // children in order. The address is added on saving, as the reply itself has no such
    // attribute, and a later start compares it with the address in use.
    EXPECT_EQ(CacheOutline(L"9001"),
              "config " + url + " 10.0.0.1:8080 servers parameters client-config\n");
    // The downloaded reply was still held, so saving it needed no second request.
    EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(ConfigurationManagerThreaded, CachedCopyServesTheNextSignInAndIsRefreshedAfterIt) {
    {
        // The braces end only the reference. The first session itself stays in sessions_ until
        // TearDown, so the second one below lives beside it.
        CConfigurationManager& first = NewSession().GetConfigurationManager();
        server_.SetReply("primary", "200", Reply("10.0.0.1:8080"));
        ASSERT_EQ(Download(first), std::vector<int>{kOk});
        first.SaveNavConfig();
    }
    CConfigurationManager& manager = NewSession().GetConfigurationManager();
    // The managers share no state in memory. What the second one gets can only come from the saved
    // file.
    EXPECT_FALSE(manager.HasNavConfig()) << "a new holder starts from the defaults";
    EXPECT_TRUE(manager.LoadCurrentUserConfig());
    EXPECT_TRUE(manager.HasNavConfig());
    EXPECT_EQ(manager.GetConfiguration()
                  .GetNavConfiguration()
                  .GetParametersConfiguration()
                  .GetMaxBuddies(),
              450);
    EXPECT_EQ(server_.Requests().size(), 1u) << "the cache spares the download";

    // After a sign-in from the cache the configuration is fetched again and saved.
    server_.SetReply("primary", "200", Reply("10.0.0.9:8080"));
    // This manager got its configuration from the cache and holds no downloaded reply, so the same
    // call that only wrote a file before now starts a download.
    manager.SaveNavConfig();
    // The server sees the request before the client has its reply, so the test first waits for the
    // request and then for the new proxy in the file.
    ASSERT_TRUE(DrainUntil([&] { return server_.Requests().size() == 2; }));
    const std::string url = qzsys::txtutil::convert_wcs_to_utf8(server_.Url("primary"));
    ASSERT_TRUE(
        DrainUntil([&] { return CacheOutline(L"9001").find("10.0.0.9") != std::string::npos; }));
    EXPECT_EQ(
        manager.GetConfiguration().GetNavConfiguration().GetServersConfiguration().GetPelqProxy(),
        L"10.0.0.9:8080");

    // A refresh that fails leaves the cache as it was.
    server_.SetReply("primary", "500");
    manager.SaveNavConfig();
    ASSERT_TRUE(DrainUntil([&] { return server_.Requests().size() == 3; }));
    // A failed refresh gives no sign to wait for. The condition is false on purpose, so queued
    // work is run for the full 100 ms before the file is checked.
    DrainUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(CacheOutline(L"9001"),
              "config " + url + " 10.0.0.9:8080 servers parameters client-config\n");
}

TEST_F(ConfigurationManagerThreaded, CacheOfAnotherNavigationAddressIsDeleted) {
    // The marker names an address other than the one set in SetUp. Such a cache is neither applied
    // nor kept, since its servers belong to another navigation service.
    ASSERT_TRUE(persistence::save_persistence_user_data(
        persistence::persistence_user_configuration,
        L"<config Navigator-Url=\"http://old/nav\"><servers><pelq-proxy>a</pelq-proxy>"
        L"<http-tunnel>b</http-tunnel></servers></config>",
        L"9001"));
    CConfigurationManager& manager = NewSession().GetConfigurationManager();
    EXPECT_TRUE(manager.LoadCurrentUserConfig());
    EXPECT_FALSE(manager.HasNavConfig());
    EXPECT_EQ(CacheOutline(L"9001"), "none");
}

TEST_F(ConfigurationManagerThreaded, UnreadableCacheIsLeftInPlace) {
    // The elements are left open, so the text cannot be parsed and no address can be compared.
    // Unlike the cache of another address, this one is not deleted.
    ASSERT_TRUE(persistence::save_persistence_user_data(persistence::persistence_user_configuration,
                                                        L"<config><servers>", L"9001"));
    CConfigurationManager& manager = NewSession().GetConfigurationManager();
    EXPECT_TRUE(manager.LoadCurrentUserConfig());
    EXPECT_FALSE(manager.HasNavConfig());
    // The raw text is checked because CacheOutline would fail on it: python cannot parse it
    // either.
    EXPECT_FALSE(persistence::load_persistence_user_data(
                     persistence::persistence_user_configuration, L"9001")
                     .empty());
}

TEST_F(ConfigurationManagerThreaded, FailedDownloadIsRetriedOnceOnTheCandidate) {
    // Replaces the setting made in SetUp, which has no candidate.
    UseNavigation(server_.Url("primary"), server_.Url("candidate"));
    CConfigurationManager& manager = NewSession().GetConfigurationManager();

    server_.SetReply("primary", "500");
    server_.SetReply("candidate", "200", Reply("10.0.0.2:8080"));
    // The failure of the primary is not reported by itself. The caller gets one result, after the
    // second attempt.
    EXPECT_EQ(Download(manager), std::vector<int>{kOk});
    EXPECT_EQ(Listeners(), (std::vector<std::string>{"primary", "candidate"}));
    EXPECT_EQ(
        manager.GetConfiguration().GetNavConfiguration().GetServersConfiguration().GetPelqProxy(),
        L"10.0.0.2:8080");

    // Both fail: the candidate's outcome is the one reported.
    server_.SetReply("primary", "close");
    server_.SetReply("candidate", "503");
    // The second download starts at the primary again, although the candidate was the one that
    // worked before. Only the candidate's 503 reaches the caller.
    EXPECT_EQ(Download(manager), std::vector<int>{Code(ASYNC_KIND_HTTP, 503)});
    EXPECT_EQ(Listeners(),
              (std::vector<std::string>{"primary", "candidate", "primary", "candidate"}));
}

TEST_F(ConfigurationManagerThreaded, FailuresWithoutCandidateAreReportedAtOnce) {
    CConfigurationManager& manager = NewSession().GetConfigurationManager();
    server_.SetReply("primary", "404");
    EXPECT_EQ(Download(manager), std::vector<int>{Code(ASYNC_KIND_HTTP, 404)});
    server_.SetReply("primary", "close");
    // A scripted "close" is reported under the HTTP kind too, with 888 as the detail where the
    // reply above gave 404.
    EXPECT_EQ(Download(manager), std::vector<int>{Code(ASYNC_KIND_HTTP, 888)});
    EXPECT_EQ(Listeners(), (std::vector<std::string>{"primary", "primary"}));
}

TEST_F(ConfigurationManagerThreaded, ReplyWithoutBothProxiesIsReportedButApplied) {
    CConfigurationManager& manager = NewSession().GetConfigurationManager();
    // One reference is kept over all four downloads, so the checks below also show that a reply is
    // written into the same object and does not replace it.
    const auto& servers =
        manager.GetConfiguration().GetNavConfiguration().GetServersConfiguration();

    server_.SetReply("primary", "200", Reply("10.0.0.1:8080", ""));
    // The reply lacks the second proxy. The caller is told of a local failure, yet the proxy that
    // did arrive is already in use.
    EXPECT_EQ(Download(manager), std::vector<int>{Code(ASYNC_KIND_LOCAL, 2)});
    EXPECT_EQ(servers.GetPelqProxy(), L"10.0.0.1:8080");

    // A body that is not XML changes nothing: the result follows what is held.
    server_.SetReply("primary", "200", "<html>portal");
    EXPECT_EQ(Download(manager), std::vector<int>{Code(ASYNC_KIND_LOCAL, 2)});
    server_.SetReply("primary", "200", Reply("10.0.0.1:8080"));
    EXPECT_EQ(Download(manager), std::vector<int>{kOk});
    // Both proxies are now held from the reply before, so the same unusable body that gave a
    // failure above gives success here. A success therefore does not prove that this reply was
    // read.
    server_.SetReply("primary", "200", "<html>portal");
    EXPECT_EQ(Download(manager), std::vector<int>{kOk});
    EXPECT_EQ(servers.GetPelqProxy(), L"10.0.0.1:8080");
}

TEST_F(ConfigurationManagerThreaded, RequestNamesTheAccountByItsIdType) {
    struct Case {
        uint16_t idType;
        const char* user;
    } cases[] = {
        {ACCOUNT_ID_TALVEX_NO, "user(sid=916000001)"},
        {ACCOUNT_ID_MOBILE_NO, "user(mobile-no=13800000000)"},
        {0, "user(mobile-no=13910000000)"},
    };
    server_.SetReply("primary", "200", Reply("p"));
    for (const Case& c : cases) {
        // Each case has its own session, so the id type of one cannot affect the next. The last
        // request on the server is then the one of this case.
        Download(NewSession(c.idType).GetConfigurationManager());
        // The blanks on both sides make the search match the whole entry and not a part of a
        // longer one.
        EXPECT_NE(server_.Requests().back().outline.find(std::string(" ") + c.user + " "),
                  std::string::npos)
            << server_.Requests().back().outline;
    }
}

TEST_F(ConfigurationManagerThreaded, SaveWithoutTheUsersIdIsSkippedAndForgetsTheReply) {
    // Without a current user there is no id to save under, even though the account itself carries
    // 9001.
    CConfigurationManager& manager =
        NewSession(ACCOUNT_ID_TALVEX_NO, /*withUser=*/false).GetConfigurationManager();
    server_.SetReply("primary", "200", Reply("p"));
    ASSERT_EQ(Download(manager), std::vector<int>{kOk});
    manager.SaveNavConfig();
    EXPECT_EQ(CacheOutline(L"9001"), "none");
    // The reply was dropped: saving again means refreshing first.
    manager.SaveNavConfig();
    // A second request can only come from the second save. Had the first one kept the reply, there
    // would be nothing to fetch.
    EXPECT_TRUE(DrainUntil([&] { return server_.Requests().size() == 2; }));
}

TEST_F(ConfigurationManagerThreaded, EachStartReadsTheStoredUserSettingsIntoAFreshHolder) {
    // The settings are stored before the session exists, and the checks after NewSession find them
    // without a further call.
    ASSERT_TRUE(persistence::save_persistence_user_data(
        persistence::persistence_user_setting,
        L"<UserConfiguration version=\"5\"><SaveMessage>false</SaveMessage></UserConfiguration>",
        L"9001"));
    CConfigurationManager& manager = NewSession().GetConfigurationManager();
    EXPECT_EQ(manager.GetConfiguration().GetUserConfiguration().GetVersion(), L"5");
    EXPECT_FALSE(manager.GetConfiguration().GetUserConfiguration().GetSaveMessage());

    // The value 1 is a mark. If Initialize reused the old holder it would still be there, but the
    // default of 300 is found.
    manager.GetConfiguration().GetNavConfiguration().GetParametersConfiguration().SetMaxBuddies(1);
    ASSERT_TRUE(manager.Initialize());
    EXPECT_EQ(manager.GetConfiguration()
                  .GetNavConfiguration()
                  .GetParametersConfiguration()
                  .GetMaxBuddies(),
              300);
    // The navigation part went back to its defaults, while the user's settings were read from the
    // store again.
    EXPECT_FALSE(manager.GetConfiguration().GetUserConfiguration().GetSaveMessage());
}

TEST_F(ConfigurationManagerThreaded, ServiceSettingsReachTheUserConfiguration) {
    CConfigurationManager& manager = NewSession().GetConfigurationManager();
    CUserConfiguration& user = manager.GetConfiguration().GetUserConfiguration();
    user.SetWeatherRegion(L"old");
    qzsys::xml::CXmlDocument document;
    // The entries after private-presence test what is passed over. The element named other comes
    // last, so if its tag were not checked, multi-client would end as 9 and not as 3.
    document.LoadXml(
        L"<configs><config name=\"weather-city\">101</config>"
        L"<config name=\"weather-region\">Beijing</config>"
        L"<config name=\"multi-client\">3</config>"
        L"<config name=\"private-presence\">400;600</config>"
        L"<config name=\"directsms-rec\">x</config><config>no name</config>"
        L"<other name=\"multi-client\">9</other></configs>");
    manager.LoadConfigsNode(*document.RootElement());
    // A real city number turns the default weather off.
    EXPECT_FALSE(user.GetWeatherUseDefault());
    EXPECT_EQ(user.GetCityID(), 101);
    EXPECT_EQ(user.GetWeatherRegion(), L"Beijing");
    EXPECT_EQ(user.GetMultiClientConfig(), 3);
    // The value is split at the semicolon and keeps its order.
    EXPECT_EQ(user.GetPrivatePresences(), (std::list<std::wstring>{L"400", L"600"}));
    // The text x is no number, and the setting reads -1.
    EXPECT_EQ(user.GetDirectSmsRecConfig(), -1);

    qzsys::xml::CXmlDocument next;
    next.LoadXml(
        L"<configs><config name=\"weather-city\">-1</config><config name=\"weather-city\"/>"
        L"<config name=\"directsms-rec\">2</config></configs>");
    manager.LoadConfigsNode(*next.RootElement());
    // A city of -1 switches back to the default weather but leaves the stored 101 alone. The empty
    // entry after it changes neither.
    EXPECT_TRUE(user.GetWeatherUseDefault());
    EXPECT_EQ(user.GetCityID(), 101);
    EXPECT_EQ(user.GetDirectSmsRecConfig(), 2);
}

}  // namespace
}  // namespace qzbiz
