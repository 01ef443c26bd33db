// Writers of XML text.
//
// Contract: a CXmlTextWriter appends to a string the caller owns and keeps
// alive for the writer's life; it never clears it. Every writer in the core is
// made with indentation 0, so documents come out on one line. Names are written
// as given; attribute values and text are escaped; CDATA text is written
// verbatim except that "]]>" is split across two sections, so no text can end
// a section early. A call that would produce malformed structure (an attribute
// outside a start tag, a second declaration, an end tag with nothing open)
// throws std::logic_error: it is a bug in the caller, not bad input. Text may
// follow any node, so trees with mixed content write back as read.
// Not thread-safe; one writer per thread.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "qzsys/TxtUtil.h"

namespace qzsys {
namespace xml {

class CXmlWriter {
public:
    virtual ~CXmlWriter();

    virtual void WriteDeclaration(const wchar_t* version, const wchar_t* encoding) = 0;
    virtual void WriteDeclaration(const std::wstring& version, const std::wstring& encoding) = 0;
    virtual void WriteStartElement(const wchar_t* name) = 0;
    virtual void WriteStartElement(const std::wstring& name) = 0;
    virtual void WriteEndElement() = 0;
    virtual void WriteString(const wchar_t* text) = 0;
    virtual void WriteString(const std::wstring& text) = 0;
    virtual void WriteCData(const std::wstring& text) = 0;
    virtual void WriteElementString(const std::wstring& name, const std::wstring& text) = 0;
    virtual void WriteElementString(const wchar_t* name, const wchar_t* text) = 0;
    virtual void WriteAttributeString(const std::wstring& name, const std::wstring& value) = 0;
    virtual void WriteAttributeString(const wchar_t* name, const wchar_t* value) = 0;
    virtual void WriteRawText(const wchar_t* text) = 0;

    // Numbers in decimal, booleans as "1" or "0".
    template <typename T, typename = std::enable_if_t<std::is_arithmetic_v<T>>>
    void WriteAttributeString(const std::wstring& name, T value) {
        WriteAttributeString(name, txtutil::val_to_wcs(value));
    }

protected:
    // Names of the open elements, innermost last.
    std::vector<std::wstring> m_openElements;
};

enum XmlIndent {
    XML_INDENT_NONE = 0,
    XML_INDENT_CR = 1,
    XML_INDENT_LF = 2,
    XML_INDENT_SPACES = 4,  // two per open element; wins over tabs
    XML_INDENT_TABS = 8,    // one per open element
};

enum XmlWriterState {
    XML_WRITER_STATE_DOCUMENT = 0,       // nothing written yet
    XML_WRITER_STATE_ELEMENT_END = 1,    // a declaration or a complete element
    XML_WRITER_STATE_ELEMENT_START = 2,  // a start tag is open: attributes may follow
    XML_WRITER_STATE_CONTENT = 3,        // text, CDATA or raw text
};

class CXmlTextWriter : public CXmlWriter {
public:
    CXmlTextWriter(std::wstring* out, int indent = XML_INDENT_NONE);

    using CXmlWriter::WriteAttributeString;

    void WriteDeclaration(const wchar_t* version, const wchar_t* encoding) override;
    void WriteDeclaration(const std::wstring& version, const std::wstring& encoding) override;
    void WriteStartElement(const wchar_t* name) override;
    void WriteStartElement(const std::wstring& name) override;
    void WriteEndElement() override;
    void WriteString(const wchar_t* text) override;
    void WriteString(const std::wstring& text) override;
    void WriteCData(const std::wstring& text) override;
    void WriteElementString(const std::wstring& name, const std::wstring& text) override;
    void WriteElementString(const wchar_t* name, const wchar_t* text) override;
    void WriteAttributeString(const std::wstring& name, const std::wstring& value) override;
    void WriteAttributeString(const wchar_t* name, const wchar_t* value) override;
    void WriteRawText(const wchar_t* text) override;

    XmlWriterState GetState() const { return m_state; }

private:
    void CloseStartTag();
    void WriteIndent();

    std::wstring* m_out;
    XmlWriterState m_state = XML_WRITER_STATE_DOCUMENT;
    int m_indent;
};

}  // namespace xml
}  // namespace qzsys
