/*
 * Reads numbers, replaces substrings and converts markup characters to and from entities, all
 * without the process locale. Case folding, trimming, hex and number output are forwarded to
 * qzsys::txtutil; the wrappers that edit in place return the caller's own string, so calls can be
 * chained. Reading a number takes two steps: NumberPrefix copies the leading numeral into plain
 * ASCII, then ParseNumber converts that copy with std::from_chars. The entity functions build a
 * new string in one pass and leave their argument alone.
 */
#include "qztagparser/TxtUtil.h"

#include <charconv>
#include <type_traits>

#include "qzsys/TxtUtil.h"

namespace qztagparser {

namespace txtutil {

namespace {

bool IsStreamSpace(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// The ASCII text of the number at the start of s (after white space), in the
// shape a wide stream would accept, without a leading '+'. Empty when none.
std::string NumberPrefix(const std::wstring& s, bool fractional) {
    size_t p = 0;
    while (p < s.size() && IsStreamSpace(s[p])) ++p;
    std::string out;
    if (p < s.size() && (s[p] == L'+' || s[p] == L'-')) {
        // Only a minus is copied, because std::from_chars rejects a leading plus: "+12" has to
        // reach it as "12".
        if (s[p] == L'-') out += '-';
        ++p;
    }
    size_t digits = 0;
    auto take_digits = [&] {
        size_t n = 0;
        while (p < s.size() && IsDigit(s[p])) {
            out += static_cast<char>(s[p++]);
            ++n;
        }
        return n;
    };
    digits += take_digits();
    if (fractional) {
        if (p < s.size() && s[p] == L'.') {
            out += '.';
            ++p;
            digits += take_digits();
        }
        // An exponent counts only after mantissa digits and with a digit of its own, which q
        // checks ahead before anything is copied. So "2em" yields "2", while "2e-3m" yields
        // "2e-3". A dangling 'e' in the copy would stop std::from_chars early and make ParseNumber
        // fail.
        if (digits > 0 && p < s.size() && (s[p] == L'e' || s[p] == L'E')) {
            size_t q = p + 1;
            if (q < s.size() && (s[q] == L'+' || s[q] == L'-')) ++q;
            if (q < s.size() && IsDigit(s[q])) {
                out += 'e';
                if (s[p + 1] == L'-') out += '-';
                p = q;
                take_digits();
            }
        }
    }
    // The digit count decides, not the length of out, since a lone "-" or "." has already put a
    // character there.
    return digits > 0 ? out : std::string();
}

}  // namespace

// The system layer already folds case, trims and writes hex and numbers without the locale;
// these keep the library's own signatures over it.
wchar_t wcs_to_lower(wchar_t c) { return qzsys::txtutil::wcs_to_lower(c); }

wchar_t wcs_to_upper(wchar_t c) { return qzsys::txtutil::wcs_to_upper(c); }

std::wstring& wcs_make_lower(std::wstring& s) {
    qzsys::txtutil::wcs_make_lower(s);
    return s;
}

std::wstring& wcs_make_upper(std::wstring& s) {
    qzsys::txtutil::wcs_make_upper(s);
    return s;
}

// The in-place form returns an lvalue reference, so without std::move the parameter would be
// copied into the result.
std::wstring wcs_lower_copy(std::wstring s) { return std::move(wcs_make_lower(s)); }

bool wcs_equal_nocase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (wcs_to_lower(a[i]) != wcs_to_lower(b[i])) return false;
    }
    return true;
}

std::wstring& wcs_trim_left(std::wstring& s, const std::wstring& set) {
    qzsys::txtutil::wcs_trim_left(s, set.c_str());
    return s;
}

std::wstring& wcs_trim_right(std::wstring& s, const std::wstring& set) {
    qzsys::txtutil::wcs_trim_right(s, set.c_str());
    return s;
}

std::wstring& wcs_trim(std::wstring& s, const std::wstring& set) {
    qzsys::txtutil::wcs_trim(s, set.c_str());
    return s;
}

namespace {

// T also selects the grammar: L"1.5" gives 1 as an int and 1.5 as a double. The conversion goes
// into a local first, so an overflow such as 99999999999 for an int leaves out unchanged.
template <typename T>
bool ParseNumber(const std::wstring& s, T& out) {
    std::string text = NumberPrefix(s, std::is_floating_point_v<T>);
    if (text.empty()) return false;
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    out = value;
    return true;
}

}  // namespace

template <>
bool try_parse_wcs_to_val<int>(const std::wstring& s, int& out) {
    return ParseNumber(s, out);
}

template <>
bool try_parse_wcs_to_val<double>(const std::wstring& s, double& out) {
    return ParseNumber(s, out);
}

bool try_parse_wcs_to_int(const std::wstring& s, int& out) {
    return try_parse_wcs_to_val<int>(s, out);
}

bool try_parse_wcs_to_bool(const std::wstring& s, bool& out) {
    return qzsys::txtutil::try_parse_wcs_to_bool(s, out);
}

std::wstring int_to_wcs(int value) { return qzsys::txtutil::int_to_wcs(value); }

std::wstring bool_to_wcs(bool value) { return qzsys::txtutil::bool_to_wcs(value); }

std::wstring convert_to_hex_wcs(unsigned char byte) {
    return qzsys::txtutil::convert_to_hex_wcs(byte);
}

// The two enumerations are matched by name, so their numeric values need not agree.
std::wstring convert_to_hex_wcs(const std::string& bytes, int hex_case) {
    return qzsys::txtutil::convert_to_hex_wcs(bytes, hex_case == hex_upper
                                                         ? qzsys::txtutil::hex_case_upper
                                                         : qzsys::txtutil::hex_case_lower);
}

std::string convert_from_hex_wcs(const std::wstring& s) {
    return qzsys::txtutil::convert_from_hex_wcs(s);
}

}  // namespace txtutil

std::wstring& Replace(std::wstring& s, const std::wstring& from, const std::wstring& to) {
    // An empty pattern matches everywhere without moving done forward, so the loop below would not
    // end.
    if (from.empty()) return s;
    size_t hit = s.find(from);
    if (hit == std::wstring::npos) return s;
    std::wstring out;
    out.reserve(s.size());
    size_t done = 0;
    // The search resumes in s behind the match, so inserted text is not searched again. Replacing
    // "--" by "-" in "a---b" copies "a", adds "-", sets done to 3 and leaves "-b" for the tail:
    // "a--b".
    for (; hit != std::wstring::npos; hit = s.find(from, done)) {
        out.append(s, done, hit - done).append(to);
        done = hit + from.size();
    }
    out.append(s, done, std::wstring::npos);
    s.swap(out);
    return s;
}

std::wstring HtmlEncode(const std::wstring& s) {
    std::wstring out;
    out.reserve(s.size() + s.size() / 8);
    for (wchar_t c : s) {
        switch (c) {
            case L'&':
                out += L"&amp;";
                break;
            case L'"':
                out += L"&quot;";
                break;
            case L'<':
                out += L"&lt;";
                break;
            case L'>':
                out += L"&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::wstring HtmlDecode(const std::wstring& s) {
    // One left-to-right pass gives what the four replacements in their order
    // give: no replacement creates an entity, and "&" only comes from the last.
    static const struct {
        const wchar_t* entity;
        // Must equal the character count of entity, as it is both the span compared and the
        // distance skipped.
        size_t length;
        wchar_t character;
    } kEntities[] = {
        {L"&quot;", 6, L'"'}, {L"&lt;", 4, L'<'}, {L"&gt;", 4, L'>'}, {L"&amp;", 5, L'&'}};
    std::wstring out;
    out.reserve(s.size());
    for (size_t p = 0; p < s.size();) {
        bool replaced = false;
        // With "&amp;lt;" the first five characters give "&" and p moves to 5, so "lt;" is copied
        // as plain text and the result is "&lt;". An unknown entity loses nothing: its "&" is
        // copied and the scan goes on behind it.
        if (s[p] == L'&') {
            for (const auto& e : kEntities) {
                if (s.compare(p, e.length, e.entity) == 0) {
                    out += e.character;
                    p += e.length;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += s[p++];
    }
    return out;
}

}  // namespace qztagparser
