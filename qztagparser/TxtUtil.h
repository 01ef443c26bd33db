// Text helpers of the tag parser library and the entity escaping of its markup.
//
// Contract:
// - Wide text holds UTF-16 code units. Nothing here consults the process
//   locale: letter case is folded for A-Z and a-z only, numbers are read and
//   written in the C notation whatever locale the application has set.
// - Every function is reentrant and touches no shared state.
#pragma once

#include <string>

namespace qztagparser {

namespace txtutil {

wchar_t wcs_to_lower(wchar_t c);
wchar_t wcs_to_upper(wchar_t c);
std::wstring& wcs_make_lower(std::wstring& s);
std::wstring& wcs_make_upper(std::wstring& s);
// A lower-cased copy; the in-place form above is what name comparisons are defined by.
std::wstring wcs_lower_copy(std::wstring s);
bool wcs_equal_nocase(const std::wstring& a, const std::wstring& b);

// Remove the leading (trailing) characters of s that belong to set, in place.
std::wstring& wcs_trim_left(std::wstring& s, const std::wstring& set);
std::wstring& wcs_trim_right(std::wstring& s, const std::wstring& set);
std::wstring& wcs_trim(std::wstring& s, const std::wstring& set);

// Reads the number at the start of s after white space ("12px" gives 12). On
// failure (nothing readable, out of range) returns false and leaves out as it was.
template <typename T>
bool try_parse_wcs_to_val(const std::wstring& s, T& out);
template <>
bool try_parse_wcs_to_val<int>(const std::wstring& s, int& out);
template <>
bool try_parse_wcs_to_val<double>(const std::wstring& s, double& out);
bool try_parse_wcs_to_int(const std::wstring& s, int& out);
// out becomes true exactly for "true" in any case, spaces and tabs around it; always true.
bool try_parse_wcs_to_bool(const std::wstring& s, bool& out);

std::wstring int_to_wcs(int value);
std::wstring bool_to_wcs(bool value);

enum hex_case { hex_upper = 0, hex_lower = 1 };
std::wstring convert_to_hex_wcs(unsigned char byte);
// hex_case 0 gives upper-case digits, any other value lower-case.
std::wstring convert_to_hex_wcs(const std::string& bytes, int hex_case);
// Empty when s is empty, of odd length or holds a non-hexadecimal character.
std::string convert_from_hex_wcs(const std::wstring& s);

}  // namespace txtutil

// Every occurrence of from, found left to right without overlap, becomes to (in place).
std::wstring& Replace(std::wstring& s, const std::wstring& from, const std::wstring& to);
// "&" "\"" "<" ">" become their entities; apostrophes stay.
std::wstring HtmlEncode(const std::wstring& s);
// Only "&quot;" "&lt;" "&gt;" and "&amp;" are decoded, one level deep.
std::wstring HtmlDecode(const std::wstring& s);

}  // namespace qztagparser
