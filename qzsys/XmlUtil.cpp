/*
 * Matches, decodes and escapes characters for the XML code. The decoding side walks NUL-terminated
 * text by pointer and reports failure as null, while the encoding side works on a counted range.
 * Both copy unchanged stretches in one append and handle only the special characters singly. Both
 * forms of reference decoding share one parser, which copy_until also uses.
 */
#include "qzsys/XmlUtil.h"

#include <cwchar>

namespace qzsys {
namespace xml {
namespace xmlutil {

namespace {

wchar_t ascii_lower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? c + (L'a' - L'A') : c; }

// The -1 for other characters, NUL and ";" included, is what ends the digit loop in
// decode_reference.
int hex_value(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

}  // namespace

// The text may go on after the prefix, but one that ends inside it does not match.
bool string_equal(const wchar_t* text, const wchar_t* prefix, bool ignore_case) {
    if (text == nullptr || *text == 0) return false;
    for (; *prefix; ++text, ++prefix) {
        if (*text == 0) return false;
        if (ignore_case ? ascii_lower(*text) != ascii_lower(*prefix) : *text != *prefix) {
            return false;
        }
    }
    return true;
}

const wchar_t* decode_reference(const wchar_t* p, wchar_t*& out) {
    ++p;  // the "&"
    if (p[0] == L'#') {
        // Hexadecimal only, lower-case x: decimal references are not part of
        // the dialect.
        if (p[1] != L'x') return nullptr;
        p += 2;
        unsigned long cp = 0;
        const wchar_t* digits = p;
        for (int v; (v = hex_value(*p)) >= 0; ++p) {
            cp = cp * 16 + static_cast<unsigned>(v);
            // Checked after each digit, so cp cannot overflow however many digits follow; leading
            // zeros do no harm.
            if (cp > 0x10FFFF) return nullptr;
        }
        // NUL would end the text for every C-string reader of the tree, and a
        // surrogate code is not a character.
        if (p == digits || *p != L';' || cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return nullptr;
        }
        if (cp < 0x10000) {
            *out++ = static_cast<wchar_t>(cp);
        } else {
            // Characters above 0xFFFF become a surrogate pair: 0x1F600 leaves 0xF600, whose upper
            // bits 0x3D give 0xD83D and lower bits 0x200 give 0xDE00.
            cp -= 0x10000;
            *out++ = static_cast<wchar_t>(0xD800 + (cp >> 10));
            *out++ = static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
        }
        return p + 1;
    }
    // The five names, in any case. Each test stops at the first character
    // that differs, so nothing past the run's terminator is read.
    const auto is = [](wchar_t c, wchar_t lower) { return ascii_lower(c) == lower; };
    wchar_t value = 0;
    const wchar_t* after = nullptr;
    switch (ascii_lower(p[0])) {
        case L'l':
        case L'g':
            if (is(p[1], L't') && p[2] == L';') {
                value = ascii_lower(p[0]) == L'l' ? L'<' : L'>';
                after = p + 3;
            }
            break;
        case L'a':
            if (is(p[1], L'm') && is(p[2], L'p') && p[3] == L';') {
                value = L'&';
                after = p + 4;
            } else if (is(p[1], L'p') && is(p[2], L'o') && is(p[3], L's') && p[4] == L';') {
                value = L'\'';
                after = p + 5;
            }
            break;
        case L'q':
            if (is(p[1], L'u') && is(p[2], L'o') && is(p[3], L't') && p[4] == L';') {
                value = L'"';
                after = p + 5;
            }
            break;
        default:
            break;
    }
    // Written only once the whole name and its ";" have matched, so a malformed reference leaves
    // out unmoved, and decoding over the same text cannot spoil characters still to be compared.
    if (after != nullptr) *out++ = value;
    return after;
}

const wchar_t* decode_reference(const wchar_t* p, std::wstring& out) {
    // Two units are enough for the longest result, a surrogate pair.
    wchar_t decoded[2];
    wchar_t* end = decoded;
    const wchar_t* after = decode_reference(p, end);
    if (after != nullptr) out.append(decoded, end);
    return after;
}

const wchar_t* copy_until(const wchar_t* text, std::wstring& out, wchar_t terminator, bool decode) {
    // Start of the characters passed over but not yet appended. For "a&lt;b<" with terminator "<",
    // "a" is appended, then the decoded "<", then "b". A decoded character goes straight to out,
    // so it is never taken for the terminator.
    const wchar_t* run = text;
    const wchar_t* p = text;
    for (;;) {
        wchar_t c = *p;
        // Tested before NUL, so a terminator of NUL makes the end of the text a success.
        if (c == terminator) break;
        if (c == 0) {
            out.append(run, p);
            return nullptr;
        }
        if (c == L'&' && decode) {
            out.append(run, p);
            p = decode_reference(p, out);
            if (p == nullptr) return nullptr;
            run = p;
            continue;
        }
        ++p;
    }
    out.append(run, p);
    return p;
}

// Unlike copy_until, appends nothing on failure. "ab  =" with terminator "=" yields "ab", while "a
// b=" gives null.
const wchar_t* copy_until_and_rtrim(const wchar_t* text, std::wstring& out, wchar_t terminator) {
    const wchar_t* p = text;
    while (*p && *p != terminator && !is_space(*p)) ++p;
    const wchar_t* end = p;
    p = skip_space(p);
    if (*p != terminator || *p == 0) return nullptr;
    out.append(text, end);
    return p;
}

namespace {

// Here run marks the first character not yet written; it moves past each replaced character, and
// the last append writes the tail.
void encode_range(const wchar_t* text, const wchar_t* end, std::wstring& out) {
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    const wchar_t* run = text;
    const wchar_t* p = text;
    for (; p != end; ++p) {
        wchar_t c = *p;
        const wchar_t* entity;
        wchar_t control[7];
        if (c == L'"') {
            entity = L"&quot;";
        } else if (c == L'&') {
            entity = L"&amp;";
        } else if (c == L'\'') {
            entity = L"&apos;";
        } else if (c == L'<') {
            entity = L"&lt;";
        } else if (c == L'>') {
            entity = L"&gt;";
        } else if (c >= 0 && c < 32) {
            // Two hex digits cover every value below 32: a line feed is 10, so the digits are 0
            // and A, giving "&#x0A;". The test for c >= 0 keeps negative values, where wchar_t is
            // signed, from indexing kHex.
            control[0] = L'&';
            control[1] = L'#';
            control[2] = L'x';
            control[3] = kHex[c >> 4];
            control[4] = kHex[c & 15];
            control[5] = L';';
            control[6] = 0;
            entity = control;
        } else {
            continue;
        }
        out.append(run, p);
        out.append(entity);
        run = p + 1;
    }
    out.append(run, p);
}

}  // namespace

// The length sets the end, so text needs no NUL. It must not be a view into out, whose buffer may
// move as it grows.
void encode_string(std::wstring_view text, std::wstring& out) {
    encode_range(text.data(), text.data() + text.size(), out);
}

}  // namespace xmlutil
}  // namespace xml
}  // namespace qzsys
