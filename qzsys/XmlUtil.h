// Character-level helpers of the XML facility: white space, reference
// decoding and escaping. Pure functions over NUL-terminated wide text; no
// locale is consulted (white space is the fixed ASCII set).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qzsys {
namespace xml {
namespace xmlutil {

// Space, tab, line feed, vertical tab, form feed and carriage return.
inline bool is_space(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

// Classes of ASCII characters for the scanner's inner loops: one table load
// per character instead of a chain of comparisons. Characters from 128 up
// (and negative ones) are in no class.
enum CharClass : unsigned char {
    CHAR_SPACE = 1,
    // Ends an element name: NUL, white space, ">", "<" and "/".
    CHAR_NAME_STOP = 2,
    // Cannot occur in an attribute name: NUL, white space, "=", ">", "<",
    // "/", the quotes and "?".
    CHAR_ATTRIBUTE_NAME_STOP = 4,
};

struct CharClassTable {
    unsigned char bits[128];
    constexpr CharClassTable() : bits() {
        for (int c = L'\t'; c <= L'\r'; ++c) bits[c] = CHAR_SPACE;
        bits[static_cast<int>(L' ')] = CHAR_SPACE;
        for (unsigned char& b : bits) {
            if (b & CHAR_SPACE) b |= CHAR_NAME_STOP | CHAR_ATTRIBUTE_NAME_STOP;
        }
        for (wchar_t c : {L'\0', L'>', L'<', L'/'}) bits[c] |= CHAR_NAME_STOP;
        for (wchar_t c : {L'\0', L'=', L'>', L'<', L'/', L'"', L'\'', L'?'}) {
            bits[c] |= CHAR_ATTRIBUTE_NAME_STOP;
        }
    }
};
inline constexpr CharClassTable kCharClasses{};

inline bool in_class(wchar_t c, CharClass cls) {
    const auto u = static_cast<std::uint32_t>(c);
    return u < 128 && (kCharClasses.bits[u] & cls) != 0;
}

inline const wchar_t* skip_space(const wchar_t* p) {
    while (is_space(*p)) ++p;
    return p;
}

// Equality of two texts; names are short, and an inline loop beats the
// library comparison call that std::wstring makes.
inline bool same_text(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    const wchar_t* p = a.data();
    const wchar_t* q = b.data();
    for (std::size_t i = 0, n = a.size(); i < n; ++i) {
        if (p[i] != q[i]) return false;
    }
    return true;
}

// True when text begins with prefix (ASCII case folding when asked); false
// for a null or empty text.
bool string_equal(const wchar_t* text, const wchar_t* prefix, bool ignore_case);

// Appends the characters before the first terminator to out and returns the
// terminator's position; null when the text ends first. With decode, the
// predefined entities and "&#x...;" are replaced, and a malformed reference
// also gives null (out then holds a partial copy).
const wchar_t* copy_until(const wchar_t* text, std::wstring& out, wchar_t terminator, bool decode);

// As copy_until without decoding, dropping white space before the
// terminator; null also when anything but white space follows white space.
const wchar_t* copy_until_and_rtrim(const wchar_t* text, std::wstring& out, wchar_t terminator);

// Appends text with the five markup characters as entities and every
// character below 32 as "&#xHH;".
void encode_string(std::wstring_view text, std::wstring& out);

// Decodes the reference that starts at p (on the "&"), appending its
// character(s) to out; returns the position after the ";" or null when the
// reference is malformed.
const wchar_t* decode_reference(const wchar_t* p, std::wstring& out);
// The same, writing to out and moving it past what it wrote (at most two
// units, never more than the reference's own length).
const wchar_t* decode_reference(const wchar_t* p, wchar_t*& out);

}  // namespace xmlutil
}  // namespace xml
}  // namespace qzsys
