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

CXmlTreeBuilder::CXmlTreeBuilder(CXmlDocument& document, CXmlArena& arena, wchar_t* text,
                                 std::size_t length)
    : m_document(document),
      m_arena(arena),
      m_text(text),
      m_end(text + length),
      m_parent(&document) {}

void CXmlTreeBuilder::Build() {
    wchar_t* p = m_text;
    bool any = false;
    for (;;) {
        p = const_cast<wchar_t*>(skip_space(p));
        if (p == m_end || *p == 0) break;
        any = true;
        // The text is read once, front to back, and is mostly out of the cache
        // when a big document is loaded: asking for it a few nodes ahead
        // hides much of the wait (a third of the load time of 10 MB).
        __builtin_prefetch(p + 1024);
        // A text ends where markup begins; its NUL may stand on that "<".
        if (*p != L'<') p = Text(p);
        p = Markup(p);
    }
    if (!any) fail(XML_ERROR_DOCUMENT_EMPTY);
    if (m_depth > 0) fail(XML_ERROR_DOCUMENT_ILLEGAL);
}

wchar_t* CXmlTreeBuilder::Markup(wchar_t* p) {
    switch (p[1]) {
        case L'/':
            return EndTag(p);
        case L'?':
            return xmlutil::string_equal(p + 1, L"?xml", true) ? Declaration(p) : StartTag(p);
        case L'!':
            if (xmlutil::string_equal(p + 1, L"![CDATA[", true)) return CData(p);
            if (p[2] == L'-' && p[3] == L'-') return Comment(p);
            return StartTag(p);
        default:
            return StartTag(p);
    }
}

wchar_t* CXmlTreeBuilder::StartTag(wchar_t* p) {
    const wchar_t* name = ++p;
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
    // Values with references are decoded where they stand.
    const auto decode = [](const wchar_t* begin, const wchar_t* end, xmlscan::TAttributeRange& a) {
        a.value = begin;
        a.valueEnd =
            xmlscan::decode_in_place(const_cast<wchar_t*>(begin), const_cast<wchar_t*>(end));
        return a.valueEnd != nullptr;
    };
    for (;;) {
        p = const_cast<wchar_t*>(skip_space(p));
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
        p = const_cast<wchar_t*>(
            xmlscan::scan_attribute(p, m_end, XML_ERROR_PARSE_ELEMENT, decode, a));
        // The "=" (or a blank) after the name and the closing quote (or a
        // character of the undecoded tail) are read: NULs end both texts there.
        const_cast<wchar_t&>(*a.nameEnd) = 0;
        const_cast<wchar_t&>(*a.valueEnd) = 0;
        const std::uint64_t bit = std::uint64_t{1} << (a.nameEnd[-1] & 63);
        if ((seen & bit) != 0) {
            if (CXmlAttribute* same = element->m_attributes.Find(range(a.name, a.nameEnd))) {
                same->SetValue(range(a.value, a.valueEnd), &m_arena);
                continue;
            }
        }
        seen |= bit;
        element->m_attributes.Append(new (&m_arena) CXmlAttribute(CXmlString::InPlace{}, a.name,
                                                                  a.nameEnd, a.value, a.valueEnd));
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

wchar_t* CXmlTreeBuilder::EndTag(wchar_t* p) {
    const wchar_t* name = p + 2;
    bool amp;
    wchar_t* close = const_cast<wchar_t*>(xmlscan::scan_run<L'>'>(name, m_end, amp));
    if (close == nullptr) fail(XML_ERROR_PARSE_ELEMENT);
    if (m_depth == 0 || !xmlutil::same_text(range(name, close), m_parent->Value())) {
        fail(XML_ERROR_DOCUMENT_ILLEGAL);
    }
    m_parent = m_parent->Parent();
    --m_depth;
    m_previous = XML_NODE_END_TAG;
    return close + 1;
}

wchar_t* CXmlTreeBuilder::Text(wchar_t* p) {
    bool amp;
    wchar_t* lt = const_cast<wchar_t*>(xmlscan::scan_run<L'<'>(p, m_end, amp));
    if (lt == nullptr) fail(XML_ERROR_PARSE_TEXT);
    wchar_t* end = lt;
    // Trimming follows decoding: "&#x0A;" at the end is trimmed too.
    if (amp && (end = xmlscan::decode_in_place(p, lt)) == nullptr) fail(XML_ERROR_PARSE_TEXT);
    while (end > p && xmlutil::is_space(end[-1])) --end;
    *end = 0;
    m_parent->LinkEndChild(new (&m_arena) CXmlText(CXmlString::InPlace{}, p, end, false));
    m_previous = XML_NODE_TEXT;
    return lt;
}

wchar_t* CXmlTreeBuilder::Raw(wchar_t* p, std::size_t open, const wchar_t* close, XmlError error,
                              wchar_t*& begin, wchar_t*& end) {
    begin = p + open;
    end = const_cast<wchar_t*>(xmlscan::find3(begin, m_end, close[0], close[1], close[2]));
    // A NUL before the close ends the text first.
    if (end == nullptr ||
        std::wmemchr(begin, 0, static_cast<std::size_t>(end - begin)) != nullptr) {
        fail(error);
    }
    return end + 3;
}

wchar_t* CXmlTreeBuilder::CData(wchar_t* p) {
    wchar_t* begin;
    wchar_t* end;
    p = Raw(p, 9, L"]]>", XML_ERROR_PARSE_CDATA, begin, end);  // after "<![CDATA["
    *end = 0;
    // Adjacent sections are one text: the writer splits a "]]>" across two.
    if (m_previous == XML_NODE_CDATA) {
        m_parent->LastChild()->m_value.Append(range(begin, end), &m_arena);
    } else {
        m_parent->LinkEndChild(new (&m_arena) CXmlText(CXmlString::InPlace{}, begin, end, true));
    }
    m_previous = XML_NODE_CDATA;
    return p;
}

wchar_t* CXmlTreeBuilder::Comment(wchar_t* p) {
    wchar_t* begin;
    wchar_t* end;
    p = Raw(p, 4, L"-->", XML_ERROR_PARSE_COMMENT, begin, end);  // after "<!--"
    *end = 0;
    m_parent->LinkEndChild(new (&m_arena) CXmlComment(CXmlString::InPlace{}, begin, end));
    m_previous = XML_NODE_COMMENT;
    return p;
}

wchar_t* CXmlTreeBuilder::Declaration(wchar_t* p) {
    p += 5;  // after "<?xml"
    // "<?xml-stylesheet" and the like are processing instructions, which the
    // dialect does not have.
    if (!xmlutil::is_space(*p) && !(*p == L'?' && p[1] == L'>')) {
        fail(XML_ERROR_PARSE_DECLARATION);
    }
    std::wstring version, encoding;
    bool hasVersion = false, hasEncoding = false;
    for (;;) {
        p = const_cast<wchar_t*>(skip_space(p));
        if (*p == L'?' && p[1] == L'>') break;
        if (*p == 0) fail(XML_ERROR_PARSE_DECLARATION);
        xmlscan::TAttributeRange a;
        p = const_cast<wchar_t*>(
            xmlscan::scan_attribute(p, m_end, XML_ERROR_PARSE_DECLARATION, m_decoded, a));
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
