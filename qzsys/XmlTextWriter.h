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
#include <string_view>
#include <type_traits>
#include <vector>

#include "qzsys/TxtUtil.h"

namespace qzsys {
namespace xml {

class CXmlWriter {
public:
    virtual ~CXmlWriter();

    virtual void WriteDeclaration(std::wstring_view version, std::wstring_view encoding) = 0;
    virtual void WriteStartElement(std::wstring_view name) = 0;
    virtual void WriteEndElement() = 0;
    virtual void WriteString(std::wstring_view text) = 0;
    virtual void WriteCData(std::wstring_view text) = 0;
    virtual void WriteElementString(std::wstring_view name, std::wstring_view text) = 0;
    virtual void WriteAttributeString(std::wstring_view name, std::wstring_view value) = 0;
    virtual void WriteRawText(std::wstring_view text) = 0;

    // Numbers in decimal, booleans as "1" or "0".
    template <typename T, typename = std::enable_if_t<std::is_arithmetic_v<T>>>
    void WriteAttributeString(std::wstring_view name, T value) {
        WriteAttributeString(name, txtutil::val_to_wcs(value));
    }

protected:
    // Names of the open elements end to end, innermost last, and where each
    // begins: one buffer for the whole stack instead of a string per element.
    std::wstring m_openNames;
    std::vector<std::size_t> m_openStarts;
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

    void WriteDeclaration(std::wstring_view version, std::wstring_view encoding) override;
    void WriteStartElement(std::wstring_view name) override;
    void WriteEndElement() override;
    void WriteString(std::wstring_view text) override;
    void WriteCData(std::wstring_view text) override;
    void WriteElementString(std::wstring_view name, std::wstring_view text) override;
    void WriteAttributeString(std::wstring_view name, std::wstring_view value) override;
    void WriteRawText(std::wstring_view text) override;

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
