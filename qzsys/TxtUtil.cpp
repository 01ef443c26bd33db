#include "qzsys/TxtUtil.h"

#include <utf8.h>

#include <cstring>

#if defined(__SSE2__) && __WCHAR_MAX__ > 0xFFFF
#include <emmintrin.h>
#define TALVEX_TXT_SSE2 1
#else
#define TALVEX_TXT_SSE2 0
#endif

namespace qzsys {
namespace txtutil {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_noncharacter_fffe(char32_t cp) { return cp == 0xFFFE || cp == 0xFFFF; }

// The code point that starts at `p` under the encoding rules of the preamble: a valid pair is
// joined, a unit that cannot stand for a character is U+FFFD. Advances `p` past what it read.
inline char32_t next_code_point(const wchar_t*& p, const wchar_t* end) {
    char32_t u = static_cast<char32_t>(static_cast<std::uint32_t>(*p++));
    if (u < 0xD800) return u;
    if (u <= 0xDBFF) {
        if (p != end) {
            char32_t low = static_cast<char32_t>(static_cast<std::uint32_t>(*p));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                ++p;
                return ((u - 0xD800) << 10) + (low - 0xDC00) + 0x10000;
            }
        }
        return kReplacement;
    }
    if (u <= 0xDFFF || is_noncharacter_fffe(u) || u > 0x10FFFF) return kReplacement;
    return u;
}

inline int utf8_length(char32_t cp) {
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

inline char* put_utf8(char32_t cp, char* out) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Decodes one well-formed UTF-8 sequence at `p`; returns its length, or 0 when the bytes at `p`
// are not one. On 0, `bad` is the length of the maximal ill-formed subpart (at least 1).
inline int decode_sequence(const unsigned char* p, const unsigned char* end, char32_t& cp,
                           int& bad) {
    const unsigned char lead = p[0];
    const std::ptrdiff_t avail = end - p;
    bad = 1;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    if (lead < 0xC2) return 0;  // a trail byte, or a lead that only makes overlong forms
    if (lead < 0xE0) {
        if (avail < 2 || (p[1] & 0xC0) != 0x80) return 0;
        cp = (char32_t(lead & 0x1F) << 6) | (p[1] & 0x3F);
        return 2;
    }
    if (lead < 0xF0) {
        // The second byte's range excludes overlong forms (E0) and surrogates (ED).
        const unsigned char lo = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = lead == 0xED ? 0x9F : 0xBF;
        if (avail < 2 || p[1] < lo || p[1] > hi) return 0;
        bad = 2;
        if (avail < 3 || (p[2] & 0xC0) != 0x80) return 0;
        cp = (char32_t(lead & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        if (is_noncharacter_fffe(cp)) {
            bad = 3;
            return 0;
        }
        return 3;
    }
    if (lead < 0xF5) {
        // The second byte's range excludes overlong forms (F0) and values above U+10FFFF (F4).
        const unsigned char lo = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = lead == 0xF4 ? 0x8F : 0xBF;
        if (avail < 2 || p[1] < lo || p[1] > hi) return 0;
        bad = 2;
        if (avail < 3 || (p[2] & 0xC0) != 0x80) return 0;
        bad = 3;
        if (avail < 4 || (p[3] & 0xC0) != 0x80) return 0;
        cp = (char32_t(lead & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
             (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
        return 4;
    }
    return 0;
}

// Decodes the well-formed sequence of two to four bytes at `p` when four bytes are left to
// read; returns its length, or 0 for anything else (ASCII, an ill-formed sequence, U+FFFE,
// U+FFFF, the last bytes of the text), which decode_sequence then judges. This is the path of
// text in other scripts, where every character is a sequence: the lead's class and the trail
// bytes are tested with one mask on the four bytes, then the value's range.
inline int decode_multibyte(const unsigned char* p, const unsigned char* end, char32_t& cp) {
    if (end - p < 4) return 0;
    const std::uint32_t w = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                            std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    if ((w & 0xC0C0F0u) == 0x8080E0u) {
        cp = (w & 0x0Fu) << 12 | (w & 0x3F00u) >> 2 | (w & 0x3F0000u) >> 16;
        // Overlong forms fall below U+0800, surrogates lie in U+D800..U+DFFF.
        return cp >= 0x800 && cp - 0xD800u >= 0x800u && cp < 0xFFFE ? 3 : 0;
    }
    if ((w & 0xC0E0u) == 0x80C0u) {
        cp = (w & 0x1Fu) << 6 | (w & 0x3F00u) >> 8;
        return cp >= 0x80 ? 2 : 0;  // C0 and C1 make overlong forms
    }
    if ((w & 0xC0C0C0F8u) == 0x808080F0u) {
        cp = (w & 0x07u) << 18 | (w & 0x3F00u) << 4 | (w & 0x3F0000u) >> 10 | (w >> 24 & 0x3Fu);
        // Overlong forms fall below U+10000; F4 90 and above, and F5 to F7, above U+10FFFF.
        return cp - 0x10000u <= 0xFFFFFu ? 4 : 0;
    }
    return 0;
}

inline wchar_t* put_utf16(char32_t cp, wchar_t* o) {
    if (cp < 0x10000) {
        *o++ = static_cast<wchar_t>(cp);
    } else {
        *o++ = static_cast<wchar_t>((cp >> 10) + 0xD7C0);
        *o++ = static_cast<wchar_t>((cp & 0x3FF) + 0xDC00);
    }
    return o;
}

constexpr std::size_t kShortText = 256;

// Whether every byte is below 0x80: sixteen bytes a step, words of eight for short text.
bool ascii_only(std::string_view bytes) {
    const char* const p = bytes.data();
    const std::size_t n = bytes.size();
#if TALVEX_TXT_SSE2
    if (n >= 16) {
        __m128i high = _mm_setzero_si128();
        for (std::size_t i = 0; i + 16 <= n; i += 16) {
            high = _mm_or_si128(high, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
        }
        // The last sixteen bytes, read again where they overlap the steps before.
        high = _mm_or_si128(high, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)));
        return _mm_movemask_epi8(high) == 0;
    }
#endif
    const auto load = [p](std::size_t at, std::size_t width) {
        std::uint64_t word = 0;
        std::memcpy(&word, p + at, width);
        return word;
    };
    std::uint64_t high = 0;
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 <= n; i += 8) high |= load(i, 8);
        high |= load(n - 8, 8);  // the last bytes, read again where the words overlap
    } else if (n >= 4) {
        high = load(0, 4) | load(n - 4, 4);
    } else {
        for (std::size_t i = 0; i < n; ++i) high |= static_cast<unsigned char>(p[i]);
    }
    return (high & 0x8080808080808080ull) == 0;
}

// Short text that the decoders build straight from its bytes, into the text they return: one
// allocation of the exact size (none for the shortest), with no fill and no move after.
bool is_short_ascii(std::string_view bytes) {
    return bytes.size() <= kShortText && ascii_only(bytes);
}

// Decodes `utf8` into `out`, which has room for utf8.size() units (no byte gives more than one
// UTF-16 unit: four bytes give two), and sets `written` to the units written. Returns the offset
// of the first ill-formed sequence when `strict`, or npos when the whole text was decoded (in
// lenient mode always npos).
//
// Text alternates between ASCII runs (protocol words, markup, blanks) and runs of multi-byte
// characters; each turn costs one step: the ASCII run up to the next multi-byte lead is found
// and copied sixteen bytes at a time, and a run of sequences is decoded until the next ASCII
// byte, without going back through the ASCII test after every character.
std::size_t decode_utf8(std::string_view utf8, wchar_t* out, std::size_t& written, bool strict) {
    const auto* begin = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* p = begin;
    const auto* end = p + utf8.size();
    // The output never runs ahead of the input, so a block of sixteen units always fits.
    wchar_t* o = out;
    while (p != end) {
#if TALVEX_TXT_SSE2
        if (end - p >= 16) {
            const __m128i zero = _mm_setzero_si128();
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
            // All sixteen are widened; units past the ASCII prefix are written over next.
            const __m128i low8 = _mm_unpacklo_epi8(bytes, zero);
            const __m128i high8 = _mm_unpackhi_epi8(bytes, zero);
            auto* w = reinterpret_cast<__m128i*>(o);
            _mm_storeu_si128(w, _mm_unpacklo_epi16(low8, zero));
            _mm_storeu_si128(w + 1, _mm_unpackhi_epi16(low8, zero));
            _mm_storeu_si128(w + 2, _mm_unpacklo_epi16(high8, zero));
            _mm_storeu_si128(w + 3, _mm_unpackhi_epi16(high8, zero));
            if (high == 0) {
                o += 16;
                p += 16;
                continue;
            }
            const int ascii = __builtin_ctz(high);
            o += ascii;
            p += ascii;
        } else
#endif
        {
            while (end - p >= 8) {
                std::uint64_t word;
                std::memcpy(&word, p, 8);
                if (word & 0x8080808080808080ull) break;
                for (int i = 0; i < 8; ++i) o[i] = static_cast<wchar_t>(p[i]);
                o += 8;
                p += 8;
            }
            while (p != end && *p < 0x80) *o++ = static_cast<wchar_t>(*p++);
            if (p == end) break;
        }
        // *p is a byte of 0x80 or above: decode the run of sequences it starts.
        do {
            char32_t cp;
            int length = decode_multibyte(p, end, cp);
            if (length) {
                o = put_utf16(cp, o);
                p += length;
                continue;
            }
            // A value of its own, so that the common path above keeps its value in a register.
            char32_t judged;
            int bad;
            length = decode_sequence(p, end, judged, bad);
            if (length) {
                o = put_utf16(judged, o);
                p += length;
            } else if (strict) {
                written = 0;
                return static_cast<std::size_t>(p - begin);
            } else {
                *o++ = static_cast<wchar_t>(kReplacement);
                p += bad;
            }
        } while (p != end && *p >= 0x80);
    }
    written = static_cast<std::size_t>(o - out);
    return std::string_view::npos;
}

std::size_t decode_utf8(std::string_view utf8, std::wstring& out, bool strict) {
    out.resize(utf8.size());
    std::size_t length;
    const std::size_t bad = decode_utf8(utf8, out.data(), length, strict);
    out.resize(length);
    return bad;
}

// The offset of the first ill-formed sequence, or npos; the same walk as decode_utf8 without
// the output.
std::size_t find_invalid_utf8(std::string_view utf8) {
    const auto* begin = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* p = begin;
    const auto* end = p + utf8.size();
    while (p != end) {
#if TALVEX_TXT_SSE2
        if (end - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
            if (high == 0) {
                p += 16;
                continue;
            }
            p += __builtin_ctz(high);
        } else
#endif
        {
            while (p != end && *p < 0x80) ++p;
            if (p == end) break;
        }
        do {
            char32_t cp;
            int length = decode_multibyte(p, end, cp);
            if (!length) {
                int bad;
                length = decode_sequence(p, end, cp, bad);
                if (!length) return static_cast<std::size_t>(p - begin);
            }
            p += length;
        } while (p != end && *p >= 0x80);
    }
    return std::string_view::npos;
}

// Throws the UTF-8 library's exception for the ill-formed sequence that starts at `offset`.
[[noreturn]] void throw_utf8_error(std::string_view utf8, std::size_t offset) {
    auto it = utf8.begin() + offset;
    // The library applies the same rules of well-formedness; it only lets U+FFFE and U+FFFF
    // through, which the core refuses like any other code point it cannot carry.
    const std::uint32_t cp = utf8::next(it, utf8.end());
    throw utf8::invalid_code_point(cp);
}

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct Base64DecodeTable {
    signed char value[256];
    constexpr Base64DecodeTable() : value() {
        for (int i = 0; i < 256; ++i) value[i] = -1;
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kBase64Alphabet[i])] = i;
    }
};
constexpr Base64DecodeTable kBase64Decode;

template <typename Char>
void base64_encode(const unsigned char* in, std::size_t length, std::basic_string<Char>& out) {
    out.resize((length + 2) / 3 * 4);
    Char* o = out.data();
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const std::uint32_t v =
            (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
        o[0] = kBase64Alphabet[v >> 18];
        o[1] = kBase64Alphabet[(v >> 12) & 0x3F];
        o[2] = kBase64Alphabet[(v >> 6) & 0x3F];
        o[3] = kBase64Alphabet[v & 0x3F];
        o += 4;
    }
    if (i < length) {
        const bool two = i + 2 == length;
        const std::uint32_t v =
            (std::uint32_t(in[i]) << 16) | (two ? std::uint32_t(in[i + 1]) << 8 : 0);
        o[0] = kBase64Alphabet[v >> 18];
        o[1] = kBase64Alphabet[(v >> 12) & 0x3F];
        o[2] = two ? kBase64Alphabet[(v >> 6) & 0x3F] : '=';
        o[3] = '=';
    }
}

template <typename Char>
std::string base64_decode(const Char* in, std::size_t length) {
    auto sextet = [](Char c) -> int {
        const auto u = static_cast<std::make_unsigned_t<Char>>(c);
        return u < 256 ? kBase64Decode.value[u] : -1;
    };
    std::size_t usable = 0;
    while (usable < length && sextet(in[usable]) >= 0) ++usable;
    std::string out;
    out.resize(usable / 4 * 3 + (usable % 4 ? usable % 4 - 1 : 0));
    char* o = out.data();
    std::size_t i = 0;
    for (; i + 4 <= usable; i += 4) {
        const std::uint32_t v =
            (std::uint32_t(sextet(in[i])) << 18) | (std::uint32_t(sextet(in[i + 1])) << 12) |
            (std::uint32_t(sextet(in[i + 2])) << 6) | std::uint32_t(sextet(in[i + 3]));
        o[0] = static_cast<char>(v >> 16);
        o[1] = static_cast<char>(v >> 8);
        o[2] = static_cast<char>(v);
        o += 3;
    }
    const std::size_t rest = usable - i;
    if (rest >= 2) {
        std::uint32_t v =
            (std::uint32_t(sextet(in[i])) << 18) | (std::uint32_t(sextet(in[i + 1])) << 12);
        if (rest == 3) v |= std::uint32_t(sextet(in[i + 2])) << 6;
        *o++ = static_cast<char>(v >> 16);
        if (rest == 3) *o++ = static_cast<char>(v >> 8);
    }
    return out;
}

const wchar_t kUpperDigits[] = L"0123456789ABCDEF";
const wchar_t kLowerDigits[] = L"0123456789abcdef";

inline int hex_value(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

inline bool is_ascii_alnum(wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

inline bool is_ascii_space(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

inline bool in_set(wchar_t c, const wchar_t* set) {
    for (; *set; ++set)
        if (*set == c) return true;
    return false;
}

}  // namespace

// ---- UTF-8 <-> wide text -------------------------------------------------------------------

namespace {

// Whether the four units at `p` are ASCII: the common run in protocol and XML text.
inline bool ascii4(const wchar_t* p) {
    return ((static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) |
             static_cast<std::uint32_t>(p[2]) | static_cast<std::uint32_t>(p[3])) &
            ~0x7Fu) == 0;
}

std::size_t utf8_size(std::wstring_view text) {
    std::size_t size = 0;
    const wchar_t* p = text.data();
    const wchar_t* end = p + text.size();
    while (p != end) {
        if (end - p >= 4 && ascii4(p)) {
            size += 4;
            p += 4;
        } else if (static_cast<std::uint32_t>(*p) < 0x80) {
            ++size;
            ++p;
        } else {
            size += utf8_length(next_code_point(p, end));
        }
    }
    return size;
}

}  // namespace

std::string convert_wcs_to_utf8(std::wstring_view text) {
    std::string out(utf8_size(text), '\0');
    char* o = out.data();
    const wchar_t* p = text.data();
    const wchar_t* end = p + text.size();
    while (p != end) {
        if (end - p >= 4 && ascii4(p)) {
            for (int i = 0; i < 4; ++i) o[i] = static_cast<char>(p[i]);
            o += 4;
            p += 4;
        } else if (static_cast<std::uint32_t>(*p) < 0x80) {
            *o++ = static_cast<char>(*p++);
        } else {
            o = put_utf8(next_code_point(p, end), o);
        }
    }
    return out;
}

int size_of_utf8_converted_from_wcs(std::wstring_view text) {
    return static_cast<int>(utf8_size(text));
}

std::string convert_wchar_to_utf8(wchar_t code_point) {
    const auto cp = static_cast<std::uint32_t>(code_point);
    if (is_noncharacter_fffe(cp)) throw utf8::invalid_code_point(cp);
    std::string out;
    utf8::append(cp, std::back_inserter(out));
    return out;
}

std::wstring convert_utf8_to_wcs(std::string_view utf8) {
    if (is_short_ascii(utf8)) return convert_ascii_to_wcs(utf8);
    std::wstring out;
    const std::size_t bad = decode_utf8(utf8, out, true);
    if (bad != std::string_view::npos) throw_utf8_error(utf8, bad);
    return out;
}

std::size_t convert_utf8_to_wcs(std::string_view utf8, wchar_t* out) {
    std::size_t length;
    const std::size_t bad = decode_utf8(utf8, out, length, true);
    if (bad != std::string_view::npos) throw_utf8_error(utf8, bad);
    return length;
}

std::wstring convert_utf8_to_wcs_lenient(std::string_view utf8) {
    if (is_short_ascii(utf8)) return convert_ascii_to_wcs(utf8);
    std::wstring out;
    decode_utf8(utf8, out, false);
    return out;
}

bool is_valid_utf8(std::string_view utf8) {
    return find_invalid_utf8(utf8) == std::string_view::npos;
}

// The exported name over the file's own test, which the decoders here can inline.
bool is_ascii(std::string_view bytes) { return ascii_only(bytes); }

// ---- Base64 --------------------------------------------------------------------------------

std::string convert_to_base64(std::string_view bytes) {
    return convert_to_base64(bytes.data(), static_cast<int>(bytes.size()));
}

std::string convert_to_base64(const void* data, int length) {
    std::string out;
    if (length > 0) base64_encode(static_cast<const unsigned char*>(data), length, out);
    return out;
}

std::wstring convert_to_base64_wcs(std::string_view bytes) {
    return convert_to_base64_wcs(bytes.data(), static_cast<int>(bytes.size()));
}

std::wstring convert_to_base64_wcs(const void* data, int length) {
    std::wstring out;
    if (length > 0) base64_encode(static_cast<const unsigned char*>(data), length, out);
    return out;
}

std::string convert_from_base64(std::string_view base64) {
    return base64_decode(base64.data(), base64.size());
}

std::string convert_from_base64_wcs(std::wstring_view base64) {
    return base64_decode(base64.data(), base64.size());
}

// ---- Hexadecimal ---------------------------------------------------------------------------

std::wstring convert_to_hex_wcs(unsigned char byte) {
    return {kUpperDigits[byte >> 4], kUpperDigits[byte & 0x0F]};
}

std::wstring convert_to_hex_wcs(std::string_view bytes, hex_case letter_case) {
    const wchar_t* digits = letter_case == hex_case_upper ? kUpperDigits : kLowerDigits;
    std::wstring out(bytes.size() * 2, L'\0');
    wchar_t* o = out.data();
    for (unsigned char b : bytes) {
        *o++ = digits[b >> 4];
        *o++ = digits[b & 0x0F];
    }
    return out;
}

std::string convert_from_hex_wcs(std::wstring_view hex) {
    if (hex.size() % 2) return {};
    std::string out(hex.size() / 2, '\0');
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = hex_value(hex[2 * i]);
        const int low = hex_value(hex[2 * i + 1]);
        if (high < 0 || low < 0) return {};
        out[i] = static_cast<char>((high << 4) | low);
    }
    return out;
}

// ---- URL encoding --------------------------------------------------------------------------

std::wstring url_encode(std::wstring_view text, url_encoding_by) {
    std::wstring out;
    out.reserve(text.size() * 3);
    const wchar_t* p = text.data();
    const wchar_t* end = p + text.size();
    while (p != end) {
        if (is_ascii_alnum(*p)) {
            out.push_back(*p++);
        } else if (is_ascii_space(*p)) {
            out.push_back(L'+');
            ++p;
        } else {
            char bytes[4];
            const char* last = put_utf8(next_code_point(p, end), bytes);
            for (const char* b = bytes; b != last; ++b) {
                const auto byte = static_cast<unsigned char>(*b);
                out.push_back(L'%');
                out.push_back(kUpperDigits[byte >> 4]);
                out.push_back(kUpperDigits[byte & 0x0F]);
            }
        }
    }
    return out;
}

std::wstring url_decode(std::wstring_view text, url_decoding_by) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const wchar_t c = text[i];
        if (c == L'%' && text.size() - i >= 3) {
            std::string run;
            while (i < text.size() && text[i] == L'%' && text.size() - i >= 3) {
                const int high = hex_value(text[i + 1]);
                const int low = hex_value(text[i + 2]);
                if (high >= 0 && low >= 0) run.push_back(static_cast<char>((high << 4) | low));
                i += 3;
            }
            out += convert_utf8_to_wcs(run);
        } else {
            out.push_back(c == L'+' ? L' ' : c);
            ++i;
        }
    }
    return out;
}

// ---- Trimming, case, replacing, splitting --------------------------------------------------

void wcs_trim_left(std::wstring& text, const wchar_t* set) {
    std::size_t first = 0;
    while (first < text.size() && in_set(text[first], set)) ++first;
    text.erase(0, first);
}

void wcs_trim_right(std::wstring& text, const wchar_t* set) {
    std::size_t last = text.size();
    while (last > 0 && in_set(text[last - 1], set)) --last;
    text.erase(last);
}

void wcs_trim(std::wstring& text, const wchar_t* set) {
    wcs_trim_left(text, set);
    wcs_trim_right(text, set);
}

namespace {
// The folds themselves, which the loops below can inline (the exported functions may be
// interposed in a position-independent build, so calls to them stay calls).
inline wchar_t ascii_lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? c + (L'a' - L'A') : c; }
inline wchar_t ascii_upper(wchar_t c) { return c >= L'a' && c <= L'z' ? c - (L'a' - L'A') : c; }
}  // namespace

wchar_t wcs_to_lower(wchar_t c) { return ascii_lower(c); }

wchar_t wcs_to_upper(wchar_t c) { return ascii_upper(c); }

void wcs_make_lower(std::wstring& text) {
    for (wchar_t& c : text) c = ascii_lower(c);
}

void wcs_make_upper(std::wstring& text) {
    for (wchar_t& c : text) c = ascii_upper(c);
}

void wcs_replace(std::wstring& text, std::wstring_view find, std::wstring_view replacement) {
    if (find.empty()) return;
    std::size_t at = text.find(find);
    if (at == std::wstring::npos) return;
    // Built once into a new text, so that many replacements stay linear.
    std::wstring out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (; at != std::wstring::npos; at = text.find(find, from)) {
        out.append(text, from, at - from);
        out.append(replacement);
        from = at + find.size();
    }
    out.append(text, from, std::wstring::npos);
    text.swap(out);
}

bool wcs_split(std::wstring_view text, const wchar_t* separator,
               std::vector<std::wstring>& pieces) {
    const std::wstring_view sep(separator);
    if (sep.empty()) {
        if (!text.empty()) pieces.emplace_back(text);
        return !pieces.empty();
    }
    std::size_t from = 0;
    for (std::size_t at = text.find(sep); at != std::wstring_view::npos;
         at = text.find(sep, from)) {
        if (at > from) pieces.emplace_back(text.substr(from, at - from));
        from = at + sep.size();
    }
    if (from < text.size()) pieces.emplace_back(text.substr(from));
    return !pieces.empty();
}

// ---- Numbers and booleans ------------------------------------------------------------------

namespace detail {

std::wstring widen_ascii(const char* first, const char* last) { return std::wstring(first, last); }

bool take_number(std::wstring_view text, bool& negative, std::string& digits, bool allow_point) {
    std::size_t i = 0;
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    auto is_digit = [&](std::size_t k) {
        return k < text.size() && text[k] >= L'0' && text[k] <= L'9';
    };
    std::size_t count = 0;
    while (is_digit(i)) digits.push_back(static_cast<char>(text[i++])), ++count;
    if (allow_point) {
        if (i < text.size() && text[i] == L'.') {
            digits.push_back('.');
            ++i;
            while (is_digit(i)) digits.push_back(static_cast<char>(text[i++])), ++count;
        }
        if (count && i < text.size() && (text[i] == L'e' || text[i] == L'E')) {
            std::size_t k = i + 1;
            if (k < text.size() && (text[k] == L'+' || text[k] == L'-')) ++k;
            if (is_digit(k)) {
                digits.append(1, 'e');
                if (text[i + 1] == L'-') digits.push_back('-');
                for (i = k; is_digit(i); ++i) digits.push_back(static_cast<char>(text[i]));
            }
        }
    }
    return count > 0;
}

bool take_integer(std::wstring_view text, bool& negative, unsigned long long& magnitude) {
    std::size_t i = 0;
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    const std::size_t first = i;
    unsigned long long parsed = 0;
    constexpr unsigned long long kMax = std::numeric_limits<unsigned long long>::max();
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        const auto digit = static_cast<unsigned>(text[i] - L'0');
        // Against constants, so that no digit costs a division.
        if (parsed >= kMax / 10 && (parsed > kMax / 10 || digit > kMax % 10)) return false;
        parsed = parsed * 10 + digit;
    }
    if (i == first) return false;
    magnitude = parsed;
    return true;
}

}  // namespace detail

std::wstring bool_to_wcs(bool value) { return value ? L"true" : L"false"; }

bool try_parse_wcs_to_bool(std::wstring_view text, bool& value) {
    std::wstring copy(text);
    wcs_make_lower(copy);
    wcs_trim(copy, L" \t");
    value = copy == L"true";
    return true;
}

}  // namespace txtutil
}  // namespace qzsys
