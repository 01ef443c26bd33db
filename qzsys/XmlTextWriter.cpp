#include "qzsys/XmlTextWriter.h"

#include <stdexcept>

#include "qzsys/XmlUtil.h"

namespace qzsys {
namespace xml {

CXmlWriter::~CXmlWriter() = default;

CXmlTextWriter::CXmlTextWriter(std::wstring* out, int indent) : m_out(out), m_indent(indent) {}

void CXmlTextWriter::CloseStartTag() {
    if (m_state == XML_WRITER_STATE_ELEMENT_START) m_out->push_back(L'>');
}

void CXmlTextWriter::WriteIndent() {
    if (m_indent == XML_INDENT_NONE) return;
    if (m_indent & XML_INDENT_CR) m_out->push_back(L'\r');
    if (m_indent & XML_INDENT_LF) m_out->push_back(L'\n');
    if (m_indent & XML_INDENT_SPACES) {
        m_out->append(2 * m_openElements.size(), L' ');
    } else if (m_indent & XML_INDENT_TABS) {
        m_out->append(m_openElements.size(), L'\t');
    }
}

void CXmlTextWriter::WriteDeclaration(const wchar_t* version, const wchar_t* encoding) {
    WriteDeclaration(std::wstring(version), std::wstring(encoding));
}

void CXmlTextWriter::WriteDeclaration(const std::wstring& version, const std::wstring& encoding) {
    if (m_state != XML_WRITER_STATE_DOCUMENT) {
        throw std::logic_error("XML declaration after content");
    }
    m_out->append(L"<?xml version=\"").append(version);
    m_out->append(L"\" encoding=\"").append(encoding).append(L"\"?>");
    m_state = XML_WRITER_STATE_ELEMENT_END;
}

void CXmlTextWriter::WriteStartElement(const wchar_t* name) {
    WriteStartElement(std::wstring(name));
}

void CXmlTextWriter::WriteStartElement(const std::wstring& name) {
    CloseStartTag();
    WriteIndent();
    m_out->push_back(L'<');
    m_out->append(name);
    m_openElements.push_back(name);
    m_state = XML_WRITER_STATE_ELEMENT_START;
}

void CXmlTextWriter::WriteEndElement() {
    if (m_openElements.empty()) throw std::logic_error("XML end tag without an open element");
    if (m_state == XML_WRITER_STATE_ELEMENT_START) {
        m_out->append(L" />");
    } else {
        m_out->append(L"</").append(m_openElements.back()).push_back(L'>');
    }
    m_openElements.pop_back();
    m_state = XML_WRITER_STATE_ELEMENT_END;
}

void CXmlTextWriter::WriteString(const wchar_t* text) { WriteString(std::wstring(text)); }

void CXmlTextWriter::WriteString(const std::wstring& text) {
    CloseStartTag();
    xmlutil::encode_string(text, *m_out);
    m_state = XML_WRITER_STATE_CONTENT;
}

void CXmlTextWriter::WriteCData(const std::wstring& text) {
    CloseStartTag();
    // Each "]]>" ends one section after "]]" and opens the next with ">", so a
    // reader that joins adjacent sections gets the text back unchanged.
    m_out->append(L"<![CDATA[");
    std::wstring::size_type from = 0;
    for (std::wstring::size_type at; (at = text.find(L"]]>", from)) != std::wstring::npos;) {
        m_out->append(text, from, at + 2 - from).append(L"]]><![CDATA[");
        from = at + 2;
    }
    m_out->append(text, from, std::wstring::npos).append(L"]]>");
    m_state = XML_WRITER_STATE_CONTENT;
}

void CXmlTextWriter::WriteElementString(const wchar_t* name, const wchar_t* text) {
    WriteElementString(std::wstring(name), std::wstring(text));
}

void CXmlTextWriter::WriteElementString(const std::wstring& name, const std::wstring& text) {
    CloseStartTag();
    WriteIndent();
    m_out->push_back(L'<');
    m_out->append(name).push_back(L'>');
    xmlutil::encode_string(text, *m_out);
    m_out->append(L"</").append(name).push_back(L'>');
    m_state = XML_WRITER_STATE_ELEMENT_END;
}

void CXmlTextWriter::WriteAttributeString(const wchar_t* name, const wchar_t* value) {
    WriteAttributeString(std::wstring(name), std::wstring(value));
}

void CXmlTextWriter::WriteAttributeString(const std::wstring& name, const std::wstring& value) {
    if (m_state != XML_WRITER_STATE_ELEMENT_START) {
        throw std::logic_error("XML attribute outside a start tag");
    }
    m_out->push_back(L' ');
    m_out->append(name).append(L"=\"");
    xmlutil::encode_string(value, *m_out);
    m_out->push_back(L'"');
}

void CXmlTextWriter::WriteRawText(const wchar_t* text) {
    CloseStartTag();
    m_out->append(text);
    m_state = XML_WRITER_STATE_CONTENT;
}

}  // namespace xml
}  // namespace qzsys
