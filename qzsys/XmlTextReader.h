// The pull reader over wide XML text. See XmlReader.h for the contract.
//
// The dialect: elements with attributes, character data, CDATA sections,
// comments and the XML declaration; the five predefined entities (names in
// any case) and hexadecimal character references "&#x...;". No document type
// declarations, no processing instructions, no namespace handling (a prefix
// is part of the name). A NUL character ends the text.
#pragma once

#include <string>

#include "qzsys/XmlReader.h"

namespace qzsys {
namespace xml {

class CXmlTextReader : public CXmlReader {
public:
    // Reads a private copy of the text.
    explicit CXmlTextReader(const std::wstring& text);
    explicit CXmlTextReader(const wchar_t* text);
    // Reads the caller's text in place; it must outlive the reader unchanged.
    struct Borrow {};
    CXmlTextReader(const std::wstring& text, Borrow);

    CXmlTextReader(const CXmlTextReader&) = delete;
    CXmlTextReader& operator=(const CXmlTextReader&) = delete;

    bool Read() override;
    void ReadDeclaration() override;
    void ReadStartElement() override;
    void ReadEndElement() override;
    void ReadCDataText() override;
    void ReadComment() override;
    void ReadTextNode() override;

private:
    void Start(const wchar_t* text, std::size_t length);
    // Reads name="value" at p and appends it; returns the position after it.
    const wchar_t* ReadAttribute(const wchar_t* p, XmlError error);
    // Reads the unchanged content between an opening of `open` characters and
    // the three-character `close`.
    void ReadRaw(std::size_t open, const wchar_t* close, XmlNodeKind kind, XmlError error);

    std::wstring m_text;   // the private copy, when there is one
    const wchar_t* m_pos;  // next character to read
    // The end of the text, where a NUL always stands; the scanners stop at
    // the first NUL before it too, which ends the text as well.
    const wchar_t* m_end;
    std::wstring m_decoded;  // a value with references, before it is kept
};

}  // namespace xml
}  // namespace qzsys
