// Character-level helpers of the XML facility: white space, reference
// decoding and escaping. Pure functions over NUL-terminated wide text; no
// locale is consulted (white space is the fixed ASCII set).
#pragma once

#include <string>

namespace qzsys {
namespace xml {
namespace xmlutil {

// Space, tab, line feed, vertical tab, form feed and carriage return.
inline bool is_space(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

inline const wchar_t* skip_space(const wchar_t* p) {
    while (is_space(*p)) ++p;
    return p;
}

// Equality of two texts; names are short, and an inline loop beats the
// library comparison call that std::wstring makes.
inline bool same_text(const std::wstring& a, const std::wstring& b) {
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
void encode_string(const std::wstring& text, std::wstring& out);
void encode_string(const wchar_t* text, std::wstring& out);

// Decodes the reference that starts at p (on the "&"), appending its
// character(s) to out; returns the position after the ";" or null when the
// reference is malformed.
const wchar_t* decode_reference(const wchar_t* p, std::wstring& out);

}  // namespace xmlutil
}  // namespace xml
}  // namespace qzsys
