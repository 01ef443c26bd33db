#include "qzsys/XmlTreeBuilder.h"

#include <cstdint>
#include <cwchar>

#include "qzsys/XmlDocument.h"
#include "qzsys/XmlScan.h"
#include "qzsys/XmlUtil.h"

namespace qzsys {
namespace xml {

using xmlscan::fail;
using xmlutil::skip_space;

namespace {

std::wstring_view range(const wchar_t* begin, const wchar_t* end) {
    return std::wstring_view(begin, static_cast<std::size_t>(end - begin));
}

}  // namespace

CXmlTreeBuilder::CXmlTreeBuilder(CXmlDocument& document, CXmlArena& arena, const std::wstring& text)
    : m_document(document),
      m_arena(arena),
      m_text(text.c_str()),
      m_end(text.c_str() + text.size()),
      m_parent(&document) {}

void CXmlTreeBuilder::Build() {
    const wchar_t* p = m_text;
    bool any = false;
    for (;;) {
        p = skip_space(p);
        if (p == m_end || *p == 0) break;
        any = true;
        if (*p != L'<') {
            p = Text(p);
            continue;
        }
        switch (p[1]) {
            case L'/':
                p = EndTag(p);
                break;
            case L'?':
                p = xmlutil::string_equal(p, L"<?xml", true) ? Declaration(p) : StartTag(p);
                break;
            case L'!':
                if (xmlutil::string_equal(p, L"<![CDATA[", true)) {
                    p = CData(p);
                } else if (p[2] == L'-' && p[3] == L'-') {
                    p = Comment(p);
                } else {
                    p = StartTag(p);
                }
                break;
            default:
                p = StartTag(p);
                break;
        }
    }
    if (!any) fail(XML_ERROR_DOCUMENT_EMPTY);
    if (m_depth > 0) fail(XML_ERROR_DOCUMENT_ILLEGAL);
}

const wchar_t* CXmlTreeBuilder::StartTag(const wchar_t* p) {
    const wchar_t* name = p + 1;
    p = name;
    while (!xmlscan::is_name_stop(*p)) ++p;
    // No name holds "/": "<a/ >" would write back as "<a/>" and read as
    // another element.
    if (p == name || *p == 0 || *p == L'<' || (*p == L'/' && p[1] != L'>')) {
        fail(XML_ERROR_PARSE_ELEMENT);
    }
    // Built before it is linked, so that a malformed tag adds nothing to the
    // tree; until then the arena alone holds it.
    auto* element = new (&m_arena) CXmlElement(name, p, &m_arena);
    // A repeated name keeps its first position and takes the last value. A
    // bit per last character of the names so far: only a name whose bit is
    // set can be a repeat and needs the search.
    std::uint64_t seen = 0;
    XmlNodeKind kind;
    for (;;) {
        p = skip_space(p);
        if (*p == L'>') {
            kind = XML_NODE_START_TAG;
            ++p;
            break;
        }
        if (*p == L'/' && p[1] == L'>') {
            kind = XML_NODE_EMPTY_TAG;
            p += 2;
            break;
        }
        if (*p == 0) fail(XML_ERROR_PARSE_ELEMENT);
        xmlscan::TAttributeRange a;
        p = xmlscan::scan_attribute(p, m_end, XML_ERROR_PARSE_ELEMENT, m_decoded, a);
        const std::uint64_t bit = std::uint64_t{1} << (a.nameEnd[-1] & 63);
        if ((seen & bit) != 0) {
            if (CXmlAttribute* same = element->m_attributes.Find(range(a.name, a.nameEnd))) {
                same->SetValue(range(a.value, a.valueEnd), &m_arena);
                continue;
            }
        }
        seen |= bit;
        element->m_attributes.Append(
            new (&m_arena) CXmlAttribute(a.name, a.nameEnd, a.value, a.valueEnd, &m_arena));
    }
    if (m_depth >= kMaxXmlDepth) fail(XML_ERROR_DOCUMENT_ILLEGAL);
    m_parent->LinkEndChild(element);
    if (kind == XML_NODE_START_TAG) {
        m_parent = element;
        ++m_depth;
    }
    m_previous = kind;
    return p;
}

const wchar_t* CXmlTreeBuilder::EndTag(const wchar_t* p) {
    const wchar_t* name = p + 2;
    bool amp;
    const wchar_t* close = xmlscan::scan_run<L'>'>(name, m_end, amp);
    if (close == nullptr) fail(XML_ERROR_PARSE_ELEMENT);
    if (m_depth == 0 || !xmlutil::same_text(range(name, close), m_parent->Value())) {
        fail(XML_ERROR_DOCUMENT_ILLEGAL);
    }
    m_parent = m_parent->Parent();
    --m_depth;
    m_previous = XML_NODE_END_TAG;
    return close + 1;
}

const wchar_t* CXmlTreeBuilder::Text(const wchar_t* p) {
    bool amp;
    const wchar_t* lt = xmlscan::scan_run<L'<'>(p, m_end, amp);
    if (lt == nullptr) fail(XML_ERROR_PARSE_TEXT);
    const wchar_t* begin = p;
    const wchar_t* end = lt;
    if (amp) {
        // Trimming follows decoding: "&#x0A;" at the end is trimmed too.
        m_decoded.clear();
        if (!xmlscan::append_decoded(p, lt, m_decoded)) fail(XML_ERROR_PARSE_TEXT);
        begin = m_decoded.data();
        end = begin + m_decoded.size();
    }
    while (end > begin && xmlutil::is_space(end[-1])) --end;
    m_parent->LinkEndChild(new (&m_arena) CXmlText(begin, end, false, &m_arena));
    m_previous = XML_NODE_TEXT;
    return lt;
}

const wchar_t* CXmlTreeBuilder::Raw(const wchar_t* p, std::size_t open, const wchar_t* close,
                                    XmlError error, const wchar_t*& begin, const wchar_t*& end) {
    begin = p + open;
    end = xmlscan::find3(begin, m_end, close[0], close[1], close[2]);
    // A NUL before the close ends the text first.
    if (end == nullptr ||
        std::wmemchr(begin, 0, static_cast<std::size_t>(end - begin)) != nullptr) {
        fail(error);
    }
    return end + 3;
}

const wchar_t* CXmlTreeBuilder::CData(const wchar_t* p) {
    const wchar_t* begin;
    const wchar_t* end;
    p = Raw(p, 9, L"]]>", XML_ERROR_PARSE_CDATA, begin, end);  // after "<![CDATA["
    // Adjacent sections are one text: the writer splits a "]]>" across two.
    if (m_previous == XML_NODE_CDATA) {
        m_parent->LastChild()->m_value.Append(range(begin, end), &m_arena);
    } else {
        m_parent->LinkEndChild(new (&m_arena) CXmlText(begin, end, true, &m_arena));
    }
    m_previous = XML_NODE_CDATA;
    return p;
}

const wchar_t* CXmlTreeBuilder::Comment(const wchar_t* p) {
    const wchar_t* begin;
    const wchar_t* end;
    p = Raw(p, 4, L"-->", XML_ERROR_PARSE_COMMENT, begin, end);  // after "<!--"
    m_parent->LinkEndChild(new (&m_arena) CXmlComment(begin, end, &m_arena));
    m_previous = XML_NODE_COMMENT;
    return p;
}

const wchar_t* CXmlTreeBuilder::Declaration(const wchar_t* p) {
    p += 5;  // after "<?xml"
    // "<?xml-stylesheet" and the like are processing instructions, which the
    // dialect does not have.
    if (!xmlutil::is_space(*p) && !(*p == L'?' && p[1] == L'>')) {
        fail(XML_ERROR_PARSE_DECLARATION);
    }
    std::wstring version, encoding;
    bool hasVersion = false, hasEncoding = false;
    for (;;) {
        p = skip_space(p);
        if (*p == L'?' && p[1] == L'>') break;
        if (*p == 0) fail(XML_ERROR_PARSE_DECLARATION);
        xmlscan::TAttributeRange a;
        p = xmlscan::scan_attribute(p, m_end, XML_ERROR_PARSE_DECLARATION, m_decoded, a);
        // The first of each name counts.
        const std::wstring_view name = range(a.name, a.nameEnd);
        if (!hasVersion && name == L"version") {
            version.assign(a.value, a.valueEnd);
            hasVersion = true;
        } else if (!hasEncoding && name == L"encoding") {
            encoding.assign(a.value, a.valueEnd);
            hasEncoding = true;
        }
    }
    // Only a document begins with a declaration; "encoding" is optional in
    // XML and many servers leave it out, "version" is required.
    if (m_depth > 0 || !hasVersion) fail(XML_ERROR_DOCUMENT_ILLEGAL);
    // A declaration keeps its texts in strings of its own, so it is a heap
    // node, like one made by hand.
    m_document.LinkEndChild(
        new CXmlDeclaration(std::move(version), std::move(encoding), std::wstring()));
    m_previous = XML_NODE_DECLARATION;
    return p + 2;
}

}  // namespace xml
}  // namespace qzsys
