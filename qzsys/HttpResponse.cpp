/*
 * Splits the raw header text of a finished transfer into cookies and serves lookups on what was
 * stored. Parse must run first: it keeps the status, header and body, walks the header line by
 * line and hands each Set-Cookie value to ParseCookie, which builds one record. GetHeaderValue
 * does not use that walk; it rescans the stored header on each call. GetCookie searches the
 * collected records and copies the match into a member, so it changes the object although it reads
 * like a getter.
 */
#include "qzsys/HttpResponse.h"

#include <cstring>
#include <utility>

#include "qzsys/TxtUtil.h"

namespace qzsys::http {
namespace {

// True when `c` is in `set`; NUL counts as a member of every set.
bool InSet(char c, const char* set) { return c == '\0' || std::strchr(set, c) != nullptr; }

// Changes only A to Z, so the result does not depend on the locale and bytes above 127 pass
// through untouched.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(const std::string& a, const char* b) {
    const std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

std::size_t SkipBlanks(const std::string& s, std::size_t pos, std::size_t end) {
    while (pos < end && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
    return pos;
}

std::size_t TrimRight(const std::string& s, std::size_t begin, std::size_t end) {
    while (end > begin && (s[end - 1] == ' ' || s[end - 1] == '\t')) --end;
    return end;
}

// Returns `end` when nothing in the set is found, so callers can use the result as a stop position
// without a separate not-found case.
std::size_t FindIn(const std::string& s, std::size_t pos, std::size_t end, const char* set) {
    while (pos < end && !InSet(s[pos], set)) ++pos;
    return pos;
}

// The value of a Set-Cookie header line, or false when the line is another
// header. The name is compared whole and without case: "x-set-cookie" is not
// a cookie, and HTTP/2 sends "set-cookie".
bool SetCookieValue(const std::string& line, std::string& value) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) return false;
    std::string name = line.substr(0, colon);
    // Blanks before the colon are dropped, so "Set-Cookie : a=b" still matches; blanks in front of
    // the name are kept and prevent a match.
    name.erase(TrimRight(name, 0, name.size()));
    if (!EqualsNoCase(name, "set-cookie")) return false;
    value = line.substr(colon + 1);
    return true;
}

}  // namespace

// The temporary copy selects the rvalue overload below, which does the work; passing `body` itself
// would call this overload again without end.
void CHttpResponse::Parse(long status, const std::string& header, const std::string& body) {
    Parse(status, header, std::string(body));
}

void CHttpResponse::Parse(long status, const std::string& header, std::string&& body) {
    m_statusCode = status;
    m_header = header;
    m_content = std::move(body);
    // Only a leading copy of the header text is stripped: a body that merely
    // contains that text somewhere is still the body.
    if (!header.empty() && m_content.compare(0, header.size(), header) == 0)
        m_content.erase(0, header.size());

    // An object that is parsed again must not keep the cookies of its previous response. Cookies
    // are gathered from each header block in the text, redirects included, unlike GetHeaderValue,
    // which answers from the last block.
    m_cookies.clear();
    std::size_t pos = 0;
    while (pos < header.size()) {
        std::size_t eol = header.find("\r\n", pos);
        if (eol == std::string::npos) eol = header.size();
        std::string value;
        // The length test skips the empty lines that separate header blocks.
        if (eol > pos && SetCookieValue(header.substr(pos, eol - pos), value)) {
            comm::THttpResponseCookie cookie;
            if (ParseCookie(value, cookie)) m_cookies.push_back(std::move(cookie));
        }
        pos = eol + 2;
    }
}

// Works as a cursor over the line: each round reads a name up to ';' or '=', then a value up to
// ';'. "sid=ab; Path=/; HttpOnly" gives ("sid", "ab"), ("path", "/") and ("httponly", ""). The
// first pair becomes the cookie's name and value, the others its attributes.
bool CHttpResponse::ParseCookie(const std::string& line, comm::THttpResponseCookie& cookie) {
    const std::size_t end = FindIn(line, 0, line.size(), kTerminator);
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t pos = 0;
    // The cookie's own pair counts towards the limit, so at most 15 attributes are read and the
    // rest of the line is ignored.
    while (pos < end && static_cast<int>(pairs.size()) < kMaxCookiePairs) {
        pos = SkipBlanks(line, pos, end);
        if (pos >= end) break;

        const std::size_t nameBegin = pos;
        const std::size_t nameStop = FindIn(line, pos, end, kTokenSeparator);
        std::string name = line.substr(nameBegin, TrimRight(line, nameBegin, nameStop) - nameBegin);
        std::size_t valueBegin;
        if (nameStop < end && line[nameStop] == '=') {
            valueBegin = nameStop + 1;
        } else if (pairs.empty()) {
            // "abc" alone is a value without a name.
            name.clear();
            valueBegin = nameBegin;
        } else {
            // Leaving the start on the ';' makes the value search stop at once, giving an empty
            // value, and the cursor then steps over that ';'.
            valueBegin = nameStop;  // a flag such as "HttpOnly": no value
        }

        pos = SkipBlanks(line, valueBegin, end);
        std::size_t valueStop;
        std::string value;
        if (pos < end && line[pos] == '"') {
            // A ';' inside quotes does not end the value, and a backslash hides the character
            // after it. The quotes and backslashes stay in the stored value.
            std::size_t q = pos + 1;
            while (q < end && !InSet(line[q], kQuoteTerminator)) q += line[q] == '\\' ? 2 : 1;
            // A backslash as the last character moves `q` one past `end`, so it is pulled back
            // before it is used as a position.
            if (q > end) q = end;
            valueStop = FindIn(line, q < end ? q + 1 : end, end, kValueSeparator);
            value = line.substr(pos, valueStop - pos);
        } else {
            valueStop = FindIn(line, pos, end, kValueSeparator);
            value = line.substr(pos, TrimRight(line, pos, valueStop) - pos);
        }

        // Attribute names are lowered to match the comparisons below; the cookie's own name keeps
        // the case it was sent in.
        if (!pairs.empty())
            for (char& c : name) c = AsciiLower(c);
        pairs.emplace_back(std::move(name), std::move(value));
        pos = valueStop < end ? valueStop + 1 : valueStop;
    }
    if (pairs.empty()) return false;

    // Cookies come off the wire: a bad byte must not cost the rest of the line.
    const auto convert_utf8_to_wcs = [](const std::string& s) {
        return txtutil::convert_utf8_to_wcs_lenient(s);
    };
    comm::THttpResponseCookie parsed;
    parsed.m_name = convert_utf8_to_wcs(pairs[0].first);
    parsed.m_value = convert_utf8_to_wcs(pairs[0].second);
    // Starts at 1 because pair 0 is the cookie itself. A repeated attribute overwrites the earlier
    // one, and an unknown one such as "samesite" is dropped.
    for (std::size_t i = 1; i < pairs.size(); ++i) {
        const auto& [name, value] = pairs[i];
        std::wstring* field = nullptr;
        if (name == "path")
            field = &parsed.m_path;
        else if (name == "domain")
            field = &parsed.m_domain;
        else if (name == "expires")
            field = &parsed.m_expires;
        else if (name == "max-age")
            field = &parsed.m_maxAge;
        else if (name == "secure")
            field = &parsed.m_secure;
        else if (name == "httponly")
            field = &parsed.m_httpOnly;
        if (field) *field = convert_utf8_to_wcs(value);
    }
    cookie = std::move(parsed);
    return true;
}

std::string CHttpResponse::GetHeaderValue(const std::string& name) const {
    std::string value;
    std::size_t pos = 0;
    while (pos < m_header.size()) {
        std::size_t eol = m_header.find("\r\n", pos);
        if (eol == std::string::npos) eol = m_header.size();
        const std::string line = m_header.substr(pos, eol - pos);
        // Advanced before the `continue` statements below, which would otherwise loop on the same
        // line forever.
        pos = eol + 2;
        if (line.rfind("HTTP/", 0) == 0) {
            value.clear();  // a new block starts: only the last one counts
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        key.erase(TrimRight(key, 0, key.size()));
        // The first non-empty value in a block wins. If a 302 block has "Location: /a" and the
        // following 200 block has none, the status line has already cleared "/a" and the result is
        // empty.
        if (!EqualsNoCase(key, name.c_str()) || !value.empty()) continue;
        const std::size_t begin = SkipBlanks(line, colon + 1, line.size());
        value = line.substr(begin, TrimRight(line, begin, line.size()) - begin);
    }
    return value;
}

// The returned reference points at `m_cookie`, which the next call overwrites; copy the record to
// keep it across calls.
const comm::THttpResponseCookie& CHttpResponse::GetCookie(const std::wstring& name) {
    m_cookie = comm::THttpResponseCookie();
    std::wstring wanted = name;
    txtutil::wcs_make_lower(wanted);
    for (const auto& cookie : m_cookies) {
        if (cookie.m_name == wanted) {
            m_cookie = cookie;
            break;
        }
    }
    return m_cookie;
}

}  // namespace qzsys::http
