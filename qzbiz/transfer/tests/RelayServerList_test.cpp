/*
 * Checks how relay server lists are parsed, filtered and handed to the transfer engine, together
 * with the proxy and the override file that switch connection methods. The builders take the
 * account's own list in braces and return engine lists or host text, while MultipleServerInfo
 * parses the brace-free form a peer sends, then reorders it or cuts it down to addresses from the
 * own list. Parsing comes first there, since sorting and restricting work on the entries it
 * stored. The override test reads small XML files from a temporary directory.
 */
#include "qzbiz/transfer/RelayServerList.h"

#include <gtest/gtest.h>

#include "qzsys/tests/Counterpart.h"

using namespace qzbiz;

namespace {
// Each brace group holds entries of the form operator|ip:port,port; with the ports after the first
// being optional.
const std::wstring kOwn = L"{CTC|10.1.2.3:443,8080;CUC|10.9.9.9:8080;}{Corvane|10.5.5.5:443;}";
}

TEST(RelayServerList, NavigationTextBuildsEngineListsAndActionHosts) {
    const TRelayLists lists = BuildRelayLists(kOwn);
    EXPECT_EQ(lists.tcp, (std::vector<std::wstring>{L"10.1.2.3:443", L"10.1.2.3:8080",
                                                    L"10.9.9.9:8080", L"10.5.5.5:443"}));
    EXPECT_EQ(lists.http,
              (std::vector<std::wstring>{L"10.1.2.3:80", L"10.9.9.9:80", L"10.5.5.5:80"}));
    // Built afresh each time, never doubled.
    EXPECT_EQ(BuildRelayLists(kOwn).tcp.size(), 4u);
    EXPECT_TRUE(BuildRelayLists(L"").tcp.empty());

    // Every closing brace turns into an extra semicolon, so a group's last entry is followed by
    // two of them; the HTTP text below has no such doubling.
    EXPECT_EQ(CreateTcpRelayHost(kOwn),
              L"CTC|10.1.2.3:443,8080;CUC|10.9.9.9:8080;;Corvane|10.5.5.5:443;;");
    EXPECT_EQ(CreateHttpRelayHost(kOwn), L"CTC|10.1.2.3:80;CUC|10.9.9.9:80;Corvane|10.5.5.5:80;");
    EXPECT_EQ(CreateTcpRelayHost(L""), L"");
}

TEST(RelayServerList, ProxyReachesTheEngineOnlyWhenSwitchedOn) {
    qzprotocol::TProxySetting proxy;
    proxy.m_host = L"proxy.local";
    proxy.m_port = 3128;
    proxy.m_user = L"u";
    proxy.m_password = L"p";
    // Filling in host and port is not enough: the proxy stays out of the configuration until
    // m_useFlag is set.
    EXPECT_EQ(BuildStartConfiguration(kOwn, &proxy).proxyHost, L"");
    proxy.m_useFlag = 1;
    const auto config = BuildStartConfiguration(kOwn, &proxy);
    EXPECT_EQ(config.proxyHost, L"proxy.local");
    EXPECT_EQ(config.proxyPort, 3128);
    EXPECT_EQ(config.proxyPassword, L"p");
    // A null proxy is accepted and leaves the port at 0.
    EXPECT_EQ(BuildStartConfiguration(kOwn, nullptr).proxyPort, 0);
}

TEST(RelayServerList, ReceivedHostsAreOrderedByOperatorAndPort) {
    MultipleServerInfo info;
    EXPECT_FALSE(info.InitFromStr(L""));
    ASSERT_TRUE(info.InitFromStr(
        L"CUC|10.9.9.9:8080;CTC|10.1.2.3:8080,443;Corvane|10.5.5.5:443;CTC|10.1.2.4:443,8080;"));
    ASSERT_EQ(info.Servers().size(), 4u);
    EXPECT_EQ(info.Servers()[0].port2, 0);  // one port after an entry with two
    // Moves the given port to the front where an entry has it second: 8080,443 becomes 443,8080.
    info.SortPort(443);
    EXPECT_EQ(info.Servers()[1].port1, 443);
    EXPECT_EQ(info.Servers()[1].port2, 8080);
    EXPECT_EQ(info.Servers()[3].port1, 443);  // already first: unchanged
    std::vector<MultipleServerInfo::ServerIPPoint> out;
    ASSERT_TRUE(info.SortByISP(out));
    std::vector<std::wstring> order;
    for (const auto& s : out) order.push_back(s.isp + L"|" + s.ip);
    EXPECT_EQ(order, (std::vector<std::wstring>{L"Corvane|10.5.5.5", L"CTC|10.1.2.3",
                                                L"CUC|10.9.9.9", L"CTC|10.1.2.4"}));
}

TEST(RelayServerList, PeerNamedRelaysOutsideOwnListAreDropped) {
    struct Case {
        const wchar_t* received;
        std::size_t kept;
    };
    // The unusable addresses are added to the own list on purpose, so the cases below show that
    // they are refused for what they are and not for being unlisted.
    const std::wstring own = kOwn + L"{X|127.0.0.1:443;X|224.0.0.1:443;X|0.0.0.0:1;}";
    const Case cases[] = {
        {L"CTC|10.1.2.3:443;", 1},
        {L"CTC|10.6.6.6:443;", 0},   // not ours
        {L"CTC|127.0.0.1:443;", 0},  // loopback, even when listed
        {L"CTC|224.0.0.1:443;", 0},  // multicast
        {L"CTC|0.0.0.0:1;", 0},
        {L"CTC|relay.example:443;", 0},  // not an address
        {L"A|10.9.9.9:1;B|10.5.5.5:2;C|10.7.7.7:3;", 2},
    };
    for (const auto& c : cases) {
        MultipleServerInfo info;
        info.InitFromStr(c.received);
        info.RestrictToOwnList(own);
        EXPECT_EQ(info.Servers().size(), c.kept)
            << std::string(c.received, c.received + wcslen(c.received));
    }
}

TEST(RelayServerList, OverrideFileSwitchesMethods) {
    qzsys_test::TempDir dir;
    const std::string file = dir.file("TransferConfig.xml");
    auto all = ReadTransferOverride(file);  // missing: all on
    EXPECT_TRUE(all.valid && all.p2pDirect && all.tcpRelay && all.httpRelay);
    struct Case {
        std::string text;
        TTransferOverride expected;
    };
    const Case cases[] = {
        {R"(<FileTransferConfig p2pDirect="true" tcpRelay="TRUE" httpRelay="true"/>)",
         {true, true, false, true}},
        {R"(<FileTransferConfig p2pDirect="true"/>)", {true, true, false, false}},
        {R"(<Other p2pDirect="true"/>)", {false, false, false, false}},
        // Only the first 150 bytes count: the rest of a long file is cut off.
        {R"(<FileTransferConfig p2pDirect="true" tcpRelay="true" httpRelay="true" )" +
             std::string(120, ' ') + "/>",
         {false, false, false, false}},
    };
    // An attribute that is absent or not spelled exactly "true" switches its method off, so "TRUE"
    // does too. In the last case the text before the closing "/>" is 70 + 120 = 190 bytes, so the
    // cut at 150 leaves an unclosed element and nothing is valid.
    for (const auto& c : cases) {
        qzsys_test::write_file(file, c.text);
        const auto got = ReadTransferOverride(file);
        EXPECT_EQ(got.valid, c.expected.valid) << c.text;
        EXPECT_EQ(got.p2pDirect, c.expected.p2pDirect) << c.text;
        EXPECT_EQ(got.tcpRelay, c.expected.tcpRelay) << c.text;
        EXPECT_EQ(got.httpRelay, c.expected.httpRelay) << c.text;
    }
}
