/*
 * Checks how CHttpResponse turns response text into cookies, header values and a body. The cookie
 * tests hand one line straight to ParseCookie and look at the fields of the THttpResponseCookie it
 * fills. The later tests go through Parse with a status, header text and a body, then query the
 * object. When the header text holds a redirect's block followed by the final one, cookies are
 * gathered from both, but a header value is looked up in the last block alone.
 */
#include "qzsys/HttpResponse.h"

#include <gtest/gtest.h>

#include <string>

namespace qzsys::http {
namespace {

// The line is narrow text and the expected fields are wide, because ParseCookie converts while it
// splits. An empty expectation covers both an absent attribute and one with an empty value.
struct CookieCase {
    const char* line;
    const wchar_t* name;
    const wchar_t* value;
    const wchar_t* path;
    const wchar_t* domain;
    const wchar_t* maxAge;
};

TEST(HttpResponseCookie, ParsesNameValueAndAttributes) {
    // Text without an equals sign becomes a value with an empty name, as "abc" shows. When an
    // attribute repeats, the later one wins: path=/1 followed by PATH=/2 gives /2.
    const CookieCase cases[] = {
        {"ssic=abc; Path=/; HttpOnly", L"ssic", L"abc", L"/", L"", L""},
        {"abc", L"", L"abc", L"", L"", L""},
        // A quoted value keeps its quotes and the semicolon inside; the path is still read.
        {"id=\"a;b\"; Path=/x", L"id", L"\"a;b\"", L"/x", L"", L""},
        {"id=\"a\\\"b\"; path=/y", L"id", L"\"a\\\"b\"", L"/y", L"", L""},
        // Text between the closing quote and the separator stays, untrimmed.
        {"id=\"q\"tail ; Domain=d", L"id", L"\"q\"tail ", L"", L"d", L""},
        {"  name = spaced value \t; MAX-AGE = 60 ;DOMAIN=.x.org", L"name", L"spaced value", L"",
         L".x.org", L"60"},
        // The line ends at CR, LF or NUL.
        {"a=b\r\nPath=/no", L"a", L"b", L"", L"", L""},
        {"a=b; path=/1; PATH=/2", L"a", L"b", L"/2", L"", L""},
        // The first name keeps its case; attribute names do not matter.
        {"SsIc=V; pAtH=/p", L"SsIc", L"V", L"/p", L"", L""},
        {"a=; path=", L"a", L"", L"", L"", L""},
        {"a=b; unknown=z; path=/k", L"a", L"b", L"/k", L"", L""},
    };
    for (const auto& c : cases) {
        // A new cookie for each row keeps a path or domain from the previous row from showing up
        // where the current line has none.
        comm::THttpResponseCookie cookie;
        ASSERT_TRUE(CHttpResponse::ParseCookie(c.line, cookie)) << c.line;
        EXPECT_EQ(cookie.m_name, c.name) << c.line;
        EXPECT_EQ(cookie.m_value, c.value) << c.line;
        EXPECT_EQ(cookie.m_path, c.path) << c.line;
        EXPECT_EQ(cookie.m_domain, c.domain) << c.line;
        EXPECT_EQ(cookie.m_maxAge, c.maxAge) << c.line;
    }
}

TEST(HttpResponseCookie, FlagsExpiresAndNoPairs) {
    comm::THttpResponseCookie cookie;
    ASSERT_TRUE(CHttpResponse::ParseCookie(
        "k=v; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Secure; HttpOnly=yes", cookie));
    EXPECT_EQ(cookie.m_expires, L"Wed, 21 Oct 2015 07:28:00 GMT");
    // Secure without an equals sign leaves an empty string, the same as when the attribute is
    // absent.
    EXPECT_EQ(cookie.m_secure, L"");
    EXPECT_EQ(cookie.m_httpOnly, L"yes");

    // The last input ends at its leading CR, so the pair after the line break is not reached.
    for (const char* empty : {"", "  \t ", "\r\nname=value"}) {
        comm::THttpResponseCookie untouched;
        // The preset name shows that a failed parse leaves it as the caller had it.
        untouched.m_name = L"keep";
        EXPECT_FALSE(CHttpResponse::ParseCookie(empty, untouched)) << empty;
        EXPECT_EQ(untouched.m_name, L"keep");
    }
}

TEST(HttpResponseCookie, ReadsAtMostSixteenPairs) {
    std::string line = "n=v";
    // n=v is pair 1 and the loop adds 14 more, a1 to a14, so Path below is pair 16. Unknown names
    // count towards the limit too.
    for (int i = 1; i < 15; ++i) line += "; a" + std::to_string(i) + "=" + std::to_string(i);
    line += "; Path=/sixteenth; Domain=seventeenth; Max-Age=1";  // pairs 16, 17, 18
    comm::THttpResponseCookie cookie;
    ASSERT_TRUE(CHttpResponse::ParseCookie(line, cookie));
    EXPECT_EQ(cookie.m_path, L"/sixteenth");
    EXPECT_EQ(cookie.m_domain, L"");
    EXPECT_EQ(cookie.m_maxAge, L"");
}

TEST(HttpResponseCookie, BadUtf8KeepsTheRestOfTheCookie) {
    comm::THttpResponseCookie cookie;
    // The byte 0xFF cannot occur in UTF-8 and becomes U+FFFD. The literal is split because "b" is
    // a hex digit and would otherwise be read as part of the escape.
    ASSERT_TRUE(
        CHttpResponse::ParseCookie("n=a\xff"
                                   "b; Path=/ok",
                                   cookie));
    EXPECT_EQ(cookie.m_value,
              L"a\xfffd"
              L"b");
    EXPECT_EQ(cookie.m_path, L"/ok");
}

TEST(HttpResponse, ParseFindsSetCookieLinesWhateverTheirCase) {
    // X-Set-Cookie and NotSet-Cookie-Line must not count, so the whole name has to match, while a
    // space before the colon is accepted.
    const std::string header =
        "HTTP/1.1 302 Found\r\nSet-Cookie: first=1; Path=/\r\nLocation: /x\r\n\r\n"
        "HTTP/2 200 \r\nset-cookie: ssic=abc\r\nX-Set-Cookie: fake=1\r\n"
        "SET-COOKIE : SHOUT=1\r\nNotSet-Cookie-Line\r\n\r\n";
    CHttpResponse response;
    response.Parse(200, header, "body");
    ASSERT_EQ(response.GetCookies().size(), 3u);
    EXPECT_EQ(response.GetCookies()[0].m_name, L"first");
    EXPECT_EQ(response.GetCookies()[1].m_name, L"ssic");
    EXPECT_EQ(response.GetCookies()[2].m_name, L"SHOUT");
    EXPECT_EQ(response.GetStatusCode(), 200);
    EXPECT_EQ(response.GetHeader(), header);

    // The name asked for is lower-cased; received names are compared as they came.
    EXPECT_EQ(response.GetCookie(L"SSIC").m_value, L"abc");
    // The lookup turns into "shout", which differs from the stored "SHOUT", so an empty cookie
    // comes back, just as for a missing name.
    EXPECT_EQ(response.GetCookie(L"SHOUT").m_name, L"");
    EXPECT_EQ(response.GetCookie(L"missing").m_value, L"");
}

TEST(HttpResponse, HeaderValueComesFromTheLastBlockWhateverTheCase) {
    CHttpResponse response;
    response.Parse(200,
                   "HTTP/1.1 302 Found\r\nLocation: /a\r\nContent-Type: text/html\r\n\r\n"
                   "HTTP/2 200 \r\ncontent-type: \t text/xml; charset=utf-8 \r\n"
                   "x-dup: first\r\nX-Dup: second\r\n\r\n",
                   "");
    EXPECT_EQ(response.GetHeaderValue("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_EQ(response.GetHeaderValue("CONTENT-TYPE"), "text/xml; charset=utf-8");
    EXPECT_EQ(response.GetHeaderValue("Location"), "");  // only in the redirect's block
    // Among repeated headers the first wins, unlike repeated cookie attributes.
    EXPECT_EQ(response.GetHeaderValue("x-dup"), "first");
    // A mere prefix of Content-Type does not match.
    EXPECT_EQ(response.GetHeaderValue("Content"), "");
}

TEST(HttpResponse, StripsOnlyALeadingCopyOfTheHeaderText) {
    const std::string header = "HTTP/1.1 200 OK\r\nA: b\r\n\r\n";
    CHttpResponse withCopy;
    withCopy.Parse(200, header, header + "payload");
    EXPECT_EQ(withCopy.GetContent(), "payload");
    // The length is that of the body after the header copy has been removed.
    EXPECT_EQ(withCopy.GetContentLength(), 7u);

    // A body that quotes the header text further in is still the whole body.
    CHttpResponse quoting;
    quoting.Parse(200, header, "echo: " + header);
    EXPECT_EQ(quoting.GetContent(), "echo: " + header);
}

}  // namespace
}  // namespace qzsys::http
