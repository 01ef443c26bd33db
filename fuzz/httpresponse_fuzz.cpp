// The response side of the HTTP client: header text and Set-Cookie lines come
// straight from servers. Invariants: no crash, every collected cookie is
// found again by GetCookie when its name is lower case, and a body that does
// not start with the header text is kept whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qzsys/HttpResponse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // First line: a Set-Cookie value for the parser alone; the rest: header text.
    const std::size_t cut = input.find('\n');
    const std::string line = input.substr(0, cut);

    qzsys::comm::THttpResponseCookie cookie;
    qzsys::http::CHttpResponse::ParseCookie(line, cookie);

    qzsys::http::CHttpResponse response;
    const std::string header = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    const std::string body = "body";
    response.Parse(200, header, body);
    const bool strip = !header.empty() && body.compare(0, header.size(), header) == 0;
    if (response.GetContent() != (strip ? body.substr(header.size()) : body)) std::abort();
    for (const auto& c : response.GetCookies()) {
        bool lower = true;
        for (wchar_t ch : c.m_name) lower = lower && !(ch >= L'A' && ch <= L'Z');
        if (lower && response.GetCookie(c.m_name).m_name != c.m_name) std::abort();
    }
    return 0;
}
