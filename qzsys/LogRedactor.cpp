#include "qzsys/LogRedactor.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "qzsys/TxtUtil.h"

namespace qzsys::logimpl {
namespace {

using namespace std::string_view_literals;

using Secrets = std::vector<std::wstring>;

struct SecretRegistry {
    std::mutex mutex;
    // Replaced, never changed in place, so a renderer's snapshot stays valid without the lock.
    std::shared_ptr<const Secrets> secrets = std::make_shared<Secrets>();
};

SecretRegistry& Registry() {
    static SecretRegistry registry;
    return registry;
}

std::shared_ptr<const Secrets> SecretsSnapshot() {
    SecretRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.secrets;
}

template <typename Change>
void ChangeSecrets(Change change) {
    SecretRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto next = std::make_shared<Secrets>(*r.secrets);
    change(*next);
    // Longest first, so that a secret containing another is masked whole.
    std::sort(next->begin(), next->end(),
              [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
    r.secrets = std::move(next);
}

// Where a named value can start: the "=" of name=value, the ":" of a header or JSON member, the
// "<" of an element. One pass over the text, this is the common path of every record.
size_t FindMarker(std::wstring_view t, size_t from) {
    for (size_t i = from; i < t.size(); ++i) {
        const wchar_t c = t[i];
        if (c == L'=' || c == L':' || c == L'<') return i;
    }
    return std::wstring_view::npos;
}

bool IsNameChar(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
           c == L'_' || c == L'-' || c == L'.';
}

// A name lower-cased (ASCII) without touching the heap: this runs for every ":" and "=" of
// every record. A long name keeps only its end, which still serves the suffix test.
class CLowerName {
public:
    explicit CLowerName(std::wstring_view s) : m_whole(s.size() <= kMax) {
        if (!m_whole) s = s.substr(s.size() - kMax);
        m_size = s.size();
        for (size_t i = 0; i < m_size; ++i) {
            const wchar_t c = s[i];
            m_buf[i] = (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
        }
    }
    bool Is(std::wstring_view word) const { return m_whole && View() == word; }
    bool EndsWith(std::wstring_view suffix) const {
        return m_size >= suffix.size() && View().substr(m_size - suffix.size()) == suffix;
    }
    bool Empty() const { return m_size == 0; }

private:
    static constexpr size_t kMax = 24;
    std::wstring_view View() const { return std::wstring_view(m_buf, m_size); }
    wchar_t m_buf[kMax];
    size_t m_size;
    bool m_whole;
};

// Names whose value is a secret in every form, also in prose ("password: x").
bool IsStrongName(const CLowerName& name) {
    static constexpr std::wstring_view kNames[] = {L"ssic"sv,        L"cnonce"sv, L"credential"sv,
                                                   L"credentials"sv, L"kernel"sv, L"secret"sv,
                                                   L"token"sv,       L"aeskey"sv, L"sessionkey"sv};
    if (name.EndsWith(L"password"sv) || name.EndsWith(L"passwd"sv) || name.EndsWith(L"pwd"sv)) {
        return true;
    }
    return std::any_of(std::begin(kNames), std::end(kNames),
                       [&](std::wstring_view w) { return name.Is(w); });
}

// Names that are secrets as a parameter, attribute, JSON member or element, but ordinary words in
// prose ("response: 200 OK" stays readable).
bool IsSecretName(const CLowerName& name) {
    return IsStrongName(name) || name.Is(L"response"sv) || name.Is(L"digest"sv) ||
           name.Is(L"key"sv);
}

bool IsSecretHeader(const CLowerName& name) {
    return name.Is(L"a"sv) || name.Is(L"authorization"sv) || name.Is(L"proxy-authorization"sv) ||
           name.Is(L"cookie"sv) || name.Is(L"set-cookie"sv);
}

size_t SkipBlanks(const std::wstring& t, size_t i) {
    while (i < t.size() && (t[i] == L' ' || t[i] == L'\t')) ++i;
    return i;
}

size_t NameStartBefore(const std::wstring& t, size_t end) {
    size_t start = end;
    while (start > 0 && IsNameChar(t[start - 1])) --start;
    return start;
}

// Masks the value that starts at `v` (quoted or a bare token); returns where scanning resumes.
size_t MaskValueAt(std::wstring& t, size_t v, bool& changed) {
    if (v >= t.size()) return v;
    const std::wstring mask = CLogRedactor::kMask;
    if (t[v] == L'"' || t[v] == L'\'') {
        size_t end = t.find(t[v], v + 1);
        if (end == std::wstring::npos) end = t.size();
        if (end == v + 1) return end + 1;
        t.replace(v + 1, end - v - 1, mask);
        changed = true;
        return v + 1 + mask.size() + 1;
    }
    size_t end = t.find_first_of(L" \t\r\n;,&<>\"')", v);
    if (end == std::wstring::npos) end = t.size();
    if (end == v) return v;
    t.replace(v, end - v, mask);
    changed = true;
    return v + mask.size();
}

// Masks the content of the element whose start tag ends at `gt`; returns where scanning resumes.
size_t MaskElementContent(std::wstring& t, size_t gt, bool& changed) {
    const std::wstring mask = CLogRedactor::kMask;
    size_t start = gt + 1;
    size_t end;
    static const std::wstring kCData = L"<![CDATA[";
    if (t.compare(start, kCData.size(), kCData) == 0) {
        start += kCData.size();
        end = t.find(L"]]>", start);
    } else {
        end = t.find(L'<', start);
    }
    if (end == std::wstring::npos) end = t.size();
    if (end == start) return start;
    t.replace(start, end - start, mask);
    changed = true;
    return start + mask.size();
}

bool RedactPatterns(std::wstring& t) {
    bool changed = false;
    size_t pos = 0;
    while ((pos = FindMarker(t, pos)) != std::wstring::npos) {
        size_t next = pos + 1;
        if (t[pos] == L'=') {
            size_t nameEnd = pos;
            while (nameEnd > 0 && (t[nameEnd - 1] == L' ' || t[nameEnd - 1] == L'\t')) --nameEnd;
            const size_t nameStart = NameStartBefore(t, nameEnd);
            const CLowerName name(std::wstring_view(t).substr(nameStart, nameEnd - nameStart));
            const size_t v = SkipBlanks(t, pos + 1);
            const bool quoted = v < t.size() && (t[v] == L'"' || t[v] == L'\'');
            if (IsSecretName(name) || (quoted && name.Is(L"c"sv)))
                next = MaskValueAt(t, v, changed);
        } else if (t[pos] == L':') {
            const size_t nameStart = NameStartBefore(t, pos);
            const CLowerName name(std::wstring_view(t).substr(nameStart, pos - nameStart));
            const bool lineStart =
                nameStart == 0 || t[nameStart - 1] == L'\r' || t[nameStart - 1] == L'\n';
            if (lineStart && IsSecretHeader(name)) {
                size_t eol = t.find_first_of(L"\r\n", pos + 1);
                if (eol == std::wstring::npos) eol = t.size();
                t.replace(pos + 1, eol - pos - 1, L" ***");
                changed = true;
                next = pos + 5;
            } else if (nameStart < pos && IsStrongName(name)) {
                next = MaskValueAt(t, SkipBlanks(t, pos + 1), changed);
            } else if (pos > 0 && t[pos - 1] == L'"') {
                // A JSON member: "name": value
                const size_t jsonStart = NameStartBefore(t, pos - 1);
                const CLowerName jsonName(
                    std::wstring_view(t).substr(jsonStart, pos - 1 - jsonStart));
                if (jsonStart > 0 && t[jsonStart - 1] == L'"' && IsSecretName(jsonName)) {
                    next = MaskValueAt(t, SkipBlanks(t, pos + 1), changed);
                }
            }
        } else {  // '<'
            size_t nameEnd = pos + 1;
            while (nameEnd < t.size() && IsNameChar(t[nameEnd])) ++nameEnd;
            const CLowerName name(std::wstring_view(t).substr(pos + 1, nameEnd - pos - 1));
            if (nameEnd < t.size() && IsSecretName(name)) {
                const size_t gt = t.find(L'>', nameEnd);
                if (gt == std::wstring::npos) break;
                if (t[gt - 1] != L'/') MaskElementContent(t, gt, changed);
                next = nameEnd;  // the tag's own attributes are scanned too
            }
        }
        pos = next;
    }
    return changed;
}

bool RedactRegistered(std::wstring& t, const Secrets& secrets) {
    bool changed = false;
    for (const std::wstring& secret : secrets) {
        if (t.find(secret) == std::wstring::npos) continue;
        txtutil::wcs_replace(t, secret, CLogRedactor::kMask);
        changed = true;
    }
    return changed;
}

}  // namespace

void CLogRedactor::RegisterSecret(const std::wstring& secret) {
    if (secret.empty()) return;
    ChangeSecrets([&](Secrets& s) {
        if (std::find(s.begin(), s.end(), secret) == s.end()) s.push_back(secret);
    });
}

void CLogRedactor::ForgetSecret(const std::wstring& secret) {
    ChangeSecrets([&](Secrets& s) { s.erase(std::remove(s.begin(), s.end(), secret), s.end()); });
}

void CLogRedactor::ForgetAllSecrets() {
    ChangeSecrets([](Secrets& s) { s.clear(); });
}

bool CLogRedactor::MayHoldSecret(std::wstring_view text) {
    if (FindMarker(text, 0) != std::wstring_view::npos) return true;
    auto secrets = SecretsSnapshot();
    return std::any_of(secrets->begin(), secrets->end(), [&](const std::wstring& s) {
        return text.find(s) != std::wstring_view::npos;
    });
}

bool CLogRedactor::Redact(std::wstring& text) {
    // Registered values first: a pattern's mask could otherwise cut a registered value in two.
    const bool registered = RedactRegistered(text, *SecretsSnapshot());
    const bool patterns = RedactPatterns(text);
    return registered || patterns;
}

std::wstring CLogRedactor::Excerpt(std::wstring_view text, std::size_t maxChars) {
    std::wstring masked(text);
    Redact(masked);
    if (masked.size() <= maxChars) return masked;
    std::size_t cut = maxChars;
    // A high surrogate at the end would be half a character.
    if (cut > 0 && masked[cut - 1] >= 0xD800 && masked[cut - 1] <= 0xDBFF) --cut;
    const std::size_t total = masked.size();
    masked.resize(cut);
    masked += L"... (" + std::to_wstring(total) + L" characters)";
    return masked;
}

}  // namespace qzsys::logimpl
