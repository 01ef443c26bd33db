// Pull readers of XML: each Read() moves to the next node of the text.
//
// Contract: Read() returns false at the end of the text and throws only
// CXmlException on malformed text; after a throw the reader is not used again.
// The current node's kind, name or text, and attributes stay valid until the
// next Read(). White space before every node is skipped and character data
// loses its trailing white space, so white space between tags never becomes a
// node. Not thread-safe.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "qzsys/XmlCommon.h"

namespace qzsys {
namespace xml {

enum XmlNodeKind {
    XML_NODE_START_TAG = 0,    // name: the element name
    XML_NODE_END_TAG = 1,      // name: the element name
    XML_NODE_EMPTY_TAG = 2,    // "<a/>"; name: the element name
    XML_NODE_COMMENT = 3,      // text: the comment's content
    XML_NODE_TEXT = 4,         // text: decoded and trimmed character data
    XML_NODE_CDATA = 5,        // text: the raw section content
    XML_NODE_DECLARATION = 6,  // pseudo-attributes in the attribute list
};

using XmlAttributeList = std::vector<std::pair<std::wstring, std::wstring>>;

class CXmlReader {
public:
    virtual ~CXmlReader();

    virtual bool Read() = 0;
    virtual void ReadDeclaration() = 0;
    virtual void ReadStartElement() = 0;
    virtual void ReadEndElement() = 0;
    virtual void ReadCDataText() = 0;
    virtual void ReadComment() = 0;
    virtual void ReadTextNode() = 0;

    XmlNodeKind GetNodeKind() const { return m_kind; }
    // The element name, or the text of a comment, character data or CDATA.
    const std::wstring& GetValue() const { return m_value; }
    const XmlAttributeList& GetAttributes() const { return m_attributes; }
    int GetAttributeCount() const { return static_cast<int>(m_attributes.size()); }
    // The first attribute of that exact name; false when there is none.
    bool GetAttributeValue(const std::wstring& name, std::wstring& value) const;
    // The pair at index; false when index is out of range.
    bool GetAttribute(int index, std::wstring& name, std::wstring& value) const;

protected:
    XmlNodeKind m_kind = XML_NODE_START_TAG;
    std::wstring m_value;
    XmlAttributeList m_attributes;
};

}  // namespace xml
}  // namespace qzsys
