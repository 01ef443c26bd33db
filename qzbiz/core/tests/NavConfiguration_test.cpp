/*
 * Checks how CNavConfiguration takes in navigation replies and what the two request builders send.
 * Load parses reply text and passes its root to LoadFromXml, so one holder can receive several
 * replies in turn and a test can see which values survive. The parse tests start from kFullReply,
 * while the item tests drive CClientConfig directly. The request tests hand the built body to a
 * Python XML parser and compare a flat outline, which makes element order count but not attribute
 * order.
 */
#include "qzbiz/core/NavConfiguration.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "qzbiz/core/Configuration.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/tests/Counterpart.h"

namespace qzbiz {
namespace {

using qzsys::xml::CXmlDocument;

// Parses a reply (its root is `config`) over the given configuration.
void Load(CNavConfiguration& nav, const std::wstring& reply) {
    // The document is gone when Load returns, and the tests read nav after that. They rely on
    // LoadFromXml leaving nothing in nav that points into the document.
    CXmlDocument document;
    document.LoadXml(reply);
    // A fatal assertion returns from this helper, not from the test that called it. It needs a
    // void function, and after a failure the calling test goes on with nav as it was before.
    ASSERT_NE(document.RootElement(), nullptr);
    nav.LoadFromXml(*document.RootElement());
}

// These values are what a section falls back on when a reply leaves an item out. The parse tests
// below rely on some of them again, such as 118 for the mms number and 2005-12-6 for the client
// date.
TEST(NavConfigurationDefaults, NewHolderCarriesBuiltInValues) {
    CConfiguration configuration;
    const CNavConfiguration& nav = configuration.GetNavConfiguration();
    const auto& no = nav.GetServiceNoConfiguration();
    EXPECT_EQ(no.GetSms(), L"161");
    EXPECT_EQ(no.GetMms(), L"118");
    EXPECT_EQ(no.GetRbt(), L"96666");
    EXPECT_EQ(no.GetIvr(), L"911");
    EXPECT_EQ(no.GetHelpDesk(), L"999");

    const auto& p = nav.GetParametersConfiguration();
    EXPECT_EQ(p.GetMaxBuddies(), 300);
    EXPECT_EQ(p.GetMaxBlackList(), 128);
    EXPECT_EQ(p.GetMaxShareContentSize(), 10485760);
    EXPECT_EQ(p.GetGroupcategoryVersion(), 16);
    EXPECT_EQ(p.GetXenoIMLifeTime(), 1800);
    EXPECT_EQ(p.GetMaxMultiParticipations(), 32);
    EXPECT_TRUE(p.GetMiniPageEnable());
    EXPECT_EQ(p.GetDayLimitSmsCnt(), 600);
    EXPECT_EQ(p.GetMonthlimitCnt(), 5000);
    EXPECT_EQ(p.GetSendCnt(), 0);
    EXPECT_EQ(p.GetPasswordStrength(), L"L:8,16;T:ULDO,3;P:4;I:ULO:4;W:D1;H:15;");
    EXPECT_TRUE(p.GetLevelScore().empty());

    EXPECT_TRUE(nav.GetServersConfiguration().GetPelqProxy().empty());
    EXPECT_EQ(nav.GetServersConfiguration().GetVersion(), L"0");
    EXPECT_EQ(nav.GetHintsConfiguration().GetINotOnline(), L"您当前的状态设置为“{0}”");
    EXPECT_TRUE(nav.GetHintsConfiguration().GetAddbuddyPhrases().empty());
    const auto& apps = nav.GetHttpApplicationsConfiguration();
    // Only a piece of the path is compared, so the host in front of it can change without breaking
    // the test.
    EXPECT_NE(apps.GetGetPortrait().find(L"/getportrait.aspx"), std::wstring::npos);
    EXPECT_NE(apps.GetWeatherInfoUrl().find(L"/gws/"), std::wstring::npos);
    EXPECT_TRUE(apps.GetInformContactUrl().empty());
    // Searching backwards from position 0 can match at position 0 alone, so this is a test for the
    // beginning of the address.
    EXPECT_NE(nav.GetClientConfig().GetInfoRedirectUrl().rfind(L"https://", 0), std::wstring::npos);
    // The expected ending is 29 characters long, so the last 29 characters are cut out and
    // compared. If the ending changes, the number has to change with it.
    EXPECT_EQ(nav.GetClientConfig().GetInfoRedirectUrl().substr(
                  nav.GetClientConfig().GetInfoRedirectUrl().size() - 29),
              L"/SSIPortal/Redirect.aspx?key=");
    EXPECT_TRUE(nav.GetClientConfig().GetMobileNoDist().empty());
    EXPECT_EQ(nav.GetClientConfiguration().GetCompatible(), L"1.1.4");
    EXPECT_EQ(nav.GetClientConfiguration().GetDate(), L"2005-12-6");
    EXPECT_EQ(nav.GetClientConfiguration().GetInstallFileSize(), 0);
}

// A reply naming every kind of item once; the getters whose names differ
// from their elements must each return their own element's text.
const wchar_t kFullReply[] =
    L"<config>"
    L"<servers version=\"11\"><pelq-proxy>10.0.0.1:8080</pelq-proxy>"
    L"<pelq-ssl-proxy>10.0.0.1:443</pelq-ssl-proxy><http-tunnel>http://t/ht</http-tunnel>"
    L"<stun-urls>stun-a</stun-urls><multiple-transfer>relay-b</multiple-transfer>"
    L"<report-contant>http://r/</report-contant><unknown>x</unknown></servers>"
    L"<service-no version=\"3\"><sms>10658</sms></service-no>"
    L"<parameters version=\"7\"><max-buddies>500</max-buddies>"
    L"<portrait-file-type>image/png</portrait-file-type>"
    L"<score-config><level value=\"1\" score=\"10\"/><level value=\"2\" score=\"30\"/>"
    L"</score-config></parameters>"
    L"<hints version=\"5\"><user-busy>busy {0}</user-busy>"
    L"<addbuddy-phrases><p>hello</p><q/><string>hi</string></addbuddy-phrases></hints>"
    L"<http-applications version=\"9\">"
    L"<get-addressbook-config>http://a/cfg</get-addressbook-config>"
    L"<set-addressbook-info>http://a/set</set-addressbook-info>"
    L"<get-addressbook-info>http://a/get</get-addressbook-info>"
    L"<get-personal-blog-info>http://b/personal</get-personal-blog-info>"
    L"<get-contact-blog-info>http://b/contact</get-contact-blog-info>"
    L"<inform-xenoim-url>http://x/inform</inform-xenoim-url></http-applications>"
    L"<client-config version=\"4\"><item key=\"mobile-no-dist\" value=\"&lt;r/&gt;\"/>"
    L"<item key=\"pcmac-downloadurl\" value=\"http://d/mac\"/>"
    L"<item key=\"bind-mobile-url\" value=\"http://bind\"/></client-config>"
    L"<client version=\"2\"><compatible>2.0</compatible>"
    L"<install-uri size=\" 1234\">http://i/new</install-uri>"
    L"<pc-live-update value=\"http://lu\"/><file-uri size=\"77x\">http://f/</file-uri></client>"
    L"<services version=\"6\"><service id=\"1\"/></services>"
    L"</config>";

// Starts from the built-in values and applies one reply. Items the reply names must change, and
// items it omits must keep their defaults, even inside a section that is present.
TEST(NavConfigurationParse, FullReplyFillsEverySection) {
    CNavConfiguration nav;
    Load(nav, kFullReply);

    const auto& servers = nav.GetServersConfiguration();
    EXPECT_EQ(servers.GetVersion(), L"11");
    EXPECT_EQ(servers.GetPelqProxy(), L"10.0.0.1:8080");
    EXPECT_EQ(servers.GetPelqSslProxy(), L"10.0.0.1:443");
    EXPECT_EQ(servers.GetHttpTunnel(), L"http://t/ht");
    EXPECT_EQ(servers.GetStunUrls(), L"stun-a");
    // This getter reads the multiple-transfer element, not stun-urls. The two elements carry
    // different texts, so a mix-up between them would show.
    EXPECT_EQ(servers.GetMultipleStun(), L"relay-b");
    // The element is spelled report-contant in the reply, and the parser has to look for that
    // spelling.
    EXPECT_EQ(servers.GetReportContact(), L"http://r/");

    EXPECT_EQ(nav.GetServiceNoConfiguration().GetVersion(), L"3");
    EXPECT_EQ(nav.GetServiceNoConfiguration().GetSms(), L"10658");
    EXPECT_EQ(nav.GetServiceNoConfiguration().GetMms(), L"118");

    const auto& p = nav.GetParametersConfiguration();
    EXPECT_EQ(p.GetVersion(), L"7");
    EXPECT_EQ(p.GetMaxBuddies(), 500);
    EXPECT_EQ(p.GetMaxChatBuddies(), 20);
    EXPECT_EQ(p.GetPortraitFileType(), L"image/png");
    // Each level element becomes one map entry, with its value attribute as the key and its score
    // attribute as the mapped number.
    EXPECT_EQ(p.GetLevelScore(), (CParametersConfiguration::LevelScoreMap{{1, 10}, {2, 30}}));

    const auto& hints = nav.GetHintsConfiguration();
    EXPECT_EQ(hints.GetVersion(), L"5");
    EXPECT_EQ(hints.GetUserBusy(), L"busy {0}");
    // Phrases are taken from child elements whatever their name, here p and string, in document
    // order. The empty q element adds no phrase, so three children give two entries.
    EXPECT_EQ(hints.GetAddbuddyPhrases(), (std::list<std::wstring>{L"hello", L"hi"}));

    const auto& apps = nav.GetHttpApplicationsConfiguration();
    EXPECT_EQ(apps.GetVersion(), L"9");
    // The text comes from get-addressbook-config although the getter says Set. The next two lines
    // check that the set and get forms of addressbook-info stay apart.
    EXPECT_EQ(apps.GetSetAddressbookConfig(), L"http://a/cfg");
    EXPECT_EQ(apps.GetSetAddressbookInfo(), L"http://a/set");
    EXPECT_EQ(apps.GetGetAddressbookInfo(), L"http://a/get");
    EXPECT_EQ(apps.GetGetPersonalBlogInfo(), L"http://b/personal");
    EXPECT_EQ(apps.GetGetContactBlogInfo(), L"http://b/contact");
    EXPECT_EQ(apps.GetInformContactUrl(), L"http://x/inform");

    const auto& cc = nav.GetClientConfig();
    EXPECT_EQ(cc.GetVersion(), L"4");
    // The reply holds this value with its angle brackets escaped. The XML parser resolves the
    // entities, so the getter returns markup that can be parsed in its own right.
    EXPECT_EQ(cc.GetMobileNoDist(), L"<r/>");
    EXPECT_EQ(cc.GetPCDownloadUrl(), L"http://d/mac");
    // The session keeps only the keys every client shares.
    EXPECT_TRUE(cc.GetBindMobileUrl().empty());

    const auto& client = nav.GetClientConfiguration();
    EXPECT_EQ(client.GetVersion(), L"2");
    EXPECT_EQ(client.GetCompatible(), L"2.0");
    EXPECT_EQ(client.GetDate(), L"2005-12-6");
    EXPECT_EQ(client.GetInstallUri(), L"http://i/new");
    // The size attribute is \" 1234\" with a leading space, which number reading skips. The file
    // size below is \"77x\", where reading stops at the first character that is no digit and
    // yields 77.
    EXPECT_EQ(client.GetInstallFileSize(), 1234);
    EXPECT_EQ(client.GetPcLiveUpdateUri(), L"http://lu");
    EXPECT_EQ(client.GetFileIUri(), L"http://f/");
    EXPECT_EQ(client.GetFileSize(), 77);

    const auto& services = nav.GetExServiceConfiguration();
    EXPECT_EQ(services.GetVersion(), L"6");
    // A service element with nothing but an id creates no quota. Looking up an id without a quota
    // gives a null pointer, so callers must test the result before using it.
    EXPECT_EQ(services.GetVipQuotaCount(), 0u);
    EXPECT_EQ(services.GetVipQuotaById(1), nullptr);
}

// Applies a second, sparse reply over the full one. The point is the difference between an item
// that is missing, one that is empty and one that holds unusable text, because they do not all
// have the same effect.
TEST(NavConfigurationParse, LaterReplyOverlaysOnlyWhatItCarries) {
    CNavConfiguration nav;
    Load(nav, kFullReply);
    Load(nav,
         L"<config>"
         L"<servers version=\"\"><pelq-proxy/><http-tunnel>http://t2/</http-tunnel></servers>"
         L"<parameters><max-buddies>abc</max-buddies><max-chat-buddies></max-chat-buddies>"
         L"<score-config><level value=\"2\" score=\"99\"/><level value=\"3\" score=\"5\"/>"
         L"</score-config></parameters>"
         L"<hints version=\"\"><user-busy/></hints>"
         L"<client><install-uri>http://i/newer</install-uri></client>"
         L"</config>");

    const auto& servers = nav.GetServersConfiguration();
    EXPECT_EQ(servers.GetVersion(), L"11") << "an empty version keeps the earlier one";
    EXPECT_EQ(servers.GetPelqProxy(), L"10.0.0.1:8080") << "an empty item keeps its value";
    EXPECT_EQ(servers.GetPelqSslProxy(), L"10.0.0.1:443") << "a missing item keeps its value";
    EXPECT_EQ(servers.GetHttpTunnel(), L"http://t2/");

    const auto& p = nav.GetParametersConfiguration();
    // The second parameters element has no version attribute at all, so the 7 from the first reply
    // stays.
    EXPECT_EQ(p.GetVersion(), L"7");
    // The text abc is not empty, so it replaces the earlier 500 and is then read as 0. The empty
    // max-chat-buddies element on the next check is passed over instead, which leaves the built-in
    // 20.
    EXPECT_EQ(p.GetMaxBuddies(), 0) << "text without digits reads as 0";
    EXPECT_EQ(p.GetMaxChatBuddies(), 20);
    // A level keeps its first score; new levels are added.
    EXPECT_EQ(p.GetLevelScore(),
              (CParametersConfiguration::LevelScoreMap{{1, 10}, {2, 30}, {3, 5}}));

    // The other sections take the version whenever it is there, even empty.
    EXPECT_EQ(nav.GetHintsConfiguration().GetVersion(), L"0");
    // The version of this section was reset by the empty attribute, yet the empty user-busy
    // element does not erase its text. Version and items follow different rules here.
    EXPECT_EQ(nav.GetHintsConfiguration().GetUserBusy(), L"busy {0}");
    EXPECT_EQ(nav.GetHintsConfiguration().GetAddbuddyPhrases().size(), 2u)
        << "a hints section without the phrase list keeps it";

    const auto& client = nav.GetClientConfiguration();
    // Address and size are stored separately. After this reply the new address stands beside the
    // 1234 that came with the earlier one.
    EXPECT_EQ(client.GetInstallUri(), L"http://i/newer");
    EXPECT_EQ(client.GetInstallFileSize(), 1234) << "no size attribute keeps the size";
    EXPECT_EQ(nav.GetServiceNoConfiguration().GetSms(), L"10658");
}

// An empty addbuddy-phrases element clears the list, whereas a hints section without that element
// leaves it alone. This is how a reply can withdraw the phrases it sent before.
TEST(NavConfigurationParse, EmptyPhraseListEmptiesTheList) {
    CNavConfiguration nav;
    Load(nav, L"<config><hints><addbuddy-phrases><a>x</a></addbuddy-phrases></hints></config>");
    ASSERT_EQ(nav.GetHintsConfiguration().GetAddbuddyPhrases().size(), 1u);
    Load(nav, L"<config><hints><addbuddy-phrases/></hints></config>");
    EXPECT_TRUE(nav.GetHintsConfiguration().GetAddbuddyPhrases().empty());
}

// The walk begins at the first element named item and then takes its sibling elements whatever
// they are called, until a node of another kind appears. So the element x counts, while the entry
// after the comment is never reached.
TEST(ClientConfigItems, WalkStopsAtFirstNodeThatIsNoElement) {
    CClientConfig config;
    CXmlDocument document;
    document.LoadXml(
        L"<client-config><other key=\"ivr-charge-desc\" value=\"before\"/>"
        L"<item key=\"sms-mode-main-desc\" value=\"one\"/>"
        L"<x key=\"online-no-buddies\" value=\"any name counts\"/>"
        L"<item key=\"score-faq-url\"/><item value=\"no key\"/>"
        L"<item key=\"not-a-key\" value=\"ignored\"/>"
        L"<!-- a comment ends the items -->"
        L"<item key=\"group-meaning-url\" value=\"after\"/></client-config>");
    // The global parser is used so that an empty field below is explained by the walk and not by
    // the session parser refusing the key.
    config.LoadFromXml(*document.RootElement(), CClientConfig::GLOBAL_PARSER);
    EXPECT_EQ(config.GetVersion(), L"0");
    EXPECT_TRUE(config.GetIvrChargeDesc().empty()) << "the walk starts at the first item";
    EXPECT_EQ(config.GetSmsModeMainDes(), L"one");
    EXPECT_EQ(config.GetOnlineNoBuddies(), L"any name counts");
    // The item for this key has no value attribute, so the field stays empty.
    EXPECT_TRUE(config.GetScoreFaqUrl().empty());
    EXPECT_TRUE(config.GetGroupMeaningUrl().empty());
}

// The result of SetItem tells whether the key was accepted. The seven account keys must be refused
// by the session parser and accepted by the global one, while the last three rows are accepted by
// both.
TEST(ClientConfigItems, GlobalParserAloneStoresAccountAddresses) {
    struct Case {
        const wchar_t* key;
        bool session;
    } cases[] = {
        {L"lite-user-register-url", false},
        {L"get-pwd-url", false},
        {L"update-pwd-url", false},
        {L"query-pwd-question-url", false},
        {L"set-pwd-question-url", false},
        {L"bind-mobile-url", false},
        {L"bind-mobileoremail-url", false},
        {L"pcmac-version", true},
        {L"AMS_URL", true},
        {L"mobile-no-dist", true},
    };
    for (const Case& c : cases) {
        // Fresh objects for each key keep an earlier round from influencing the result of a later
        // one.
        CClientConfig session;
        CClientConfig global;
        EXPECT_EQ(session.SetItem(c.key, L"v", CClientConfig::SESSION_PARSER), c.session) << c.key;
        EXPECT_TRUE(global.SetItem(c.key, L"v", CClientConfig::GLOBAL_PARSER)) << c.key;
    }
    CClientConfig config;
    EXPECT_FALSE(config.SetItem(L"AMS_url", L"v", CClientConfig::GLOBAL_PARSER))
        << "keys compare exactly";
}

TEST(ClientConfigItems, AllThirtyKeysAreStored) {
    CClientConfig config;
    int stored = 0;
// The list macro calls this once per entry. Placing L\"\" before the narrow key literal joins the
// two into one wide literal, so key must be a string literal and not a variable. The name and
// session arguments are not needed for counting.
#define TALVEX_COUNT(name, key, session) \
    stored += config.SetItem(L"" key, L"v", CClientConfig::GLOBAL_PARSER) ? 1 : 0;
    // Every accepted key adds 1, so the total drops below 30 if SetItem misses an entry. Adding a
    // key to the list means raising the expected number too.
    TALVEX_NAV_CLIENT_CONFIG(TALVEX_COUNT)
#undef TALVEX_COUNT
    EXPECT_EQ(stored, 30);
}

// The request as a real parser reads it: element by element, attributes sorted.
std::string Outline(const std::wstring& body) {
    // Prints the root, then its direct children, then the number of all elements including the
    // root. Deeper elements are not listed by name, but the count gives them away. The two byte
    // checks come before parsing, since a parser would accept a declaration or line breaks
    // silently.
    const char* script =
        "import sys, xml.etree.ElementTree as E\n"
        "data = sys.stdin.buffer.read()\n"
        "assert not data.startswith(b'<?'), 'no declaration'\n"
        "assert b'\\n' not in data, 'one line'\n"
        "r = E.fromstring(data)\n"
        "def o(e): return e.tag + '(' + ','.join(k + '=' + v for k, v in sorted(e.attrib.items()))"
        " + ')'\n"
        "print(' '.join([o(r)] + [o(c) for c in r] + [str(sum(1 for _ in r.iter()))]))\n";
    // The script is passed as an argument and the body as UTF-8 on standard input. A failed assert
    // in Python ends with a non-zero exit code, and its message is shown from the error output.
    auto result =
        qzsys_test::run({TALVEX_PYTHON, "-c", script}, qzsys::txtutil::convert_wcs_to_utf8(body));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
}

TEST(NavRequest, FullRequestAsksForEverySection) {
    // The final 10 is config, user and client plus the seven sections, so nothing is nested below
    // them. Each section is requested with version 0.
    EXPECT_EQ(Outline(BuildNavRequestBody({L"sid", L"916098834"})),
              "config() user(sid=916098834) client(platform=W6.0,type=PC,version=4.0.0) "
              "servers(version=0) service-no(version=0) parameters(version=0) hints(version=0) "
              "http-applications(version=0) client-config(version=0) services(version=0) 10\n");
    // The first string of the pair becomes the attribute name and the second its value. The text
    // around user in the search also fixes its place directly before client.
    EXPECT_NE(Outline(BuildNavRequestBody({L"mobile-no", L"13910000000"}))
                  .find(" user(mobile-no=13910000000) client("),
              std::string::npos);
}

// This request has no user element, so it can be built without knowing an account. The 3 stands
// for config, client and client-config.
TEST(NavRequest, ClientConfigRequestAsksOnlyForClientConfig) {
    EXPECT_EQ(Outline(BuildNavClientConfigRequestBody()),
              "config() client(platform=W6.0,type=PC,version=4.0.0) client-config(version=0) 3\n");
}

}  // namespace
}  // namespace qzbiz
