// The response side of the HTTP client: header text and Set-Cookie lines come straight from
// servers. Beside the absence of crashes, the cookie parser is compared field by field with a
// small model of the cookie rules written here from their description (a character walk with
// its own state, not the parser's code):
// - the line ends at LF, CR or NUL; at most 16 name/value pairs are read;
// - blanks and tabs are skipped before a name and before a value; a name runs to ";" or "=",
//   trailing blanks dropped; without "=" the first pair is a value without a name, a later one
//   a name without a value;
// - a value that begins with a double quote runs to the closing quote (a backslash takes the
//   next character), then on to ";", nothing trimmed; any other value runs to ";" with trailing
//   blanks dropped;
// - names after the first are lower-cased (A to Z); the first pair is the cookie, a later path,
//   domain, expires, max-age, secure or httponly sets that field (the last one wins).
// The header text's cookies are the model's cookies of the lines named Set-Cookie (the whole
// name, any case), and GetCookie finds the first cookie whose name is the lower-cased name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "qzsys/HttpResponse.h"
#include "qzsys/TxtUtil.h"

namespace {

using qzsys::comm::THttpResponseCookie;

void check(bool ok) {
    if (!ok) std::abort();
}

bool Blank(char c) { return c == ' ' || c == '\t'; }

std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

std::string DropTrailingBlanks(std::string s) {
    while (!s.empty() && Blank(s.back())) s.pop_back();
    return s;
}

// The cookie rules above; false when the line holds no pair.
bool ModelCookie(const std::string& input, THttpResponseCookie& cookie) {
    std::string line;
    for (char c : input) {
        if (c == '\n' || c == '\r' || c == '\0') break;
        line.push_back(c);
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (pairs.size() < 16) {
        while (i < n && Blank(line[i])) ++i;
        if (i == n) break;
        const std::size_t token = i;
        std::string name;
        while (i < n && line[i] != ';' && line[i] != '=') name.push_back(line[i++]);
        name = DropTrailingBlanks(name);
        if (i < n && line[i] == '=') {
            ++i;
        } else if (pairs.empty()) {
            name.clear();
            i = token;
        }
        while (i < n && Blank(line[i])) ++i;
        std::string value;
        if (i < n && line[i] == '"') {
            value.push_back(line[i++]);
            bool closed = false;
            while (i < n && !closed) {
                const char c = line[i++];
                value.push_back(c);
                if (c == '\\' && i < n) {
                    value.push_back(line[i++]);
                } else if (c == '"') {
                    closed = true;
                }
            }
            while (i < n && line[i] != ';') value.push_back(line[i++]);
        } else {
            while (i < n && line[i] != ';') value.push_back(line[i++]);
            value = DropTrailingBlanks(value);
        }
        if (!pairs.empty()) name = Lower(name);
        pairs.emplace_back(name, value);
        if (i < n) ++i;  // the ";"
    }
    if (pairs.empty()) return false;
    const auto wide = [](const std::string& s) {
        return qzsys::txtutil::convert_utf8_to_wcs_lenient(s);
    };
    cookie = THttpResponseCookie();
    cookie.m_name = wide(pairs[0].first);
    cookie.m_value = wide(pairs[0].second);
    for (std::size_t p = 1; p < pairs.size(); ++p) {
        const std::string& name = pairs[p].first;
        const std::wstring value = wide(pairs[p].second);
        if (name == "path") cookie.m_path = value;
        if (name == "domain") cookie.m_domain = value;
        if (name == "expires") cookie.m_expires = value;
        if (name == "max-age") cookie.m_maxAge = value;
        if (name == "secure") cookie.m_secure = value;
        if (name == "httponly") cookie.m_httpOnly = value;
    }
    return true;
}

void SameCookie(const THttpResponseCookie& a, const THttpResponseCookie& b) {
    check(a.m_name == b.m_name);
    check(a.m_value == b.m_value);
    check(a.m_path == b.m_path);
    check(a.m_domain == b.m_domain);
    check(a.m_expires == b.m_expires);
    check(a.m_maxAge == b.m_maxAge);
    check(a.m_secure == b.m_secure);
    check(a.m_httpOnly == b.m_httpOnly);
}

// The cookies of the header text's Set-Cookie lines, by the model.
std::vector<THttpResponseCookie> ModelCookies(const std::string& header) {
    std::vector<THttpResponseCookie> cookies;
    std::size_t pos = 0;
    while (pos < header.size()) {
        std::size_t eol = header.find("\r\n", pos);
        if (eol == std::string::npos) eol = header.size();
        const std::string line = header.substr(pos, eol - pos);
        pos = eol + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        if (Lower(DropTrailingBlanks(line.substr(0, colon))) != "set-cookie") continue;
        THttpResponseCookie cookie;
        if (ModelCookie(line.substr(colon + 1), cookie)) cookies.push_back(cookie);
    }
    return cookies;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // First line: a Set-Cookie value for the parser alone; the rest: header text.
    const std::size_t cut = input.find('\n');
    const std::string line = input.substr(0, cut);

    THttpResponseCookie cookie, model;
    const bool parsed = qzsys::http::CHttpResponse::ParseCookie(line, cookie);
    check(parsed == ModelCookie(line, model));
    if (parsed) SameCookie(cookie, model);

    qzsys::http::CHttpResponse response;
    const std::string header = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    const std::string body = "body";
    response.Parse(200, header, body);
    const bool strip = !header.empty() && body.compare(0, header.size(), header) == 0;
    check(response.GetContent() == (strip ? body.substr(header.size()) : body));

    const std::vector<THttpResponseCookie> expected = ModelCookies(header);
    const auto& cookies = response.GetCookies();
    check(cookies.size() == expected.size());
    for (std::size_t i = 0; i < cookies.size(); ++i) SameCookie(cookies[i], expected[i]);
    for (const auto& c : expected) {
        // The first cookie whose name is the lower-cased name, or none.
        std::wstring lower = c.m_name;
        for (wchar_t& ch : lower) {
            if (ch >= L'A' && ch <= L'Z') ch = static_cast<wchar_t>(ch - L'A' + L'a');
        }
        const THttpResponseCookie* first = nullptr;
        for (const auto& e : expected) {
            if (!first && e.m_name == lower) first = &e;
        }
        const THttpResponseCookie found = response.GetCookie(c.m_name);
        if (first) {
            SameCookie(found, *first);
        } else {
            SameCookie(found, THttpResponseCookie());
        }
    }
    return 0;
}
