#include "qzsys/XmlTextReader.h"

#include <cwchar>
#include <tuple>

#include "qzsys/XmlUtil.h"

#if defined(__SSE2__) && __WCHAR_MAX__ > 0xFFFF
#include <emmintrin.h>
#define TALVEX_XML_SSE2 1
#else
#define TALVEX_XML_SSE2 0
#endif

namespace qzsys {
namespace xml {

using xmlutil::is_space;
using xmlutil::skip_space;

CXmlReader::~CXmlReader() = default;

bool CXmlReader::GetAttributeValue(const std::wstring& name, std::wstring& value) const {
    for (const auto& a : m_attributes) {
        if (a.first == name) {
            value = a.second;
            return true;
        }
    }
    return false;
}

bool CXmlReader::GetAttribute(int index, std::wstring& name, std::wstring& value) const {
    if (index < 0 || index >= GetAttributeCount()) return false;
    name = m_attributes[index].first;
    value = m_attributes[index].second;
    return true;
}

namespace {

[[noreturn]] void fail(XmlError error) { throw CXmlException(error); }

// The first "abc" in [p, end), or null.
const wchar_t* find3(const wchar_t* p, const wchar_t* end, wchar_t a, wchar_t b, wchar_t c) {
    while (end - p >= 3) {
        p = std::wmemchr(p, a, end - p - 2);
        if (p == nullptr) return nullptr;
        if (p[1] == b && p[2] == c) return p;
        ++p;
    }
    return nullptr;
}

// Appends [p, end) with references decoded; false on a malformed one.
bool append_decoded(const wchar_t* p, const wchar_t* end, std::wstring& out) {
    // No reference is shorter than what it decodes to, so the raw length is
    // room enough.
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(end - p));
    wchar_t* o = out.data() + start;
    for (;;) {
        const wchar_t* amp = std::wmemchr(p, L'&', end - p);
        const wchar_t* stop = amp ? amp : end;
        std::wmemcpy(o, p, stop - p);
        o += stop - p;
        if (amp == nullptr) break;
        // A reference cannot contain the terminator of its run ("<" or a
        // quote), so decoding never reads past end.
        p = xmlutil::decode_reference(amp, o);
        if (p == nullptr) return false;
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return true;
}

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
// terminator's vector is a constant.
template <wchar_t kTerminator>
const wchar_t* scan_run(const wchar_t* p, const wchar_t* end, bool& amp) {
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

bool is_name_stop(wchar_t c) { return xmlutil::in_class(c, xmlutil::CHAR_NAME_STOP); }

// Characters that cannot occur in an attribute name; a name that runs into
// one is malformed.
bool is_attribute_name_stop(wchar_t c) {
    return xmlutil::in_class(c, xmlutil::CHAR_ATTRIBUTE_NAME_STOP);
}

}  // namespace

CXmlTextReader::CXmlTextReader(const std::wstring& text) : m_text(text) {
    Start(m_text.c_str(), m_text.size());
}

CXmlTextReader::CXmlTextReader(const wchar_t* text) : m_text(text) {
    Start(m_text.c_str(), m_text.size());
}

CXmlTextReader::CXmlTextReader(const std::wstring& text, Borrow) {
    Start(text.c_str(), text.size());
}

void CXmlTextReader::Start(const wchar_t* text, std::size_t length) {
    m_pos = text;
    m_end = text + length;
}

bool CXmlTextReader::Read() {
    m_attributes.clear();
    m_value.clear();
    m_spanCount = 0;
    m_pos = skip_space(m_pos);
    if (m_pos == m_end || *m_pos == 0) return false;
    const wchar_t next = m_pos[1];
    if (*m_pos != L'<') {
        ReadTextNode();
    } else if (next == L'?' && xmlutil::string_equal(m_pos, L"<?xml", true)) {
        ReadDeclaration();
    } else if (next == L'!' && xmlutil::string_equal(m_pos, L"<![CDATA[", true)) {
        ReadCDataText();
    } else if (next == L'!' && m_pos[2] == L'-' && m_pos[3] == L'-') {
        ReadComment();
    } else if (next == L'/') {
        ReadEndElement();
    } else {
        ReadStartElement();
    }
    return true;
}

void CXmlTextReader::DecodeSpan(AttributeSpan& span, XmlError error) {
    span.decoded.clear();
    if (!append_decoded(span.value, span.valueEnd, span.decoded)) fail(error);
}

void CXmlTextReader::KeepAttribute(const wchar_t* name, const wchar_t* nameEnd,
                                   const wchar_t* value, const wchar_t* valueEnd, bool decode,
                                   XmlError error) {
    std::wstring text;
    if (!decode) {
        text.assign(value, valueEnd);
    } else if (!append_decoded(value, valueEnd, text)) {
        fail(error);
    }
    m_attributes.emplace_back(std::piecewise_construct, std::forward_as_tuple(name, nameEnd),
                              std::forward_as_tuple(std::move(text)));
}

const wchar_t* CXmlTextReader::ReadAttribute(const wchar_t* p, XmlError error, bool span) {
    const wchar_t* name = p;
    while (!is_attribute_name_stop(*p)) ++p;
    const wchar_t* nameEnd = p;
    p = skip_space(p);
    if (nameEnd == name || *p != L'=') fail(error);
    p = skip_space(p + 1);
    const wchar_t quote = *p;
    if (quote != L'"' && quote != L'\'') fail(error);
    ++p;
    bool amp;
    const wchar_t* close =
        quote == L'"' ? scan_run<L'"'>(p, m_end, amp) : scan_run<L'\''>(p, m_end, amp);
    if (close == nullptr) fail(error);
    if (!span) {
        KeepAttribute(name, nameEnd, p, close, amp, error);
    } else {
        if (m_spanCount == m_spans.size()) m_spans.emplace_back();
        AttributeSpan& a = m_spans[m_spanCount++];
        a.name = name;
        a.nameEnd = nameEnd;
        a.value = p;
        a.valueEnd = close;
        a.hasReferences = amp;
        // Decoded here, so a malformed reference fails the read like in the
        // other mode.
        if (amp) DecodeSpan(a, error);
    }
    return close + 1;
}

void CXmlTextReader::Keep(const wchar_t* begin, const wchar_t* end) {
    if (m_spanMode) {
        m_span = begin;
        m_spanEnd = end;
    } else {
        m_value.assign(begin, end);
    }
}

void CXmlTextReader::ReadStartElement() {
    const wchar_t* p = m_pos + 1;
    const wchar_t* name = p;
    while (!is_name_stop(*p)) ++p;
    // No name holds "/": "<a/ >" would write back as "<a/>" and read as
    // another element.
    if (p == name || *p == 0 || *p == L'<' || (*p == L'/' && p[1] != L'>')) {
        fail(XML_ERROR_PARSE_ELEMENT);
    }
    Keep(name, p);
    for (;;) {
        p = skip_space(p);
        if (*p == L'>') {
            m_kind = XML_NODE_START_TAG;
            m_pos = p + 1;
            return;
        }
        if (*p == L'/' && p[1] == L'>') {
            m_kind = XML_NODE_EMPTY_TAG;
            m_pos = p + 2;
            return;
        }
        if (*p == 0) fail(XML_ERROR_PARSE_ELEMENT);
        p = ReadAttribute(p, XML_ERROR_PARSE_ELEMENT, m_spanMode);
    }
}

void CXmlTextReader::ReadEndElement() {
    const wchar_t* p = m_pos + 2;
    bool amp;
    const wchar_t* close = scan_run<L'>'>(p, m_end, amp);
    if (close == nullptr) fail(XML_ERROR_PARSE_ELEMENT);
    Keep(p, close);
    m_kind = XML_NODE_END_TAG;
    m_pos = close + 1;
}

void CXmlTextReader::ReadDeclaration() {
    const wchar_t* p = m_pos + 5;
    // "<?xml-stylesheet" and the like are processing instructions, which the
    // dialect does not have.
    if (!is_space(*p) && !(*p == L'?' && p[1] == L'>')) fail(XML_ERROR_PARSE_DECLARATION);
    for (;;) {
        p = skip_space(p);
        if (*p == L'?' && p[1] == L'>') break;
        if (*p == 0) fail(XML_ERROR_PARSE_DECLARATION);
        p = ReadAttribute(p, XML_ERROR_PARSE_DECLARATION, false);
    }
    m_kind = XML_NODE_DECLARATION;
    m_pos = p + 2;
}

void CXmlTextReader::ReadRaw(std::size_t open, const wchar_t* close, XmlNodeKind kind,
                             XmlError error) {
    const wchar_t* p = m_pos + open;
    const wchar_t* end = find3(p, m_end, close[0], close[1], close[2]);
    // A NUL before the close ends the text first.
    if (end == nullptr || std::wmemchr(p, 0, static_cast<std::size_t>(end - p)) != nullptr) {
        fail(error);
    }
    Keep(p, end);
    m_kind = kind;
    m_pos = end + 3;
}

void CXmlTextReader::ReadCDataText() {
    ReadRaw(9, L"]]>", XML_NODE_CDATA, XML_ERROR_PARSE_CDATA);  // after "<![CDATA["
}

void CXmlTextReader::ReadComment() {
    ReadRaw(4, L"-->", XML_NODE_COMMENT, XML_ERROR_PARSE_COMMENT);  // after "<!--"
}

void CXmlTextReader::ReadTextNode() {
    const wchar_t* p = m_pos;
    bool amp;
    const wchar_t* lt = scan_run<L'<'>(p, m_end, amp);
    if (lt == nullptr) fail(XML_ERROR_PARSE_TEXT);
    if (!amp) {
        const wchar_t* end = lt;
        while (end > p && is_space(end[-1])) --end;
        Keep(p, end);
    } else {
        // Trimming follows decoding: "&#x0A;" at the end is trimmed too.
        if (!append_decoded(p, lt, m_value)) fail(XML_ERROR_PARSE_TEXT);
        std::size_t keep = m_value.size();
        while (keep > 0 && is_space(m_value[keep - 1])) --keep;
        m_value.resize(keep);
        m_span = m_value.data();
        m_spanEnd = m_span + keep;
    }
    m_kind = XML_NODE_TEXT;
    m_pos = lt;
}

}  // namespace xml
}  // namespace qzsys
