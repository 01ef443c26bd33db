#include "platform/SystemProxy.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace platform {
namespace {

struct TProxyCase {
    const char* name;
    const char* address;
    bool enabled;
    const char* host;
    int port;
    const char* user;
    const char* password;
};

TEST(SystemProxyTest, AddressesAreReadAsTheDesktopWritesThem) {
    const TProxyCase cases[] = {
        {"unset", "", false, "", 0, "", ""},
        {"host and port", "proxy.corp.example:3128", true, "proxy.corp.example", 3128, "", ""},
        {"with scheme and path", "http://10.1.2.3:8000/", true, "10.1.2.3", 8000, "", ""},
        {"no port: the usual 8080", "http://proxy.corp.example", true, "proxy.corp.example", 8080,
         "", ""},
        {"credentials, percent-coded", "http://ann%40corp:p%3Ass@proxy.corp.example:3128", true,
         "proxy.corp.example", 3128, "ann@corp", "p:ss"},
        {"IPv6", "http://[::1]:3128", true, "::1", 3128, "", ""},
        {"upper-case scheme", "HTTP://Proxy:81", true, "Proxy", 81, "", ""},
        {"SOCKS is no HTTP proxy", "socks5://127.0.0.1:1080", false, "", 0, "", ""},
        {"port 0", "http://proxy:0", false, "", 0, "", ""},
        {"port too large", "http://proxy:65536", false, "", 0, "", ""},
        {"port not a number", "http://proxy:80a", false, "", 0, "", ""},
        {"no host", "http://:3128", false, "", 0, "", ""},
        {"unclosed bracket", "http://[::1:3128", false, "", 0, "", ""},
    };
    for (const TProxyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TSystemProxy p = ParseSystemProxy(c.address, "");
        EXPECT_EQ(p.enabled, c.enabled);
        EXPECT_EQ(p.host, c.host);
        EXPECT_EQ(p.port, c.port);
        EXPECT_EQ(p.user, c.user);
        EXPECT_EQ(p.password, c.password);
    }
}

TEST(SystemProxyTest, NoProxyExemptsHostsAndTheirSubDomains) {
    const TSystemProxy p =
        ParseSystemProxy("proxy:3128", "localhost, .corp.example,*.lan 127.0.0.1,[::1]");
    for (const char* host :
         {"localhost", "LOCALHOST", "corp.example", "a.b.corp.example", "printer.lan", "127.0.0.1"})
        EXPECT_TRUE(SystemProxyExempts(p, host)) << host;
    for (const char* host : {"evilcorp.example", "example", "127.0.0.10", "lan.example"})
        EXPECT_FALSE(SystemProxyExempts(p, host)) << host;
    EXPECT_TRUE(SystemProxyExempts(ParseSystemProxy("proxy:3128", "*"), "anything.example"));
}

// The environment as the desktop sets it: the lower-case names first, the upper-case ones
// when those are unset, https_proxy for secure requests only.
TEST(SystemProxyTest, TheEnvironmentIsReadAtEachCall) {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
        unsetenv(name);
    EXPECT_FALSE(QuerySystemProxy().enabled);
    setenv("HTTP_PROXY", "upper:1", 1);
    EXPECT_EQ(QuerySystemProxy().host, "upper");
    setenv("http_proxy", "http://lower:2", 1);
    setenv("NO_PROXY", "internal.example", 1);
    TSystemProxy p = QuerySystemProxy("http");
    EXPECT_EQ(p.host, "lower");
    EXPECT_EQ(p.port, 2);
    EXPECT_TRUE(SystemProxyExempts(p, "internal.example"));
    EXPECT_EQ(QuerySystemProxy("https").host, "lower") << "no https_proxy: http_proxy serves";
    setenv("https_proxy", "secure:3", 1);
    EXPECT_EQ(QuerySystemProxy("https").host, "secure");
    EXPECT_EQ(QuerySystemProxy("http").host, "lower");
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
        unsetenv(name);
}

}  // namespace
}  // namespace platform
