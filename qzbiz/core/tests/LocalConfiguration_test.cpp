#include "qzbiz/core/LocalConfiguration.h"

#include <gtest/gtest.h>

#include <string>

namespace qzbiz {
namespace {

std::wstring Settings(const std::wstring& keys) {
    return L"<ImpsConfiguration><AppSettings>" + keys + L"</AppSettings></ImpsConfiguration>";
}

TEST(LocalConfiguration, EmptyFilesKeepEveryDefault) {
    CLocalConfiguration config;
    config.Load(L"", L"");
    EXPECT_EQ(config.GetNavigatorUrl(), service_addresses::kNavigatorUrl);
    EXPECT_EQ(config.GetNavigatorUriCandidateIP(), service_addresses::kNavigatorCandidateUrl);
    EXPECT_NE(config.GetNavigatorUrl().find(L"/nav/getsystemconfig.aspx"), std::wstring::npos);
    EXPECT_NE(config.GetNavigatorUriCandidateIP().find(L"/nav/getsystemconfig.aspx"),
              std::wstring::npos);
    EXPECT_EQ(config.GetTestConnectionUrl().rfind(L"https://", 0), 0u);
    EXPECT_TRUE(config.GetTraceServerUrl().empty());
    EXPECT_FALSE(config.GetSupportVodafone());
    EXPECT_TRUE(config.GetShowChatTime());
    EXPECT_TRUE(config.GetSingleInstance());
    EXPECT_FALSE(config.GetDebugEdition());
    EXPECT_TRUE(config.GetTestHttpConnection());
    EXPECT_EQ(config.GetChangePasswordNo().size(), 8u);
    EXPECT_EQ(config.GetDefaultLanguage(), L"zh-CN");
    EXPECT_EQ(config.GetLiveUpdateSwitch(), L"Default");
    EXPECT_EQ(config.GetHTMode(), L"Nav");
    EXPECT_EQ(config.GetHTKeepAliveInterval(), 30);
    EXPECT_EQ(config.GetShareContentType(), 0xffff);
    EXPECT_FALSE(config.GetPwdDomain().empty());
    EXPECT_TRUE(config.GetOemTag().empty());
}

TEST(LocalConfiguration, ValuesAreReadByTheirType) {
    struct Case {
        const wchar_t* element;
        int shareContentType;
        bool singleInstance;
    } cases[] = {
        {L"<ShareContentType>3</ShareContentType>", 3, true},
        {L"<ShareContentType>ff</ShareContentType>", 255, true},
        {L"<ShareContentType>0xff</ShareContentType>", 255, true},
        {L"<ShareContentType> 1f </ShareContentType>", 31, true},
        {L"<ShareContentType>zz</ShareContentType>", 0, true},
        {L"<ShareContentType/>", 0xffff, true},
        {L"<SingleInstance> TRUE\t</SingleInstance>", 0xffff, true},
        {L"<SingleInstance>1</SingleInstance>", 0xffff, false},
        {L"<SingleInstance>yes</SingleInstance>", 0xffff, false},
        {L"<SingleInstance/>", 0xffff, true},
        {L"<singleinstance>false</singleinstance>", 0xffff, true},  // names are exact
    };
    for (const Case& c : cases) {
        CLocalConfiguration config;
        config.Load(Settings(c.element), L"");
        EXPECT_EQ(config.GetShareContentType(), c.shareContentType) << c.element;
        EXPECT_EQ(config.GetSingleInstance(), c.singleInstance) << c.element;
    }

    CLocalConfiguration config;
    config.Load(Settings(L"<HTKeepAliveInterval> 45</HTKeepAliveInterval><TraceServerUrl/>"
                         L"<HTMode>Tunnel Only</HTMode><Other>x</Other>"),
                L"");
    EXPECT_EQ(config.GetHTKeepAliveInterval(), 45);
    EXPECT_TRUE(config.GetTraceServerUrl().empty());
    EXPECT_EQ(config.GetHTMode(), L"Tunnel Only");
}

TEST(LocalConfiguration, FixedFileWinsAndBaseOnlyKeysStay) {
    CLocalConfiguration config;
    config.Load(Settings(L"<HTMode>Base</HTMode><HTKeepAliveInterval>40</HTKeepAliveInterval>"),
                Settings(L"<HTMode>Fixed</HTMode><DefaultLanguage>en</DefaultLanguage>"));
    EXPECT_EQ(config.GetHTMode(), L"Fixed");
    EXPECT_EQ(config.GetHTKeepAliveInterval(), 40);
    EXPECT_EQ(config.GetDefaultLanguage(), L"en");
}

TEST(LocalConfiguration, NavigationAddressNeverFallsBackToTheBuiltInCandidate) {
    struct Case {
        const wchar_t* base;
        const wchar_t* fixed;
        const wchar_t* navigator;  // null: the default
        const wchar_t* candidate;  // null: the default
    } cases[] = {
        // The fixed candidate lands after the base's navigation address.
        {L"<NavigatorUrl>http://n/</NavigatorUrl>",
         L"<NavigatorUriCandidateIP>http://c/</NavigatorUriCandidateIP>", L"http://n/", L""},
        {L"", L"<NavigatorUriCandidateIP>http://c/</NavigatorUriCandidateIP>", nullptr,
         L"http://c/"},
        {L"<NavigatorUriCandidateIP>http://c/</NavigatorUriCandidateIP>"
         L"<NavigatorUrl>http://n/</NavigatorUrl>",
         L"", L"http://n/", L""},
        {L"<NavigatorUriCandidateIP>http://c/</NavigatorUriCandidateIP>", L"", nullptr,
         L"http://c/"},
        // Even without text the navigation element drops the candidate.
        {L"<NavigatorUrl/>", L"", nullptr, L""},
    };
    for (const Case& c : cases) {
        CLocalConfiguration config;
        config.Load(Settings(c.base), *c.fixed ? Settings(c.fixed) : L"");
        EXPECT_EQ(config.GetNavigatorUrl(),
                  c.navigator ? c.navigator : service_addresses::kNavigatorUrl)
            << c.base << " + " << c.fixed;
        EXPECT_EQ(config.GetNavigatorUriCandidateIP(),
                  c.candidate ? c.candidate : service_addresses::kNavigatorCandidateUrl)
            << c.base << " + " << c.fixed;
    }
}

TEST(LocalConfiguration, UnreadableFilesFallBackAsAWhole) {
    const std::wstring fixed = Settings(L"<HTMode>Fixed</HTMode>");
    {
        // A base that breaks off keeps nothing of what came before the break.
        CLocalConfiguration config;
        config.Load(L"<ImpsConfiguration><AppSettings><HTMode>Base</HTMode><DefaultLanguage>",
                    fixed);
        EXPECT_EQ(config.GetHTMode(), L"Nav");
    }
    {
        CLocalConfiguration config;
        config.Load(Settings(L"<HTMode>Base</HTMode>"), L"<ImpsConfiguration><AppSettings>");
        EXPECT_EQ(config.GetHTMode(), L"Base");
    }
    {
        CLocalConfiguration config;
        config.Load(L"<Other><AppSettings><HTMode>Base</HTMode></AppSettings></Other>", L"");
        EXPECT_EQ(config.GetHTMode(), L"Nav");
    }
    {
        // An empty base (the file the client creates) still takes the fixed keys.
        CLocalConfiguration config;
        config.Load(L"", fixed);
        EXPECT_EQ(config.GetHTMode(), L"Fixed");
    }
}

}  // namespace
}  // namespace qzbiz
