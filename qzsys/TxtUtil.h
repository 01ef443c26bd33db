// Text utilities of the system layer: the core's one place where text changes form.
//
// Contract
// - Wide text (std::wstring, 32-bit wchar_t) holds UTF-16 code units: a character outside the
//   Basic Multilingual Plane is a high surrogate followed by a low surrogate. Byte text
//   (std::string) holds UTF-8, Base64 text or raw bytes. Every conversion between the two goes
//   through this file; nothing else in the code converts.
// - Every function may be called from any thread at once: none keeps state.
// - Nothing here reads or changes the process locale. Case folding, the letter and digit test
//   and the white-space test are ASCII only; numbers are printed and parsed in the classic form.
//
// Which functions throw
// - Encoding to UTF-8 never throws and never truncates: a lone surrogate, U+FFFE, U+FFFF or a
//   unit above U+10FFFF becomes U+FFFD and the rest of the text follows
//   (convert_wcs_to_utf8, size_of_utf8_converted_from_wcs, url_encode).
// - convert_utf8_to_wcs, url_decode and convert_wchar_to_utf8 are strict: on bad input they
//   throw the UTF-8 library's exceptions and return nothing (utf8::invalid_utf8 for a bad lead
//   or trail byte or an overlong form, utf8::not_enough_room for input that ends inside a
//   sequence, utf8::invalid_code_point for a surrogate, U+FFFE, U+FFFF or a value above
//   U+10FFFF). Use them where bad input must be refused as a whole.
// - convert_utf8_to_wcs_lenient never throws: each ill-formed sequence (maximal subpart, as
//   Unicode recommends) and each U+FFFE / U+FFFF becomes one U+FFFD and decoding goes on. Use it
//   at wire and file boundaries, where the rest of the text must survive a bad byte.
// - Base64 and hex decoding and the number parsers never throw.
#pragma once

#include <charconv>
#include <cstdint>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qzsys {
namespace txtutil {

// Letter case of hexadecimal output: 0 gives upper-case digits, any other value lower case.
using hex_case = int;
constexpr hex_case hex_case_upper = 0;
constexpr hex_case hex_case_lower = 1;

enum url_encoding_by : int { url_encoding_by_utf8_restricted = 0 };
enum url_decoding_by : int { url_decoding_by_utf8_compatible = 0 };

// ---- UTF-8 <-> wide text -------------------------------------------------------------------

std::string convert_wcs_to_utf8(std::wstring_view text);
// The byte length of convert_wcs_to_utf8(text), without building it.
int size_of_utf8_converted_from_wcs(std::wstring_view text);
// One code point (the whole 32-bit value, not a UTF-16 unit) as 1 to 4 bytes; throws
// utf8::invalid_code_point for a surrogate, U+FFFE, U+FFFF or a value above U+10FFFF.
std::string convert_wchar_to_utf8(wchar_t code_point);

// Strict decoding: throws on the first bad sequence (see the preamble).
std::wstring convert_utf8_to_wcs(std::string_view utf8);
// The same into out, which has room for utf8.size() units (it is written, never read); returns
// the units written. For a caller that keeps the text in memory of its own.
std::size_t convert_utf8_to_wcs(std::string_view utf8, wchar_t* out);
// Lenient decoding: U+FFFD for each bad sequence, never throws.
std::wstring convert_utf8_to_wcs_lenient(std::string_view utf8);
// Whether convert_utf8_to_wcs accepts the text, found without building it.
bool is_valid_utf8(std::string_view utf8);
// Whether every byte is below 0x80: such text is valid UTF-8 of one unit per byte.
bool is_ascii(std::string_view bytes);
// Text the caller found to be ASCII (is_ascii), widened byte by byte: what both decoders give
// for it, without their checks.
inline std::wstring convert_ascii_to_wcs(std::string_view ascii) {
    const auto* begin = reinterpret_cast<const unsigned char*>(ascii.data());
    return std::wstring(begin, begin + ascii.size());
}

// ---- Base64 (RFC 4648 alphabet, "=" padding, no line breaks) --------------------------------

std::string convert_to_base64(std::string_view bytes);
std::string convert_to_base64(const void* data, int length);
std::wstring convert_to_base64_wcs(std::string_view bytes);
std::wstring convert_to_base64_wcs(const void* data, int length);
// Reads up to the end, the first "=" or the first character outside the alphabet (so white
// space ends the data); a last group of 2 or 3 characters gives 1 or 2 bytes, of 1 nothing.
std::string convert_from_base64(std::string_view base64);
std::string convert_from_base64_wcs(std::wstring_view base64);

// ---- Hexadecimal ---------------------------------------------------------------------------

// Two upper-case digits.
std::wstring convert_to_hex_wcs(unsigned char byte);
std::wstring convert_to_hex_wcs(std::string_view bytes, hex_case letter_case);
// Empty on empty text, an odd length or any character that is not a hex digit: all or nothing.
std::string convert_from_hex_wcs(std::wstring_view hex);

// ---- URL encoding --------------------------------------------------------------------------

// ASCII letters and digits stay, ASCII white space becomes "+", everything else (punctuation
// included) is "%XX" per UTF-8 byte. A surrogate pair is encoded as its one character; a lone
// surrogate, U+FFFE and U+FFFF as U+FFFD. Never throws.
std::wstring url_encode(std::wstring_view text,
                        url_encoding_by method = url_encoding_by_utf8_restricted);
// "+" becomes a space; a run of "%XX" escapes is decoded as one UTF-8 text (strict: throws on
// invalid UTF-8); an escape whose two characters are not hex digits gives nothing; a "%" with
// fewer than two characters after it at the end is kept as it is.
std::wstring url_decode(std::wstring_view text,
                        url_decoding_by method = url_decoding_by_utf8_compatible);

// ---- Trimming, case, replacing, splitting --------------------------------------------------

// Remove leading / trailing / both characters that are in the NUL-terminated set.
void wcs_trim_left(std::wstring& text, const wchar_t* set);
void wcs_trim_right(std::wstring& text, const wchar_t* set);
void wcs_trim(std::wstring& text, const wchar_t* set);

// ASCII case folding; every other character is returned unchanged.
wchar_t wcs_to_lower(wchar_t c);
wchar_t wcs_to_upper(wchar_t c);
void wcs_make_lower(std::wstring& text);
void wcs_make_upper(std::wstring& text);

// The length of the longest start of text no longer than limit that does not end between the
// two units of a surrogate pair, for cutting text without leaving a lone surrogate.
inline std::size_t wcs_cut_length(std::wstring_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    if (limit > 0 && text[limit - 1] >= 0xD800 && text[limit - 1] <= 0xDBFF) return limit - 1;
    return limit;
}

// Replaces every occurrence from the start; inserted text is never searched again. An empty
// text to find changes nothing.
void wcs_replace(std::wstring& text, std::wstring_view find, std::wstring_view replacement);

// Appends the non-empty pieces between separators to `pieces` (not cleared first) and returns
// whether `pieces` is non-empty afterwards. An empty separator appends the whole non-empty text.
bool wcs_split(std::wstring_view text, const wchar_t* separator, std::vector<std::wstring>& pieces);

// ---- Numbers and booleans ------------------------------------------------------------------

namespace detail {
std::wstring widen_ascii(const char* first, const char* last);
// Skips leading ASCII white space and an optional sign; the digits that follow are narrowed
// into `digits`. Returns false when no digit follows.
bool take_number(std::wstring_view text, bool& negative, std::string& digits, bool allow_point);
// The same text as take_number without a point, read as a magnitude instead of digits; false
// when no digit follows or the magnitude does not fit an unsigned long long.
bool take_integer(std::wstring_view text, bool& negative, unsigned long long& magnitude);
}  // namespace detail

// Decimal form: digits with a leading "-" for negative values, no grouping. Enumerations are
// written as their integer value.
template <typename T>
std::wstring val_to_wcs(T value) {
    if constexpr (std::is_enum_v<T>) {
        return val_to_wcs(static_cast<std::underlying_type_t<T>>(value));
    } else if constexpr (std::is_same_v<T, bool>) {
        return value ? L"1" : L"0";
    } else if constexpr (std::is_integral_v<T>) {
        char buffer[24] = {};
        auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        return detail::widen_ascii(buffer, result.ptr);
    } else {
        std::wostringstream out;
        out.imbue(std::locale::classic());
        out << value;
        return out.str();
    }
}

inline std::wstring int_to_wcs(int value) { return val_to_wcs(value); }

// Skips leading white space, reads an optional sign and the longest number that fits, ignores
// what follows (" 42x" gives 42). False, with `value` unchanged, when no number could be read or
// it lies outside T's range. For bool the form is numeric: "0" or "1".
template <typename T>
bool try_parse_wcs_to_val(std::wstring_view text, T& value) {
    static_assert(std::is_arithmetic_v<T>, "numbers and bool only");
    bool negative = false;
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        // Integers are read without building their digits; the range is the one from_chars
        // checks, and "-0" is zero for an unsigned target too.
        unsigned long long magnitude = 0;
        if (!detail::take_integer(text, negative, magnitude)) return false;
        using U = std::make_unsigned_t<T>;
        const unsigned long long limit =
            static_cast<unsigned long long>(std::numeric_limits<T>::max()) +
            (negative && std::is_signed_v<T> ? 1 : 0);
        if (negative && std::is_unsigned_v<T> ? magnitude != 0 : magnitude > limit) return false;
        value = static_cast<T>(negative ? static_cast<U>(U{0} - static_cast<U>(magnitude))
                                        : static_cast<U>(magnitude));
        return true;
    } else {
        std::string digits;
        if (!detail::take_number(text, negative, digits, std::is_floating_point_v<T>)) {
            return false;
        }
        if constexpr (std::is_same_v<T, bool>) {
            unsigned long long parsed = 0;
            auto result = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
            if (result.ec != std::errc() || parsed > 1 || (negative && parsed != 0)) return false;
            value = parsed == 1;
            return true;
        } else {
            if (negative) digits.insert(digits.begin(), '-');
            T parsed{};
            auto result = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
            if (result.ec != std::errc()) return false;
            value = parsed;
            return true;
        }
    }
}

inline bool try_parse_wcs_to_int(std::wstring_view text, int& value) {
    return try_parse_wcs_to_val(text, value);
}

// "true" or "false".
std::wstring bool_to_wcs(bool value);
// Sets `value` to whether the text, trimmed of spaces and tabs and lower-cased, is "true"; every
// other text ("1" included) gives false. Always returns true.
bool try_parse_wcs_to_bool(std::wstring_view text, bool& value);

}  // namespace txtutil
}  // namespace qzsys
