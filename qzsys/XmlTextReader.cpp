/*
 * Cuts XML text into nodes, one per Read, and decodes the references in it. Read empties the
 * current value and attributes, looks at the characters at m_pos and hands over to one of the
 * specific methods, which fills in the node and moves m_pos past what it consumed. Those methods
 * trust m_pos to stand on their opening characters, so calling one directly needs the same setup.
 * Nesting is not tracked: end tags are reported as they come.
 */
#include "qzsys/XmlTextReader.h"

#include <cwchar>
#include <tuple>

#include "qzsys/XmlScan.h"
#include "qzsys/XmlUtil.h"

namespace qzsys {
namespace xml {

using xmlutil::is_space;
using xmlutil::skip_space;

CXmlReader::~CXmlReader() = default;

// The list may hold a name twice, and then the earliest one wins. On false, value is left
// untouched.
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

using xmlscan::fail;
using xmlscan::scan_run;

}  // namespace

namespace xmlscan {

// Copies plain stretches whole and decodes each reference between them. For "a&lt;b" the string
// grows by 6, 3 characters are written, and the last resize drops the other 3. On false, out keeps
// its enlarged length and partial content, so the callers throw instead of using it.
bool append_decoded(const wchar_t* p, const wchar_t* end, std::wstring& out) {
    // No reference is shorter than what it decodes to, so the raw length is
    // room enough.
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(end - p));
    wchar_t* o = out.data() + start;
    for (;;) {
        const wchar_t* amp = std::wmemchr(p, L'&', static_cast<std::size_t>(end - p));
        const wchar_t* stop = amp ? amp : end;
        std::wmemcpy(o, p, static_cast<std::size_t>(stop - p));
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

wchar_t* decode_in_place(wchar_t* p, wchar_t* end) {
    // Text before the first "&" is already in place. In "a&lt;b", "<" overwrites index 1, "b"
    // moves from index 5 to 2, and the returned end is index 3. No NUL is written there, so the
    // caller must use the returned end.
    wchar_t* o = std::wmemchr(p, L'&', static_cast<std::size_t>(end - p));
    if (o == nullptr) return end;
    const wchar_t* from = o;
    for (;;) {
        // Each reference is read whole before its character is written, at or before its "&".
        from = xmlutil::decode_reference(from, o);
        if (from == nullptr) return nullptr;
        const wchar_t* amp = std::wmemchr(from, L'&', static_cast<std::size_t>(end - from));
        const wchar_t* stop = amp ? amp : end;
        // The source and target can overlap, which wmemcpy does not allow.
        std::wmemmove(o, from, static_cast<std::size_t>(stop - from));
        o += stop - from;
        if (amp == nullptr) return o;
        from = amp;
    }
}

}  // namespace xmlscan

CXmlTextReader::CXmlTextReader(const std::wstring& text) : m_text(text) {
    // Scans the reader's own copy, so the caller's string may go away afterwards.
    Start(m_text.c_str(), m_text.size());
}

CXmlTextReader::CXmlTextReader(const wchar_t* text) : m_text(text) {
    Start(m_text.c_str(), m_text.size());
}

CXmlTextReader::CXmlTextReader(const std::wstring& text, Borrow) {
    // m_text stays empty here: the caller's string must outlive the reader and stay unchanged,
    // because m_pos and m_end point into it.
    Start(text.c_str(), text.size());
}

void CXmlTextReader::Start(const wchar_t* text, std::size_t length) {
    m_pos = text;
    m_end = text + length;
}

bool CXmlTextReader::Read() {
    m_attributes.clear();
    m_value.clear();
    m_pos = skip_space(m_pos);
    if (m_pos == m_end || *m_pos == 0) return false;
    // Readable even for the last character, as the NUL at the end follows it.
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

const wchar_t* CXmlTextReader::ReadAttribute(const wchar_t* p, XmlError error) {
    xmlscan::TAttributeRange a;
    p = xmlscan::scan_attribute(p, m_end, error, m_decoded, a);
    // Copied at once, because the value range may point into m_decoded, which the next attribute
    // with a reference overwrites.
    m_attributes.emplace_back(std::piecewise_construct, std::forward_as_tuple(a.name, a.nameEnd),
                              std::forward_as_tuple(a.value, a.valueEnd));
    return p;
}

void CXmlTextReader::ReadStartElement() {
    const wchar_t* p = m_pos + 1;
    const wchar_t* name = p;
    while (!xmlscan::is_name_stop(*p)) ++p;
    // No name holds "/": "<a/ >" would write back as "<a/>" and read as
    // another element.
    if (p == name || *p == 0 || *p == L'<' || (*p == L'/' && p[1] != L'>')) {
        fail(XML_ERROR_PARSE_ELEMENT);
    }
    m_value.assign(name, p);
    // Each round either ends the tag or consumes one attribute, so m_pos moves only once the whole
    // tag has been read.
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
        p = ReadAttribute(p, XML_ERROR_PARSE_ELEMENT);
    }
}

void CXmlTextReader::ReadEndElement() {
    const wchar_t* p = m_pos + 2;
    bool amp;
    const wchar_t* close = scan_run<L'>'>(p, m_end, amp);
    if (close == nullptr) fail(XML_ERROR_PARSE_ELEMENT);
    // Takes everything between "</" and ">" as the name; whether it matches an open element is not
    // checked here.
    m_value.assign(p, close);
    m_kind = XML_NODE_END_TAG;
    m_pos = close + 1;
}

void CXmlTextReader::ReadDeclaration() {
    // Steps over the five characters of "<?xml".
    const wchar_t* p = m_pos + 5;
    // "<?xml-stylesheet" and the like are processing instructions, which the
    // dialect does not have.
    if (!is_space(*p) && !(*p == L'?' && p[1] == L'>')) fail(XML_ERROR_PARSE_DECLARATION);
    for (;;) {
        p = skip_space(p);
        if (*p == L'?' && p[1] == L'>') break;
        if (*p == 0) fail(XML_ERROR_PARSE_DECLARATION);
        p = ReadAttribute(p, XML_ERROR_PARSE_DECLARATION);
    }
    m_kind = XML_NODE_DECLARATION;
    m_pos = p + 2;
}

void CXmlTextReader::ReadRaw(std::size_t open, const wchar_t* close, XmlNodeKind kind,
                             XmlError error) {
    // The parameter open is the length of the opening mark, and close must be exactly three
    // characters long. For "<!--a-->" the content starts at index 4, the close is found at 5, and
    // reading goes on at 8.
    const wchar_t* p = m_pos + open;
    const wchar_t* end = xmlscan::find3(p, m_end, close[0], close[1], close[2]);
    // A NUL before the close ends the text first.
    if (end == nullptr || std::wmemchr(p, 0, static_cast<std::size_t>(end - p)) != nullptr) {
        fail(error);
    }
    m_value.assign(p, end);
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
    // Character data has to be followed by a "<", so text that runs to the end of the input is
    // malformed. White space there does not get this far, since Read skips it first.
    if (lt == nullptr) fail(XML_ERROR_PARSE_TEXT);
    if (!amp) {
        const wchar_t* end = lt;
        while (end > p && is_space(end[-1])) --end;
        m_value.assign(p, end);
    } else {
        // Trimming follows decoding: "&#x0A;" at the end is trimmed too.
        if (!xmlscan::append_decoded(p, lt, m_value)) fail(XML_ERROR_PARSE_TEXT);
        std::size_t keep = m_value.size();
        while (keep > 0 && is_space(m_value[keep - 1])) --keep;
        // This can leave an empty value: "&#x20;" alone decodes to one blank, which is trimmed,
        // yet a text node is still reported.
        m_value.resize(keep);
    }
    m_kind = XML_NODE_TEXT;
    // Stays on the "<", which the next Read needs to choose its method.
    m_pos = lt;
}

}  // namespace xml
}  // namespace qzsys
