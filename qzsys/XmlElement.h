// An element of the XML tree: a name, an ordered attribute list with unique
// names, and children. See XmlNode.h for ownership and threading.
#pragma once

#include <string>
#include <string_view>

#include "qzsys/XmlMisc.h"
#include "qzsys/XmlNode.h"
#include "qzsys/XmlReader.h"

namespace qzsys {
namespace xml {

class CXmlElement : public CXmlNode {
public:
    explicit CXmlElement(std::wstring_view name) : CXmlNode(NODE_ELEMENT, name) {}

    CXmlElement* ToElement() override { return this; }
    using CXmlNode::ToElement;
    void WriteTo(CXmlWriter& writer) const override;
    void WriteChildrenTo(CXmlWriter& writer) const override;
    CXmlNode* Clone() const override;

    // The named attribute's value, or null.
    const wchar_t* Attribute(std::wstring_view name) const;
    // Copies the value into value; false (value unchanged) when absent.
    bool GetAttribute(std::wstring_view name, std::wstring& value) const;
    // False when absent or not a number.
    bool GetAttributeInt(std::wstring_view name, int& value) const;
    // Replaces the value in place, else appends the attribute.
    void SetAttribute(std::wstring_view name, std::wstring_view value);
    void RemoveAttribute(std::wstring_view name);
    const CXmlAttributeSet& Attributes() const { return m_attributes; }
    const CXmlAttribute* FirstAttribute() const { return m_attributes.First(); }

    // The first child's text when that child is a text node (CDATA
    // included), else null.
    const wchar_t* GetElementText() const;
    bool GetElementText(std::wstring& text) const;
    // Replaces the text (and CDATA flag) of a first text child; otherwise
    // puts a new text node in front of the children.
    void SetElementText(std::wstring_view text, bool cdata = false);

    void CopyTo(CXmlElement& target) const;
    // Fills this element from a reader positioned on its start tag, reading up
    // to and including its end tag. Nesting deeper than kMaxXmlDepth below
    // this element is XML_ERROR_DOCUMENT_ILLEGAL.
    void ReadFrom(CXmlReader& reader) { ReadFrom(reader, TextArena()); }
    // Destroys the children and all attributes.
    void ClearThis();

private:
    friend class CXmlDocument;
    friend class CXmlTreeBuilder;
    CXmlElement(const wchar_t* name, const wchar_t* nameEnd, CXmlArena* arena)
        : CXmlNode(NODE_ELEMENT, CXmlString::Name{}, name, nameEnd, arena) {}
    // A new element named after the start tag the reader is on.
    static CXmlElement* NewFromStartTag(CXmlReader& reader, CXmlArena* arena);
    // New nodes and attributes come from arena (the heap when null).
    void ReadFrom(CXmlReader& reader, CXmlArena* arena);
    void TakeAttributesFrom(CXmlReader& reader, CXmlArena* arena);
    // Appends the reader's text, CDATA or comment node to parent, joining a
    // CDATA section to the one read just before it.
    static void AppendContent(CXmlNode& parent, CXmlReader& reader, XmlNodeKind previous,
                              CXmlArena* arena);

    CXmlAttributeSet m_attributes;
};

}  // namespace xml
}  // namespace qzsys
