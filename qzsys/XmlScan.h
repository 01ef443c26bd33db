// The scanning steps that the pull reader and the tree builder share, so that
// both read one dialect (see XmlTextReader.h). Internal to the XML facility.
//
// Every scan works on NUL-terminated wide text with a known end: a NUL before
// the end ends the text as well, and no scan reads past the NUL at the end.
#pragma once

#include <cwchar>
#include <string>

#include "qzsys/XmlCommon.h"
#include "qzsys/XmlUtil.h"

#if defined(__SSE2__) && __WCHAR_MAX__ > 0xFFFF
#include <emmintrin.h>
#define TALVEX_XML_SSE2 1
#else
#define TALVEX_XML_SSE2 0
#endif

namespace qzsys {
namespace xml {
namespace xmlscan {

[[noreturn]] inline void fail(XmlError error) { throw CXmlException(error); }

inline bool is_name_stop(wchar_t c) { return xmlutil::in_class(c, xmlutil::CHAR_NAME_STOP); }

// Characters that cannot occur in an attribute name; a name that runs into
// one is malformed.
inline bool is_attribute_name_stop(wchar_t c) {
    return xmlutil::in_class(c, xmlutil::CHAR_ATTRIBUTE_NAME_STOP);
}

// The first "abc" in [p, end), or null.
inline const wchar_t* find3(const wchar_t* p, const wchar_t* end, wchar_t a, wchar_t b, wchar_t c) {
    while (end - p >= 3) {
        p = std::wmemchr(p, a, static_cast<std::size_t>(end - p - 2));
        if (p == nullptr) return nullptr;
        if (p[1] == b && p[2] == c) return p;
        ++p;
    }
    return nullptr;
}

// Appends [p, end) with references decoded; false on a malformed one.
bool append_decoded(const wchar_t* p, const wchar_t* end, std::wstring& out);
// Decodes the references of [p, end) where they stand (no reference is shorter than what it
// decodes to); the new end, or null on a malformed one.
wchar_t* decode_in_place(wchar_t* p, wchar_t* end);

#if TALVEX_XML_SSE2
// The first stop of a step that began at p, given the step's masks of stops
// (at least one) and of ampersands; null when it is a NUL.
inline const wchar_t* first_stop(const wchar_t* p, int stops, int amps, bool seen, bool& amp) {
    const int at = __builtin_ctz(static_cast<unsigned>(stops));
    if (p[at] == 0) return nullptr;
    amp = seen || (amps & ((1 << at) - 1)) != 0;
    return p + at;
}
#endif

// The first terminator in [p, end), or null when a NUL (which ends the text)
// or the end comes first; `amp` tells whether an "&" came before it. Several
// characters a step where the vector unit allows: attribute values and
// character data are most of a document. A template, so that each
// terminator's vector is a constant, and inlined into its few callers.
template <wchar_t kTerminator>
[[gnu::always_inline]] inline const wchar_t* scan_run(const wchar_t* p, const wchar_t* end,
                                                      bool& amp) {
    static_assert(kTerminator > 0 && kTerminator < 0x7F, "saturation keeps ASCII apart");
    bool seen = false;
#if TALVEX_XML_SSE2
    // Sixteen characters a step for long runs (bodies, long values): packing
    // with signed saturation keeps every ASCII character, NUL included, and
    // turns every other into 0x7F or 0x80, neither of which is searched for.
    const __m128i stop8 = _mm_set1_epi8(static_cast<char>(kTerminator));
    const __m128i ampersand8 = _mm_set1_epi8('&');
    const __m128i nul = _mm_setzero_si128();
    while (end - p >= 16) {
        const auto* v = reinterpret_cast<const __m128i*>(p);
        const __m128i bytes =
            _mm_packs_epi16(_mm_packs_epi32(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                            _mm_packs_epi32(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
        const int stops = _mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, stop8), _mm_cmpeq_epi8(bytes, nul)));
        const int amps = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, ampersand8));
        if (stops != 0) return first_stop(p, stops, amps, seen, amp);
        seen |= amps != 0;
        p += 16;
    }
    const __m128i stop = _mm_set1_epi32(static_cast<int>(kTerminator));
    const __m128i ampersand = _mm_set1_epi32(L'&');
    while (end - p >= 4) {
        const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hits =
            _mm_or_si128(_mm_cmpeq_epi32(chars, stop), _mm_cmpeq_epi32(chars, nul));
        const int stops = _mm_movemask_ps(_mm_castsi128_ps(hits));
        const int amps = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(chars, ampersand)));
        if (stops != 0) return first_stop(p, stops, amps, seen, amp);
        seen |= amps != 0;
        p += 4;
    }
#endif
    for (; p != end; ++p) {
        const wchar_t c = *p;
        if (c == kTerminator) {
            amp = seen;
            return p;
        }
        if (c == 0) return nullptr;
        seen |= c == L'&';
    }
    return nullptr;
}

// One name="value" of a tag, as ranges: of the text, or for a value with
// references of the scanner's decoding buffer (valid until its next use).
struct TAttributeRange {
    const wchar_t* name;
    const wchar_t* nameEnd;
    const wchar_t* value;
    const wchar_t* valueEnd;
};

// Scans the attribute at p and returns the position after its closing quote;
// a value with references goes through decode(begin, end, range), which sets
// the value's range and returns false on a malformed reference. A malformed
// attribute throws error. Inlined where it is used: a tag's attributes are the
// bulk of most documents, and a call per attribute showed in the load time.
template <typename Decode>
[[gnu::always_inline]] inline const wchar_t* scan_attribute(const wchar_t* p, const wchar_t* end,
                                                            XmlError error, Decode&& decode,
                                                            TAttributeRange& range) {
    range.name = p;
    while (!is_attribute_name_stop(*p)) ++p;
    range.nameEnd = p;
    // Blanks around "=" are allowed and rare: they are skipped only when there.
    if (*p != L'=') p = xmlutil::skip_space(p);
    if (range.nameEnd == range.name || *p != L'=') fail(error);
    ++p;
    if (*p != L'"') p = xmlutil::skip_space(p);
    const wchar_t quote = *p;
    if (quote != L'"' && quote != L'\'') fail(error);
    ++p;
    bool amp;
    const wchar_t* close =
        quote == L'"' ? scan_run<L'"'>(p, end, amp) : scan_run<L'\''>(p, end, amp);
    if (close == nullptr) fail(error);
    if (!amp) {
        range.value = p;
        range.valueEnd = close;
    } else if (!decode(p, close, range)) {
        fail(error);
    }
    return close + 1;
}

// The same with a value with references decoded into `decoded` (valid until
// its next use).
[[gnu::always_inline]] inline const wchar_t* scan_attribute(const wchar_t* p, const wchar_t* end,
                                                            XmlError error, std::wstring& decoded,
                                                            TAttributeRange& range) {
    return scan_attribute(
        p, end, error,
        [&decoded](const wchar_t* begin, const wchar_t* stop, TAttributeRange& r) {
            decoded.clear();
            if (!append_decoded(begin, stop, decoded)) return false;
            r.value = decoded.data();
            r.valueEnd = decoded.data() + decoded.size();
            return true;
        },
        range);
}

}  // namespace xmlscan
}  // namespace xml
}  // namespace qzsys
