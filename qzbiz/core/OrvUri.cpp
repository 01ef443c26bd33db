#include "qzbiz/core/OrvUri.h"

namespace qzbiz {

namespace {

// The address grammar is "(\w+):(\w+G)?(\d+)@?([^;]*)?(.*)?" matched against
// the whole text, with the character classes of the C locale (ASCII only).
// Because the last group takes anything, a match is decided by the scheme, the
// optional prefix and the digits; the matcher below walks exactly the choices a
// backtracking engine makes, without building a regular expression per call.
bool IsWordChar(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
           c == L'_';
}

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

struct UriParts {
    std::wstring scheme, prefix, id, domain, options;
};

bool MatchGrammar(const std::wstring& text, UriParts& parts) {
    const size_t n = text.size();
    size_t colon = 0;
    while (colon < n && IsWordChar(text[colon])) {
        ++colon;
    }
    if (colon == 0 || colon == n || text[colon] != L':') {
        return false;
    }
    const size_t start = colon + 1;
    size_t wordEnd = start;
    while (wordEnd < n && IsWordChar(text[wordEnd])) {
        ++wordEnd;
    }
    // A greedy "\w+G" gives back characters from the right until a "G" is
    // followed by a digit; the prefix needs at least one character before its "G".
    size_t digitsStart = start;
    for (size_t g = wordEnd; g-- > start + 1;) {
        if (text[g] == L'G' && g + 1 < wordEnd && IsDigit(text[g + 1])) {
            digitsStart = g + 1;
            break;
        }
    }
    size_t digitsEnd = digitsStart;
    while (digitsEnd < n && IsDigit(text[digitsEnd])) {
        ++digitsEnd;
    }
    if (digitsEnd == digitsStart) {
        return false;
    }
    size_t domainStart = digitsEnd;
    if (domainStart < n && text[domainStart] == L'@') {
        ++domainStart;
    }
    size_t domainEnd = text.find(L';', domainStart);
    if (domainEnd == std::wstring::npos) {
        domainEnd = n;
    }
    parts.scheme.assign(text, 0, colon);
    parts.prefix.assign(text, start, digitsStart - start);
    parts.id.assign(text, digitsStart, digitsEnd - digitsStart);
    parts.domain.assign(text, domainStart, domainEnd - domainStart);
    parts.options.assign(text, domainEnd, std::wstring::npos);
    return true;
}

bool Contains(const std::wstring& text, const wchar_t* what) {
    return text.find(what) != std::wstring::npos;
}

int TypeOf(const UriParts& parts) {
    if (parts.scheme == URI_SCHEME_TEL) {
        if (parts.domain.empty()) {
            return URI_TYPE_MOBILE;
        }
        return Contains(parts.domain, DOMAIN_VODAFONE) ? URI_TYPE_TEL_VODAFONE : URI_TYPE_UNKNOWN;
    }
    if (parts.scheme == URI_SCHEME_SIP) {
        if (parts.prefix.empty()) {
            return URI_TYPE_PERSON;
        }
        if (parts.prefix == PERSONAL_GROUP) {
            return URI_TYPE_PERSONAL_GROUP;
        }
        if (parts.prefix == TEMPLE_GROUP) {
            return URI_TYPE_TEMP_GROUP;
        }
        if (parts.prefix == CHAT_ROOT) {
            return URI_TYPE_CHAT_ROOM;
        }
        return Contains(parts.domain, DOMAIN_VODAFONE) ? URI_TYPE_OTHER_GROUP_VODAFONE
                                                       : URI_TYPE_UNKNOWN;
    }
    // Every address kind the table does not name is unknown, whatever the
    // object held before: a re-parsed shared address must not keep a stale type.
    return URI_TYPE_UNKNOWN;
}

}  // namespace

bool COrvUri::Parse(const std::wstring& text) {
    m_raw = text;
    return ParseUri(text);
}

bool COrvUri::ParseUri(const std::wstring& text) {
    UriParts parts;
    if (!MatchGrammar(text, parts)) {
        return false;
    }
    m_type = TypeOf(parts);
    m_options.clear();
    // Options are ";"-separated "key=value" pieces; empty pieces are skipped, a
    // piece without "=" is a key with an empty value, and the first occurrence
    // of a key wins.
    const std::wstring& options = parts.options;
    size_t pos = 0;
    while (pos < options.size()) {
        size_t end = options.find(L';', pos);
        if (end == std::wstring::npos) {
            end = options.size();
        }
        if (end > pos) {
            const size_t eq = options.find(L'=', pos);
            std::wstring key, value;
            if (eq == std::wstring::npos || eq >= end) {
                key.assign(options, pos, end - pos);
            } else {
                key.assign(options, pos, eq - pos);
                value.assign(options, eq + 1, end - eq - 1);
            }
            if (key == PRE_FIX_TYPE && value == ROBOT) {
                m_type = URI_TYPE_ROBOT;
            }
            m_options.emplace(std::move(key), std::move(value));
        }
        pos = end + 1;
    }
    m_scheme = std::move(parts.scheme);
    m_groupPrefix = std::move(parts.prefix);
    m_id = std::move(parts.id);
    m_domain = std::move(parts.domain);
    m_optionsText = std::move(parts.options);
    return true;
}

COrvUri COrvUri::CreateTelUri(const std::wstring& mobileNo) {
    return COrvUri(std::wstring(URI_SCHEME_TEL) + L":" + mobileNo);
}

COrvUri COrvUri::CreateSidUri(const std::wstring& sid) {
    return COrvUri(std::wstring(URI_SCHEME_SIP) + L":" + sid);
}

COrvUri COrvUri::CreateSidUri(const std::wstring& sid, const std::wstring& domain) {
    return COrvUri(std::wstring(URI_SCHEME_SIP) + L":" + sid + L"@" + domain);
}

}  // namespace qzbiz
