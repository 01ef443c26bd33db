// What one HTTP(S) transfer brought back: status, raw header text, body bytes
// and the cookies of its Set-Cookie lines.
//
// Contract:
// - A response is filled once by its request (on the thread that ran the
//   transfer) and then only read; it is not locked.
// - Header names are matched without regard to case: HTTP/2 answers carry
//   them in lower case, and the credential cookie must be found either way.
// - Cookie values are credentials: nothing here logs them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qzsys::comm {

// One Set-Cookie line. Each attribute field holds the attribute's value as
// sent; it is empty when the attribute is absent or valueless ("secure" and
// "httponly" usually are).
struct THttpResponseCookie {
    std::wstring m_name;
    std::wstring m_value;
    std::wstring m_path;
    std::wstring m_domain;
    std::wstring m_expires;
    std::wstring m_maxAge;
    std::wstring m_secure;
    std::wstring m_httpOnly;
};

}  // namespace qzsys::comm

namespace qzsys::http {

// Byte sets of the cookie parser; the NUL byte belongs to each of them too.
inline constexpr char kTerminator[] = "\n\r";
inline constexpr char kWhitespace[] = " \t";
inline constexpr char kTokenSeparator[] = ";=";
inline constexpr char kQuoteTerminator[] = "\"";
inline constexpr char kValueSeparator[] = ";";

// A Set-Cookie line is read up to this many name/value pairs.
inline constexpr int kMaxCookiePairs = 16;

class CHttpResponse {
public:
    // Stores the status and the header text, takes the body (without a
    // leading copy of the header text, for callers that captured headers in
    // the body stream) and collects the cookies of every Set-Cookie line.
    void Parse(long status, const std::string& header, const std::string& body);
    // The same, taking the body over without copying it.
    void Parse(long status, const std::string& header, std::string&& body);

    // Reads one Set-Cookie value ("name=value; Attr=x; Flag"). False when the
    // line holds no pair; the record is then left as it was.
    static bool ParseCookie(const std::string& line, comm::THttpResponseCookie& cookie);

    const std::string& GetHeader() const { return m_header; }
    const std::string& GetContent() const { return m_content; }
    // Hands the body over and leaves the content empty, for a caller that
    // converts or keeps it and must not hold it twice.
    std::string TakeContent() {
        std::string content;
        content.swap(m_content);
        return content;
    }
    long GetStatusCode() const { return m_statusCode; }
    std::uint64_t GetContentLength() const { return m_content.size(); }
    const std::vector<comm::THttpResponseCookie>& GetCookies() const { return m_cookies; }

    // The value of the named header in the last header block (the final
    // answer after redirects, a 100 or a proxy CONNECT), trimmed of blanks
    // and tabs; the name is matched without regard to case. Empty when absent.
    std::string GetHeaderValue(const std::string& name) const;

    // The first cookie whose received name equals the lower-cased `name`;
    // an empty record when none does.
    const comm::THttpResponseCookie& GetCookie(const std::wstring& name);

private:
    std::string m_header;
    std::string m_content;
    long m_statusCode = 0;
    std::vector<comm::THttpResponseCookie> m_cookies;
    comm::THttpResponseCookie m_cookie;
};

}  // namespace qzsys::http
