/*
 * Appends XML text to a caller's string while tracking how far the current markup has got. A start
 * tag is left without its ">" so that attributes can still be added, and the next call that writes
 * content or a child element supplies it. The state records whether that tag is still open, and
 * the stack of names lets an end tag be written without the caller repeating the name.
 */
#include "qzsys/XmlTextWriter.h"

#include <stdexcept>

#include "qzsys/XmlUtil.h"

namespace qzsys {
namespace xml {

CXmlWriter::~CXmlWriter() = default;

CXmlTextWriter::CXmlTextWriter(std::wstring* out, int indent) : m_out(out), m_indent(indent) {}

// Leaves the state alone, so each caller must set a new one after writing, or the next call would
// add a second ">".
void CXmlTextWriter::CloseStartTag() {
    if (m_state == XML_WRITER_STATE_ELEMENT_START) m_out->push_back(L'>');
}

// Runs before a new element's name is stacked, so the depth counts only its ancestors: with two
// elements open, XML_INDENT_SPACES gives four spaces.
void CXmlTextWriter::WriteIndent() {
    if (m_indent == XML_INDENT_NONE) return;
    if (m_indent & XML_INDENT_CR) m_out->push_back(L'\r');
    if (m_indent & XML_INDENT_LF) m_out->push_back(L'\n');
    if (m_indent & XML_INDENT_SPACES) {
        m_out->append(2 * m_openStarts.size(), L' ');
    } else if (m_indent & XML_INDENT_TABS) {
        m_out->append(m_openStarts.size(), L'\t');
    }
}

void CXmlTextWriter::WriteDeclaration(std::wstring_view version, std::wstring_view encoding) {
    if (m_state != XML_WRITER_STATE_DOCUMENT) {
        throw std::logic_error("XML declaration after content");
    }
    m_out->append(L"<?xml version=\"").append(version);
    m_out->append(L"\" encoding=\"").append(encoding).append(L"\"?>");
    m_state = XML_WRITER_STATE_ELEMENT_END;
}

void CXmlTextWriter::WriteStartElement(std::wstring_view name) {
    CloseStartTag();
    WriteIndent();
    m_out->push_back(L'<');
    m_out->append(name);
    m_openStarts.push_back(m_openNames.size());
    m_openNames.append(name);
    m_state = XML_WRITER_STATE_ELEMENT_START;
}

void CXmlTextWriter::WriteEndElement() {
    if (m_openStarts.empty()) throw std::logic_error("XML end tag without an open element");
    // With "a" and "bc" open the buffer is "abc" and the starts are 0 and 1, so the innermost name
    // is the tail from 1.
    const std::size_t start = m_openStarts.back();
    if (m_state == XML_WRITER_STATE_ELEMENT_START) {
        m_out->append(L" />");
    } else {
        m_out->append(L"</").append(m_openNames, start, std::wstring::npos).push_back(L'>');
    }
    m_openNames.resize(start);
    m_openStarts.pop_back();
    m_state = XML_WRITER_STATE_ELEMENT_END;
}

void CXmlTextWriter::WriteString(std::wstring_view text) {
    CloseStartTag();
    xmlutil::encode_string(text, *m_out);
    m_state = XML_WRITER_STATE_CONTENT;
}

void CXmlTextWriter::WriteCData(std::wstring_view text) {
    CloseStartTag();
    // Each "]]>" ends one section after "]]" and opens the next with ">", so a
    // reader that joins adjacent sections gets the text back unchanged.
    m_out->append(L"<![CDATA[");
    std::wstring_view::size_type from = 0;
    for (std::wstring_view::size_type at; (at = text.find(L"]]>", from)) != text.npos;) {
        // For "a]]>b" the match is at 1: "a]]" is written, from becomes 3, and ">b" goes into the
        // second section.
        m_out->append(text.substr(from, at + 2 - from)).append(L"]]><![CDATA[");
        from = at + 2;
    }
    m_out->append(text.substr(from)).append(L"]]>");
    m_state = XML_WRITER_STATE_CONTENT;
}

// The name never enters the stack, since the element is complete on return. Empty text gives
// "<a></a>", not "<a />".
void CXmlTextWriter::WriteElementString(std::wstring_view name, std::wstring_view text) {
    CloseStartTag();
    WriteIndent();
    m_out->push_back(L'<');
    m_out->append(name).push_back(L'>');
    xmlutil::encode_string(text, *m_out);
    m_out->append(L"</").append(name).push_back(L'>');
    m_state = XML_WRITER_STATE_ELEMENT_END;
}

void CXmlTextWriter::WriteAttributeString(std::wstring_view name, std::wstring_view value) {
    if (m_state != XML_WRITER_STATE_ELEMENT_START) {
        throw std::logic_error("XML attribute outside a start tag");
    }
    m_out->push_back(L' ');
    m_out->append(name).append(L"=\"");
    xmlutil::encode_string(value, *m_out);
    // The state stays ELEMENT_START, so further attributes may follow.
    m_out->push_back(L'"');
}

void CXmlTextWriter::WriteRawText(std::wstring_view text) {
    CloseStartTag();
    m_out->append(text);
    m_state = XML_WRITER_STATE_CONTENT;
}

}  // namespace xml
}  // namespace qzsys
