// The configuration functions' composition rules on a live agent that has not signed in.
#include <gtest/gtest.h>

#include <string>

#include "qzbiz/core/Configuration.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/NavConfiguration.h"
#include "qzbiz/core/UserConfiguration.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzlib/QzCoreInternal.h"
#include "qzlib/QzLib.h"
#include "qzsys/QzFuncDispatcher.h"

namespace {

// Each test gets its own agent, initialised with an empty account and not logged on, so the
// results come from built-in defaults or from what the test itself stores.
class QzConfigFunctions : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body, but gtest still runs TearDown.
    void SetUp() override {
        m_agent = QzCreateAgent();
        ASSERT_EQ(QZ_OK, QzAgentInit(m_agent, _QzLoginAccountData{}));
    }
    void TearDown() override {
        QzDeleteAgent(m_agent);
        // The dispatcher is reached through one shared instance, so work queued for this agent is
        // processed here rather than during the next test.
        qzsys::async::CQzFuncDispatcher::Instance().ProcessQzFuncDispatcherMessage();
    }
    // Leads to the settings inside the agent's own session, so a test can store a value directly
    // and read it back through the interface. Don't use the reference after the agent is deleted.
    qzbiz::CUserConfiguration& Config() {
        return qzlib::find_session(m_agent)
            ->GetConfigurationManager()
            .GetConfiguration()
            .GetUserConfiguration();
    }
    // Turns result and text into one comparable string: the address on success, the code in angle
    // brackets on failure, such as <-5>. The buffer starts full of '#', so a result without a
    // terminator would show up as trailing '#' characters.
    std::wstring Official(const wchar_t* url, uint32_t capacity = 2048, int* rc = nullptr) {
        std::wstring buffer(capacity, L'#');
        const int result =
            QzQueryOfficialUrl(m_agent, url, _QzMutableString{capacity, buffer.data()});
        if (rc) *rc = result;
        return result == QZ_OK ? std::wstring(buffer.c_str())
                               : L"<" + std::to_wstring(result) + L">";
    }
    int m_agent = 0;
};

TEST_F(QzConfigFunctions, TheOfficialAddressGetsTheCredentialOnlyOnTheServicesOwnHosts) {
    // Not signed in: the credential is empty, but its key still shows where it goes.
    EXPECT_EQ(L"https://www.talvex.example/page?c=", Official(L"https://www.talvex.example/page"));
    // A subdomain counts as the service's own host. This address already has a query, so the key
    // is joined with '&' instead of '?'.
    EXPECT_EQ(L"http://a.www.talvex.example/p?a=1&c=",
              Official(L"http://a.www.talvex.example/p?a=1"));
    // Another host, a look-alike, user info before the host, another scheme: as given.
    for (const wchar_t* foreign :
         {L"https://evil.example/?q=1", L"https://evilwww.talvex.example.evil/",
          L"https://www.talvex.example@evil.example/", L"ftp://www.talvex.example/"})
        EXPECT_EQ(foreign, Official(foreign));
    int rc = 0;
    // The address would fit easily, yet a capacity of 1023 is refused with -5: the size of the
    // buffer is checked, not just the length of the text.
    EXPECT_EQ(L"<-5>", Official(L"https://www.talvex.example/", 1023, &rc));
    // 21 + 1100 = 1121 characters don't fit in 1024. The code is now -1, not -5, so a capacity of
    // 1024 passes the size check and the copy is what fails.
    const std::wstring longUrl = L"https://evil.example/" + std::wstring(1100, L'a');
    EXPECT_EQ(L"<-1>", Official(longUrl.c_str(), 1024));
}

TEST_F(QzConfigFunctions, RedirectAndUserAddresses) {
    // The carrier decides whether 1030 gets an address; 1001 below gets one for this same user.
    qzlib::find_session(m_agent)->GetUserManager().GetCurrentUser()->SetCarrier(L"OTHER");
    EXPECT_EQ(nullptr, QzQuerySsiRedirectUrl(m_agent, 1030));  // not an operator mobile user
    _QzWebUrl* url = QzQuerySsiRedirectUrl(m_agent, 1001);
    ASSERT_NE(nullptr, url);
    // Copied because the record is freed below.
    const std::wstring text = url->url;
    // The last 7 characters are the four digits of the requested number and "&c=", with an empty
    // credential after it.
    EXPECT_EQ(L"1001&c=", text.substr(text.size() - 7));
    EXPECT_NE(std::wstring::npos, text.find(L"Redirect.aspx?key="));
    QzFreeSsiRedirectUrl(url);
    _QzWebUrl* portal = QzQueryWebUserUrl(m_agent, 5);
    ASSERT_NE(nullptr, portal);
    // Without a sign-in there is no portal address to build on, so only the credential's key is
    // left.
    EXPECT_STREQ(L"?c=", portal->url);
    QzFreeWebUserUrl(portal);
    EXPECT_EQ(nullptr, QzQueryWebUserUrl(m_agent, 6));
}

TEST_F(QzConfigFunctions, DefaultPermissionsAreFixed) {
    _QzGlobalPermissions p{};
    ASSERT_EQ(QZ_OK, QzQueryDefaultGlobalPermission(m_agent, &p));
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments. The last value, buddy, sits outside the base group.
    EXPECT_EQ((std::vector<int>{1, 0, 0, 0, 2, 1, 2}),
              (std::vector<int>{p.base.birthday, p.base.phone, p.base.email, p.base.business,
                                p.base.voice, p.base.contact, p.buddy}));
}

TEST_F(QzConfigFunctions, WeatherRegionFromTheStoredTextOrTheProfile) {
    Config().SetWeatherUseDefault(false);
    // The text is split at its dots into nation, province and city.
    Config().SetWeatherRegion(L"86.11.1101");
    _QzWeatherRegionConfig* region = QzQueryWeatherRegionConfig(m_agent);
    ASSERT_NE(nullptr, region);
    EXPECT_FALSE(region->useDefault);
    EXPECT_STREQ(L"86", region->nation);
    EXPECT_STREQ(L"11", region->province);
    EXPECT_STREQ(L"1101", region->city);
    Config().SetWeatherRegion(L"changed.meanwhile.x");  // the record keeps its copies
    EXPECT_STREQ(L"1101", region->city);
    QzFreeWeatherRegionConfig(region);
    // Two parts only: the user's own region, use-default as stored.
    Config().SetWeatherRegion(L"86.11");
    region = QzQueryWeatherRegionConfig(m_agent);
    ASSERT_NE(nullptr, region);
    EXPECT_FALSE(region->useDefault);
    // The city is an empty string and not null; EXPECT_STREQ tells the two apart.
    EXPECT_STREQ(L"", region->city);
    QzFreeWeatherRegionConfig(region);
}

TEST_F(QzConfigFunctions, AMissingRegionPartChangesNothingTheAwaySettingsIncluded) {
    // A known value other than the 42 passed below. If the away part were stored before the
    // missing province was noticed, 42 would be read back.
    Config().SetAwayOnIdleMinutes(5);
    _QzAwayStatusConfig away{};
    away.awayOnIdleMinutes = 42;
    _QzWeatherRegionConfig weather{false, L"86", nullptr, L"1101"};
    EXPECT_EQ(QZ_BAD_ARGUMENT, QzUpdateCustomConfig(_QzAsyncArgs{m_agent, 0, 0}, 3, weather, away,
                                                    _QzCustomPresenceConfig{}, nullptr));
    _QzAwayStatusConfig* now = QzQueryAwaystautsConfig(m_agent);
    ASSERT_NE(nullptr, now);
    EXPECT_EQ(5, now->awayOnIdleMinutes);
    QzFreeAwaystautsConfig(now);
}

TEST_F(QzConfigFunctions, LocalSettingsAreWrittenByMask) {
    // The mask 1 selects the first flag only. The other two are passed as the opposite of their
    // defaults, so a write that ignored the mask would show.
    ASSERT_EQ(QZ_OK, QzUpdateLocalConfig(m_agent, _QzLocalConfig{1, false, false, true}));
    // Each variable starts as the opposite of what is expected, so a query that returns QZ_OK
    // without writing fails the test.
    bool longSms = true, save = false, latest = true;
    EXPECT_EQ(QZ_OK, QzQueryIsUseLongSms(m_agent, &longSms));
    EXPECT_EQ(QZ_OK, QzQueryIsSaveHistoryMessage(m_agent, &save));
    EXPECT_EQ(QZ_OK, QzQueryIsShowLastestMessage(m_agent, &latest));
    EXPECT_FALSE(longSms);  // bit 0 written
    EXPECT_TRUE(save);      // untouched defaults
    EXPECT_FALSE(latest);
}

TEST_F(QzConfigFunctions, SmsCountsComeFromTheNavigationParameters) {
    auto& parameters = qzlib::find_session(m_agent)
                           ->GetConfigurationManager()
                           .GetConfiguration()
                           .GetNavConfiguration()
                           .GetParametersConfiguration();
    _QzSmsChangeArgs counts{};
    ASSERT_EQ(QZ_OK, QzQueryUserSmsCounts(m_agent, &counts));
    EXPECT_EQ(600, counts.m_dayLimit);  // the defaults before any answer
    EXPECT_EQ(5000, counts.m_monthLimit);
    // Four different numbers, so a limit and a count, or day and month, can't be swapped
    // unnoticed.
    parameters.SetDayLimitSmsCnt(20);
    parameters.SetMonthlimitCnt(300);
    parameters.SetSmsDayCount(7);
    parameters.SetSmsMonthCnt(299);
    // The record goes in and out: the query fills the limits and counts but must leave this field
    // alone.
    counts.m_contactHandle = 4242;
    ASSERT_EQ(QZ_OK, QzQueryUserSmsCounts(m_agent, &counts));
    EXPECT_EQ(4242, counts.m_contactHandle) << "the caller's contact stays";
    EXPECT_EQ(20, counts.m_dayLimit);
    EXPECT_EQ(300, counts.m_monthLimit);
    EXPECT_EQ(7, counts.m_dayCount);
    EXPECT_EQ(299, counts.m_monthCount);
}

}  // namespace
