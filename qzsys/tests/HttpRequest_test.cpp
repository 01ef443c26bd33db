/*
 * Drives CHttpRequest against the fixture's local servers and checks both what is sent and what
 * comes back. A test sets headers, body, proxy or limits, calls Request, and then reads
 * GetHttpError and GetResponse. The recorder's /echo path returns the raw request as its reply,
 * which HeaderLines, LineIndex and RawBody take apart. With false as third argument Request only
 * prepares the transfer and PerformRequest runs it later, while RetryRequest repeats it on the
 * same handle. The last tests bring in further threads, to abort a transfer that is waiting and to
 * run many requests at once.
 */
#include "qzsys/HttpRequest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>

#include "testing/http/HttpServersTest.h"

namespace qzsys::http {
namespace {

using comm::REQUEST_METHOD_GET;
using comm::REQUEST_METHOD_POST;
using comm::REQUEST_METHOD_UPLOAD;

// Adds nothing to the base, which supplies m_servers; it gives the tests their suite name and
// serves as base for the threaded ones.
class HttpRequestTest : public talvex::testing::CHttpServersTest {};

// The header lines of a raw request as the recorder saw it, in order.
std::vector<std::string> HeaderLines(const std::string& raw) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    for (;;) {
        const auto eol = raw.find("\r\n", pos);
        // An empty line (eol == pos) ends the header, so the body is not split. Entry 0 is the
        // request line, and header fields start at index 1.
        if (eol == std::string::npos || eol == pos) break;
        lines.push_back(raw.substr(pos, eol - pos));
        pos = eol + 2;
    }
    return lines;
}

std::string RawBody(const std::string& raw) {
    // The first empty line is the end of the header, so a body that has such a sequence itself
    // stays whole. Without any the result is empty.
    const auto end = raw.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : raw.substr(end + 4);
}

// Position of the first line starting with `prefix`, or -1.
int LineIndex(const std::vector<std::string>& lines, const std::string& prefix) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
}

TEST_F(HttpRequestTest, NothingPerformedYet) {
    CHttpRequest request;
    // Null holds only until a request has run: a failed transfer leaves an empty response object
    // instead.
    EXPECT_EQ(request.GetResponse(), nullptr);
    EXPECT_EQ(request.GetResponseContent(), "");
    EXPECT_EQ(request.GetResponseTextContent(), L"");
    EXPECT_EQ(request.GetHttpError(), kHttpNotPerformed);
}

TEST_F(HttpRequestTest, RefusesUrlsOtherThanHttpAndHttps) {
    // The recorder does listen on this port, so the first two addresses are refused for their form
    // and not because nobody answers.
    const std::string port = std::to_string(m_servers->Port("recorder"));
    const std::string urls[] = {"ftp://127.0.0.1:" + port + "/echo", "127.0.0.1:" + port + "/echo",
                                ":/127.0.0.1/echo", "file:///etc/passwd", "no-scheme-at-all"};
    for (const std::string& url : urls) {
        CHttpRequest request;
        // The addresses are plain ASCII, so widening them character by character is enough.
        EXPECT_FALSE(request.Request(std::wstring(url.begin(), url.end()), REQUEST_METHOD_GET))
            << url;
        EXPECT_EQ(request.GetHttpError(), kHttpUrlRefused) << url;
    }
    CHttpRequest badMethod;
    // 7 is none of the known methods. The request is turned down before a curl handle is created,
    // as the null handle shows.
    EXPECT_FALSE(badMethod.Request(m_servers->WUrl("recorder", "/echo"),
                                   static_cast<comm::ERequestMethodType>(7)));
    EXPECT_EQ(badMethod.GetHandle(), nullptr);
}

TEST_F(HttpRequestTest, GetSendsHeaderLinesInOrderToThePortOfTheUrl) {
    const int port = m_servers->Port("recorder");
    CHttpRequest request;
    // Blanks and tabs around the name and the value are trimmed, while the space inside the value
    // stays: the line sent is "X-First: one two".
    EXPECT_TRUE(request.AddRequestHeader(L" X-First \t", L"\tone two "));
    EXPECT_TRUE(request.AddRequestHeader(std::string("X-Second: 2")));
    EXPECT_TRUE(request.AddRequestHeader(L"X-Third", L"3"));
    // A value that would start a new header line is refused, not sent.
    EXPECT_FALSE(request.AddRequestHeader(L"X-Evil", L"a\r\nInjected: yes"));
    // The form that takes a whole line refuses a bare line feed as well, not just the pair with a
    // carriage return.
    EXPECT_FALSE(request.AddRequestHeader(std::string("X-Evil: a\nInjected: yes")));

    // The scheme in capitals must be accepted like the usual spelling.
    const std::string url = "HTTP://127.0.0.1:" + std::to_string(port) + "/echo";
    ASSERT_TRUE(request.Request(std::wstring(url.begin(), url.end()), REQUEST_METHOD_GET))
        << request.GetErrorText();
    EXPECT_EQ(request.GetResponse()->GetStatusCode(), 200);
    const auto lines = HeaderLines(request.GetResponseContent());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "GET /echo HTTP/1.1");
    // The port is not the default one of HTTP, so it has to appear in the Host line.
    EXPECT_NE(LineIndex(lines, "Host: 127.0.0.1:" + std::to_string(port)), -1);
    const int first = LineIndex(lines, "X-First: one two");
    const int second = LineIndex(lines, "X-Second: 2");
    const int third = LineIndex(lines, "X-Third: 3");
    // The first position must be above 0 because index 0 is the request line; a missing line gives
    // -1 and fails as well.
    EXPECT_TRUE(first > 0 && first < second && second < third) << request.GetResponseContent();
    EXPECT_EQ(LineIndex(lines, "Injected"), -1);
}

TEST_F(HttpRequestTest, PostSendsTheBodyWithItsTypeAndLength) {
    CHttpRequest text;
    // Headers go out in the order of the calls. Setting the body takes a place in that order too,
    // so its two lines must appear between X-Before and X-After.
    text.AddRequestHeader(L"X-Before", L"1");
    ASSERT_TRUE(
        text.SetPostMessageBody(L"h\u00e9llo \u4e16\u754c", L"  text/xml; charset=utf-8\t"));
    text.AddRequestHeader(L"X-After", L"2");
    ASSERT_TRUE(text.Request(m_servers->WUrl("recorder", "/echo"), REQUEST_METHOD_POST));
    const std::string raw = text.GetResponseContent();
    const auto lines = HeaderLines(raw);
    EXPECT_EQ(lines[0], "POST /echo HTTP/1.1");
    const int before = LineIndex(lines, "X-Before: 1");
    const int type = LineIndex(lines, "Content-Type: text/xml; charset=utf-8");
    // The length counts UTF-8 bytes: 4 for the plain letters, 2 for the accented one, 1 for the
    // space and 3 for each of the two last characters, 13 in all.
    const int length = LineIndex(lines, "Content-Length: 13");
    const int after = LineIndex(lines, "X-After: 2");
    EXPECT_TRUE(before > 0 && before < type && type < length && length < after) << raw;
    EXPECT_EQ(RawBody(raw), "h\xc3\xa9llo \xe4\xb8\x96\xe7\x95\x8c");

    // The length is given because the data has zero bytes in it, at which a plain literal would be
    // cut off.
    const std::string bytes("\0\x01\xff\r\n\0end", 9);
    CHttpRequest binary;
    ASSERT_TRUE(binary.SetPostBinaryBody(bytes, L"application/octet-stream"));
    // A refused call leaves the body that was set before untouched, so the request below still
    // sends it.
    EXPECT_FALSE(binary.SetPostBinaryBody(bytes, L"text/plain\r\nX-Injected: 1"));
    ASSERT_TRUE(binary.Request(m_servers->WUrl("recorder", "/echo"), REQUEST_METHOD_POST));
    EXPECT_EQ(RawBody(binary.GetResponseContent()), bytes);
    // A retry sends the whole body again on the same handle.
    ASSERT_TRUE(binary.RetryRequest());
    EXPECT_EQ(RawBody(binary.GetResponseContent()), bytes);
}

TEST_F(HttpRequestTest, MultipartBodyHasTheExactLayout) {
    CHttpRequest request;
    // A fixed boundary makes the body predictable down to the byte.
    request.SetBoundaryName(L"BOUNDARY42");
    // The data has 8 bytes but the length passed is 3, so "extra" must not be sent. The literal is
    // in two pieces because the "e" would otherwise be read as a further hex digit of \x01.
    ASSERT_TRUE(request.SetUploadFile(L"file", L"a.jpg",
                                      std::string("\xff\xd8\x01"
                                                  "extra",
                                                  8),
                                      3, L"image/jpeg"));
    ASSERT_TRUE(request.Request(m_servers->WUrl("recorder", "/echo"), REQUEST_METHOD_UPLOAD));
    // The part's own header says "Content-type" with a small t, unlike the request header checked
    // below; the comparison is exact and holds this spelling fixed.
    const std::string expected =
        "--BOUNDARY42\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.jpg\"\r\n"
        "Content-type: image/jpeg\r\n\r\n\xff\xd8\x01\r\n--BOUNDARY42--\r\n";
    EXPECT_EQ(request.GetMultipartBody(), expected);
    const std::string raw = request.GetResponseContent();
    EXPECT_EQ(RawBody(raw), expected);
    const auto lines = HeaderLines(raw);
    EXPECT_NE(LineIndex(lines, "Content-Type: multipart/form-data; boundary=BOUNDARY42"), -1);
    // The announced length covers the whole multipart body with its boundary lines, not just the
    // file data.
    EXPECT_NE(LineIndex(lines, "Content-Length: " + std::to_string(expected.size())), -1);
    // A retry sends the whole multipart body again.
    ASSERT_TRUE(request.RetryRequest());
    EXPECT_EQ(RawBody(request.GetResponseContent()), expected);
}

TEST_F(HttpRequestTest, MultipartBodyParsesWithTheEmailParser) {
    CHttpRequest request;
    const std::string large(300000, '\x7f');
    // The data is given with its length; the four bytes 89 50 4E 47 come back as hex in the
    // report.
    ASSERT_TRUE(request.SetUploadFile(L"portrait", L"me.png", "\x89PNG", 4, L"image/png"));
    // A quote or line break in a name cannot end the header or add a part.
    ASSERT_TRUE(
        request.SetUploadFile(L"doc", L"evil\"; name=\"x\r\nX: y.txt", "hello", 5, L"text/plain"));
    ASSERT_TRUE(request.SetUploadFile(L"big", L"big.bin", large, large.size(),
                                      L"application/octet-stream"));
    // The line break in the type makes the call fail, and it adds no part: the report still lists
    // three.
    EXPECT_FALSE(request.SetUploadFile(L"f", L"f", "x", 1, L"text/plain\r\nX: 1"));
    ASSERT_TRUE(request.Request(m_servers->WUrl("recorder", "/multipart"), REQUEST_METHOD_UPLOAD));

    const std::string report = request.GetResponseContent();
    // The report opens with these two lines and then has one line for each part, with tabs between
    // the fields.
    EXPECT_NE(report.find("multipart=1\ndefects=0\n"), std::string::npos) << report;
    EXPECT_NE(report.find("part\tportrait\tme.png\timage/png\t4\t89504e47\t0\t"), std::string::npos)
        << report;
    EXPECT_NE(
        report.find("part\tdoc\tevil%22; name=%22x%0D%0AX: y.txt\ttext/plain\t5\t68656c6c6f\t0"),
        std::string::npos)
        << report;
    EXPECT_NE(report.find("part\tbig\tbig.bin\tapplication/octet-stream\t300000\t"),
              std::string::npos);
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 5)
        << report.substr(0, 2000);  // 2 + 3 parts
}

TEST_F(HttpRequestTest, DefaultBoundaryHasItsFormAndDiffersPerRequest) {
    CHttpRequest a, b;
    for (CHttpRequest* r : {&a, &b}) {
        r->SetUploadFile(L"f", L"n", "d", 1, L"text/plain");
        // The false only prepares the request; the multipart body is built at that point and can
        // be read before anything is sent.
        ASSERT_TRUE(r->Request(m_servers->WUrl("recorder", "/echo"), REQUEST_METHOD_UPLOAD, false));
    }
    // Skips the two dashes that open a part. The boundary has 52 characters: a prefix of 13, an
    // identifier of 36 and three dashes.
    const std::string boundaryA = a.GetMultipartBody().substr(2, 52);
    const std::string boundaryB = b.GetMultipartBody().substr(2, 52);
    EXPECT_EQ(boundaryA.substr(0, 13), std::string("-----") + kClientTag + "-");
    EXPECT_EQ(boundaryA.substr(49), "---");
    for (std::size_t i = 13; i < 49; ++i) {
        const char c = boundaryA[i];
        // The identifier has groups of 8, 4, 4, 4 and 12 hex digits. Counted from its start at 13,
        // the dashes fall at 13 + 8 = 21 and then 26, 31 and 36. The digits are capitals.
        const bool dash = i == 21 || i == 26 || i == 31 || i == 36;
        EXPECT_TRUE(dash ? c == '-' : (isdigit(c) || (c >= 'A' && c <= 'F'))) << boundaryA;
    }
    EXPECT_NE(boundaryA, boundaryB);
    // A prepared request runs later when asked to.
    ASSERT_TRUE(a.PerformRequest());
    EXPECT_EQ(RawBody(a.GetResponseContent()), a.GetMultipartBody());
}

TEST_F(HttpRequestTest, CookieIsFoundOverHttp1AndHttp2) {
    // The same checks run over both protocols, because HTTP/2 sends header names in small letters
    // and HTTP/1.1 as the server spells them.
    for (const char* server : {"http", "https"}) {
        CHttpRequest request;
        ASSERT_TRUE(request.Request(m_servers->WUrl(server, "/cookie"), REQUEST_METHOD_GET))
            << server << ": " << request.GetErrorText();
        long version = 0;
        // Asks curl which version was really used; without this check a fallback to HTTP/1.1 would
        // go unnoticed.
        curl_easy_getinfo(request.GetHandle(), CURLINFO_HTTP_VERSION, &version);
        EXPECT_EQ(version,
                  std::string(server) == "https" ? CURL_HTTP_VERSION_2_0 : CURL_HTTP_VERSION_1_1);
        CHttpResponse* response = request.GetResponse();
        EXPECT_EQ(response->GetContent(), "cookie body");
        // The lookup must ignore case to find this name in a reply received over HTTP/2.
        EXPECT_EQ(response->GetHeaderValue("Content-Type"), "text/plain") << server;
        const auto& ssic = response->GetCookie(L"ssic");
        EXPECT_EQ(ssic.m_value, L"abc123") << server;
        EXPECT_EQ(ssic.m_path, L"/");
        EXPECT_EQ(response->GetCookies().size(), 2u);
        // Cookie names, unlike header names, are compared with their case. An unknown name gives a
        // cookie with an empty value, not an error.
        EXPECT_EQ(response->GetCookie(L"Other").m_value, L"");  // received in capitals
    }
}

TEST_F(HttpRequestTest, FollowedRedirectReturnsOnlyTheFinalBody) {
    CHttpRequest withBody;  // nginx's 302 carries an HTML body
    ASSERT_TRUE(withBody.Request(m_servers->WUrl("http", "/redirect"), REQUEST_METHOD_GET));
    EXPECT_EQ(withBody.GetResponse()->GetStatusCode(), 200);
    EXPECT_EQ(withBody.GetResponseContent(), "the final body\n");
    // The header text keeps the replies of all hops, while the body is that of the last one only.
    EXPECT_NE(withBody.GetResponse()->GetHeader().find("302"), std::string::npos);

    CHttpRequest noBody;  // a 302 without body that sets the cookie on the way
    ASSERT_TRUE(
        noBody.Request(m_servers->WUrl("recorder", "/redirect-nobody"), REQUEST_METHOD_GET));
    EXPECT_EQ(noBody.GetResponseContent(), "final body");
    // The cookie came with the redirect and not with the final reply, so cookies are gathered from
    // every hop.
    EXPECT_EQ(noBody.GetResponse()->GetCookie(L"ssic").m_value, L"fromredirect");

    // A 307 keeps the method: the body is rewound and sent again in full.
    const std::string body(200000, 'p');
    CHttpRequest post;
    ASSERT_TRUE(post.SetPostBinaryBody(body, L"application/octet-stream"));
    ASSERT_TRUE(post.Request(m_servers->WUrl("recorder", "/redirect307"), REQUEST_METHOD_POST))
        << post.GetErrorText();
    // The echoed request line proves that the method was still POST after the redirect.
    EXPECT_EQ(post.GetResponseContent().rfind("POST /echo HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(RawBody(post.GetResponseContent()), body);

    CHttpRequest loop;
    // Redirects are followed up to a limit, so a loop ends with an error of its own and does not
    // hang.
    EXPECT_FALSE(loop.Request(m_servers->WUrl("http", "/redirect-loop"), REQUEST_METHOD_GET));
    EXPECT_EQ(loop.GetHttpError(), CURLE_TOO_MANY_REDIRECTS);

    // A redirect to plain HTTP is followed from HTTP, never from HTTPS.
    CHttpRequest fromPlain;
    ASSERT_TRUE(fromPlain.Request(m_servers->WUrl("http", "/to-plain"), REQUEST_METHOD_GET));
    EXPECT_EQ(fromPlain.GetResponseContent(), "the final body\n");
    CHttpRequest fromTls;
    // The refusal is about the protocol of the target: the same path works from plain HTTP above.
    // The target's text must not appear in the reply either.
    EXPECT_FALSE(fromTls.Request(m_servers->WUrl("https", "/to-plain"), REQUEST_METHOD_GET));
    EXPECT_EQ(fromTls.GetHttpError(), CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(fromTls.GetResponseContent().find("the final body"), std::string::npos);
}

TEST_F(HttpRequestTest, ErrorStatusCountsAsCompleted) {
    CHttpRequest request;
    // True means that the exchange took place, whatever the server said. A caller that needs
    // success has to look at the status code as well.
    ASSERT_TRUE(request.Request(m_servers->WUrl("http", "/missing"), REQUEST_METHOD_GET));
    EXPECT_EQ(request.GetHttpError(), 0);
    EXPECT_EQ(request.GetResponse()->GetStatusCode(), 404);
    EXPECT_NE(request.GetResponseContent().find("<html>"), std::string::npos);
}

TEST_F(HttpRequestTest, LargeBodyArrivesWholeWithProgress) {
    CHttpRequest request;
    double lastNow = 0, lastTotal = 0;
    int calls = 0;
    // Only the download figures are kept; the last two arguments are not looked at.
    request.SetProgressCallback([&](double dlTotal, double dlNow, double, double) {
        lastTotal = dlTotal;
        lastNow = dlNow;
        ++calls;
    });
    ASSERT_TRUE(request.Request(m_servers->WUrl("https", "/large.bin"), REQUEST_METHOD_GET));
    const std::string& body = request.GetResponse()->GetContent();
    const std::size_t size = std::stoul(m_servers->Get("large_size"));
    ASSERT_EQ(body.size(), size);
    EXPECT_EQ(request.GetResponse()->GetContentLength(), size);
    // Byte i of the served file is i % 256. The step leaves 3 when divided by 256, so the samples
    // hit changing values: byte 4099 must be 3. A lost or repeated piece would shift them.
    for (std::size_t i = 0; i < size; i += 4099)
        ASSERT_EQ(static_cast<unsigned char>(body[i]), i % 256);
    EXPECT_GT(calls, 0);
    // The last report must show the complete size, not the state shortly before the end.
    EXPECT_EQ(lastNow, static_cast<double>(size));
    EXPECT_EQ(lastTotal, static_cast<double>(size));
}

TEST_F(HttpRequestTest, HttpsVerifiesCertificateAndHostName) {
    // One server's certificate is signed by itself and the other's is for another name. Both fail
    // in the TLS handshake, before any HTTP reply, hence status 0 and no content.
    for (const char* server : {"selfsigned", "wrongname"}) {
        CHttpRequest request;
        EXPECT_FALSE(request.Request(m_servers->WUrl(server, "/"), REQUEST_METHOD_GET)) << server;
        EXPECT_EQ(request.GetHttpError(), CURLE_PEER_FAILED_VERIFICATION) << server;
        EXPECT_EQ(request.GetResponse()->GetStatusCode(), 0);
        EXPECT_EQ(request.GetResponseContent(), "");
    }
    // The test CA is not in the system's store.
    CHttpRequest::SetCaBundle("");
    CHttpRequest untrusted;
    EXPECT_FALSE(untrusted.Request(m_servers->WUrl("https", "/hello"), REQUEST_METHOD_GET));
    EXPECT_EQ(untrusted.GetHttpError(), CURLE_PEER_FAILED_VERIFICATION);
}

TEST_F(HttpRequestTest, ProxyWithBasicAuthentication) {
    const std::string name = m_servers->Get("proxy_user");
    const std::wstring user(name.begin(), name.end());
    const std::string pw = m_servers->Get("proxy_password");
    const std::wstring password(pw.begin(), pw.end());
    const long port = m_servers->Port("proxy");

    CHttpRequest plain;
    plain.SetProxy(comm::PROXY_TYPE_HTTP, L"127.0.0.1", port, user, password);
    ASSERT_TRUE(plain.Request(m_servers->WUrl("recorder", "/echo"), REQUEST_METHOD_GET))
        << plain.GetErrorText();
    EXPECT_EQ(plain.GetResponse()->GetStatusCode(), 200);
    EXPECT_NE(plain.GetResponseContent().find("tinyproxy"), std::string::npos);  // its Via line

    // The proxy sees only the CONNECT; the certificate checked is the one of the server behind it.
    CHttpRequest tunnelled;  // HTTPS goes through CONNECT and is still verified
    tunnelled.SetProxy(comm::PROXY_TYPE_HTTP, L"127.0.0.1", port, user, password);
    ASSERT_TRUE(tunnelled.Request(m_servers->WUrl("https", "/hello"), REQUEST_METHOD_GET))
        << tunnelled.GetErrorText();
    EXPECT_EQ(tunnelled.GetResponseContent(), "hello");

    // Refused credentials: this tinyproxy answers 401 (later ones 407).
    CHttpRequest refused;
    refused.SetProxy(comm::PROXY_TYPE_HTTP, L"127.0.0.1", port, user, L"wrong");
    // Over plain HTTP the proxy's refusal is itself the reply, so the request counts as completed
    // and the status tells the story.
    ASSERT_TRUE(refused.Request(m_servers->WUrl("recorder", "/echo"), REQUEST_METHOD_GET));
    const long status = refused.GetResponse()->GetStatusCode();
    EXPECT_TRUE(status == 401 || status == 407) << status;
    CHttpRequest refusedTunnel;
    refusedTunnel.SetProxy(comm::PROXY_TYPE_HTTP, L"127.0.0.1", port, user, L"wrong");
    // For HTTPS the same refusal means that no tunnel exists. The transfer fails, and the proxy's
    // page is not passed off as the server's content.
    EXPECT_FALSE(refusedTunnel.Request(m_servers->WUrl("https", "/hello"), REQUEST_METHOD_GET));
    EXPECT_EQ(refusedTunnel.GetResponseContent(), "");
}

TEST_F(HttpRequestTest, UnreachablePortFailsWithEmptyResponse) {
    CHttpRequest request;
    EXPECT_FALSE(request.Request(m_servers->WUrl("closed", "/"), REQUEST_METHOD_GET));
    EXPECT_EQ(request.GetHttpError(), CURLE_COULDNT_CONNECT);
    EXPECT_NE(request.GetErrorText(), "");
    // After a failed attempt there is a response object, but an empty one, so callers can read the
    // status without a null check.
    ASSERT_NE(request.GetResponse(), nullptr);
    EXPECT_EQ(request.GetResponse()->GetStatusCode(), 0);
    EXPECT_EQ(request.GetResponse()->GetHeader(), "");
}

TEST_F(HttpRequestTest, StalledServerFailsAfterTheStallLimit) {
    CHttpRequest request;
    // The first value is the connect time-out, the second the stall limit. This server accepts the
    // connection and then stays silent, so it is the one second that runs out.
    request.SetLimits({std::chrono::milliseconds(2000), std::chrono::seconds(1)});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(request.Request(m_servers->WUrl("recorder", "/stall"), REQUEST_METHOD_GET));
    EXPECT_EQ(request.GetHttpError(), CURLE_OPERATION_TIMEDOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(HttpRequestTest, ConnectThatNeverCompletesFailsAfterTheConnectTimeout) {
    CHttpRequest request;
    // The values are the other way round here: 300 ms to connect and a stall limit of 60 seconds.
    // Ending within 5 seconds can therefore only be due to the connect time-out.
    request.SetLimits({std::chrono::milliseconds(300), std::chrono::seconds(60)});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(request.Request(m_servers->WUrl("blackhole", "/"), REQUEST_METHOD_GET));
    EXPECT_EQ(request.GetHttpError(), CURLE_OPERATION_TIMEDOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A reply past the cap fails with its own result and leaves nothing held,
// whether its length is announced, chunked, or never ends.
TEST_F(HttpRequestTest, ReplyPastTheCapFailsWithItsOwnResult) {
    const std::size_t large = std::stoul(m_servers->Get("large_size"));
    // The chunked file is the large one followed by this line, so it is 15 bytes longer.
    const std::size_t chunked = large + std::string("the final body\n").size();
    struct Case {
        const char* server;
        const char* path;
        std::size_t cap;
        bool fits;
    } cases[] = {
        {"http", "/large.bin", large, true},
        {"http", "/large.bin", large - 1, false},
        {"https", "/large.bin", 1 << 20, false},
        {"http", "/chunked.bin", chunked, true},
        {"http", "/chunked.bin", chunked - 1, false},
        {"https", "/chunked.bin", 1 << 20, false},
        {"recorder", "/endless-chunked", 1 << 20, false},
    };
    for (const Case& c : cases) {
        CHttpRequest request;
        THttpLimits limits;
        limits.m_maxResponseBytes = c.cap;
        request.SetLimits(limits);
        const bool ok = request.Request(m_servers->WUrl(c.server, c.path), REQUEST_METHOD_GET);
        const std::string what = std::string(c.server) + c.path + " cap " + std::to_string(c.cap);
        if (c.fits) {
            EXPECT_TRUE(ok) << what << ": " << request.GetErrorText();
            EXPECT_EQ(request.GetResponse()->GetContentLength(),
                      std::string(c.path) == "/large.bin" ? large : chunked)
                << what;
        } else {
            EXPECT_FALSE(ok) << what;
            EXPECT_EQ(request.GetHttpError(), kHttpResponseTooLarge)
                << what << ": " << request.GetErrorText();
            EXPECT_EQ(request.GetResponseContent(), "") << what;
            // The status is 0 as well: a reply that is cut off leaves neither header nor body for
            // the caller.
            EXPECT_EQ(request.GetResponse()->GetStatusCode(), 0) << what;
        }
    }
}

// The field name includes its colon. In a line such as "VmRSS:   1234 kB" stol skips the blanks
// after the name and stops at the unit, giving 1234. A field that is not there gives -1.
long ProcStatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return -1;
}

// An endless body costs a bounded amount: the cap, and the smaller buffers
// of the growth steps that the allocator may keep resident.
TEST_F(HttpRequestTest, EndlessBodyStopsAtTheDefaultCap) {
    EXPECT_EQ(THttpLimits().m_maxResponseBytes, kDefaultMaxResponseBytes);
    {
        // The inner block closes the stream, and with that the 5 reaches the kernel before the
        // starting value is read.
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";  // the peak starts again from what is resident now
    }
    // Subtracted from the peak below, so that memory already in use when the test starts is not
    // charged to the transfer.
    const long before = ProcStatusKiB("VmRSS:");
    CHttpRequest request;
    EXPECT_FALSE(
        request.Request(m_servers->WUrl("recorder", "/endless-chunked"), REQUEST_METHOD_GET));
    EXPECT_EQ(request.GetHttpError(), kHttpResponseTooLarge);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Both figures are in KiB and the cap is in bytes, hence the factor. The sanitizers use memory
    // of their own, which would spoil the measurement, so those builds skip it.
    const double peak = (ProcStatusKiB("VmHWM:") - before) * 1024.0;
    EXPECT_LT(peak, 2.5 * kDefaultMaxResponseBytes);
#endif
    (void)before;
}

// A peer that keeps sending a little is never stalled; the whole-transfer
// time-out still ends it.
TEST_F(HttpRequestTest, TotalTimeoutEndsATricklingTransfer) {
    // Two different servers send slowly, so the time-out does not depend on how one of them spaces
    // its data.
    for (const char* server : {"http", "recorder"}) {
        CHttpRequest request;
        THttpLimits limits;
        limits.m_totalTimeout = std::chrono::milliseconds(300);
        request.SetLimits(limits);
        const auto start = std::chrono::steady_clock::now();
        // Wrapping the literal in std::string makes the comparison one of text and not of
        // addresses.
        EXPECT_FALSE(request.Request(
            m_servers->WUrl(server, server == std::string("http") ? "/slow.bin" : "/trickle"),
            REQUEST_METHOD_GET));
        EXPECT_EQ(request.GetHttpError(), CURLE_OPERATION_TIMEDOUT) << server;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << server;
        // What had trickled in before the time-out is not handed out as a reply.
        EXPECT_EQ(request.GetResponseContent(), "");
    }
    // Without one (the default) a quick transfer is not cut short.
    EXPECT_EQ(THttpLimits().m_totalTimeout.count(), 0);
}

// Nothing thrown in a callback reaches libcurl: the transfer fails with a
// result code and the request can be used again.
TEST_F(HttpRequestTest, ThrowingProgressCallbackFailsTheTransferCleanly) {
    CHttpRequest request;
    // Throws only after the first bytes have arrived, so the failure comes in the middle of a
    // transfer.
    request.SetProgressCallback([](double, double dlNow, double, double) {
        if (dlNow > 0) throw std::runtime_error("progress failed");
    });
    EXPECT_FALSE(request.Request(m_servers->WUrl("http", "/large.bin"), REQUEST_METHOD_GET));
    EXPECT_EQ(request.GetHttpError(), kHttpCallbackFailed);
    EXPECT_EQ(request.GetResponseContent(), "");

    // This one throws at its first call, before it matters whether any data has come, and with
    // another exception type.
    request.SetProgressCallback([](double, double, double, double) { throw std::bad_alloc(); });
    // The retry uses the same handle and address, so it also shows that the first failure left the
    // request in working order.
    EXPECT_FALSE(request.RetryRequest());
    EXPECT_EQ(request.GetHttpError(), kHttpCallbackFailed);

    // With the callback taken away the same request succeeds and the body arrives in full, so
    // nothing of the two failures has stayed behind.
    request.SetProgressCallback(nullptr);
    EXPECT_TRUE(request.RetryRequest());
    EXPECT_EQ(request.GetResponse()->GetContentLength(), std::stoul(m_servers->Get("large_size")));
}

// Abort comes from another thread while the transfer waits on a silent server.
class HttpRequestThreaded : public HttpRequestTest {};

TEST_F(HttpRequestThreaded, AbortEndsAStalledTransferAtOnce) {
    // The signal is shared: the request holds on to it during the transfer while the test thread
    // triggers it. It is the only thing that both threads touch on purpose while the worker runs.
    auto signal = std::make_shared<CHttpAbortSignal>();
    CHttpRequest request;
    request.SetAbortSignal(signal);
    std::atomic<bool> done{false};
    // Request blocks until the transfer ends, so it needs a thread of its own for the abort to
    // come from outside.
    std::thread worker([&] {
        EXPECT_FALSE(request.Request(m_servers->WUrl("recorder", "/stall"), REQUEST_METHOD_GET));
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let it connect and wait
    const auto start = std::chrono::steady_clock::now();
    signal->Abort();
    // The request belongs to the worker until the join; its result is read only afterwards.
    worker.join();
    EXPECT_TRUE(done);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_NE(request.GetHttpError(), CURLE_OK);

    // Later transfers under the same signal fail without touching the network.
    CHttpRequest later;
    later.SetAbortSignal(signal);
    // An aborted signal stays aborted, so it cannot be used for new work. This server does answer
    // /hello, and yet the request has to fail.
    EXPECT_FALSE(later.Request(m_servers->WUrl("http", "/hello"), REQUEST_METHOD_GET));
}

TEST_F(HttpRequestThreaded, AbortEndsAConnectInProgress) {
    auto signal = std::make_shared<CHttpAbortSignal>();
    CHttpRequest request;
    request.SetAbortSignal(signal);
    std::thread worker([&] {
        // This address does not complete a connection, so the abort has to take effect while curl
        // is still connecting and no data has flowed.
        EXPECT_FALSE(request.Request(m_servers->WUrl("blackhole", "/"), REQUEST_METHOD_GET));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let it start connecting
    // Timing starts after the pause, so it measures only how long the transfer takes to notice the
    // abort.
    const auto start = std::chrono::steady_clock::now();
    signal->Abort();
    worker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(HttpRequestThreaded, RequestsOnManyThreadsAtOnce) {
    // Each thread creates its own requests and shares only the server addresses and the counter,
    // so a failure points to state shared inside the class or its libraries.
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the threads are starting.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                CHttpRequest request;
                // Neighbouring threads start with different protocols and each then alternates,
                // which makes 20 requests over TLS and 20 over plain HTTP.
                const bool tls = (t + i) % 2 == 0;
                if (request.Request(m_servers->WUrl(tls ? "https" : "http", "/cookie"),
                                    REQUEST_METHOD_GET) &&
                    request.GetResponse()->GetCookie(L"ssic").m_value == L"abc123")
                    ++ok;
            }
        });
    }
    for (auto& t : threads) t.join();
    // 8 threads with 5 requests each; a single failed transfer or mixed-up cookie makes the sum
    // fall short.
    EXPECT_EQ(ok.load(), 40);
}

}  // namespace
}  // namespace qzsys::http
