// Leaf nodes of the XML tree and the attribute list of an element.
// Comments and declarations are kept in the tree but never written.
#pragma once

#include <string>
#include <string_view>

#include "qzsys/XmlNode.h"

namespace qzsys {
namespace xml {

class CXmlText : public CXmlNode {
public:
    explicit CXmlText(std::wstring_view text, bool cdata = false)
        : CXmlNode(NODE_TEXT, text), m_cdata(cdata) {}

    CXmlText* ToText() override { return this; }
    using CXmlNode::ToText;
    void WriteTo(CXmlWriter& writer) const override;
    CXmlNode* Clone() const override;

    // The text came from, and is written as, a CDATA section.
    bool IsCData() const { return m_cdata; }
    void SetCData(bool cdata) { m_cdata = cdata; }
    void CopyTo(CXmlText& target) const;

private:
    friend class CXmlElement;
    friend class CXmlTreeBuilder;
    CXmlText(const wchar_t* begin, const wchar_t* end, bool cdata, CXmlArena* arena)
        : CXmlNode(NODE_TEXT, begin, end, arena), m_cdata(cdata) {}
    CXmlText(CXmlString::InPlace in, const wchar_t* begin, const wchar_t* end, bool cdata)
        : CXmlNode(NODE_TEXT, in, begin, end), m_cdata(cdata) {}

    bool m_cdata;
};

class CXmlComment : public CXmlNode {
public:
    explicit CXmlComment(std::wstring_view text) : CXmlNode(NODE_COMMENT, text) {}

    CXmlComment* ToComment() override { return this; }
    using CXmlNode::ToComment;
    CXmlNode* Clone() const override;

private:
    friend class CXmlElement;
    friend class CXmlTreeBuilder;
    CXmlComment(const wchar_t* begin, const wchar_t* end, CXmlArena* arena)
        : CXmlNode(NODE_COMMENT, begin, end, arena) {}
    CXmlComment(CXmlString::InPlace in, const wchar_t* begin, const wchar_t* end)
        : CXmlNode(NODE_COMMENT, in, begin, end) {}
};

class CXmlDeclaration : public CXmlNode {
public:
    CXmlDeclaration(const wchar_t* version, const wchar_t* encoding, const wchar_t* standalone)
        : CXmlDeclaration(std::wstring(version), std::wstring(encoding), std::wstring(standalone)) {
    }
    CXmlDeclaration(std::wstring version, std::wstring encoding, std::wstring standalone)
        : CXmlNode(NODE_DECLARATION, std::wstring_view()),
          m_version(std::move(version)),
          m_encoding(std::move(encoding)),
          m_standalone(std::move(standalone)) {}

    CXmlDeclaration* ToDeclaration() override { return this; }
    using CXmlNode::ToDeclaration;
    CXmlNode* Clone() const override;
    void CopyTo(CXmlDeclaration& target) const;

    const std::wstring& Version() const { return m_version; }
    const std::wstring& Encoding() const { return m_encoding; }
    const std::wstring& Standalone() const { return m_standalone; }

private:
    std::wstring m_version;
    std::wstring m_encoding;
    std::wstring m_standalone;
};

class CXmlAttribute : public CXmlArenaObject {
public:
    CXmlAttribute() = default;
    CXmlAttribute(std::wstring_view name, std::wstring_view value) : m_name(name), m_value(value) {}
    CXmlAttribute(const CXmlAttribute&) = delete;
    CXmlAttribute& operator=(const CXmlAttribute&) = delete;

    // The views last until the value is set again or the record is destroyed.
    std::wstring_view Name() const { return m_name.View(); }
    std::wstring_view Value() const { return m_value.View(); }
    // Neighbours in the element's order; null at either end.
    const CXmlAttribute* Next() const { return m_next; }
    const CXmlAttribute* Previous() const { return m_prev; }
    CXmlAttribute* Next() { return m_next; }
    CXmlAttribute* Previous() { return m_prev; }
    bool InArena() const { return m_name.InArena(); }

private:
    friend class CXmlAttributeSet;
    friend class CXmlElement;
    friend class CXmlTreeBuilder;
    // Copied from ranges of the text being loaded into arena.
    CXmlAttribute(const wchar_t* name, const wchar_t* nameEnd, const wchar_t* value,
                  const wchar_t* valueEnd, CXmlArena* arena)
        : m_name(CXmlString::Name{}, name, nameEnd, arena), m_value(value, valueEnd, arena) {}
    CXmlAttribute(CXmlString::InPlace in, const wchar_t* name, const wchar_t* nameEnd,
                  const wchar_t* value, const wchar_t* valueEnd)
        : m_name(in, name, nameEnd), m_value(in, value, valueEnd) {}

    // arena: the element's, for an attribute in one (see CXmlString).
    void SetValue(std::wstring_view value, CXmlArena* arena) { m_value.Assign(value, arena); }

    CXmlString m_name;
    CXmlString m_value;
    CXmlAttribute* m_prev = nullptr;
    CXmlAttribute* m_next = nullptr;
};

// A doubly linked list in order of first addition, null at both ends (every
// element of a loaded document has one, so it holds two pointers and no
// more); names are unique. Owns its records.
class CXmlAttributeSet {
public:
    CXmlAttributeSet() = default;
    CXmlAttributeSet(const CXmlAttributeSet&) = delete;
    CXmlAttributeSet& operator=(const CXmlAttributeSet&) = delete;
    ~CXmlAttributeSet() { Clear(); }

    // Takes ownership and appends, unless the name is already present (then the
    // record is destroyed and false returned).
    bool Add(CXmlAttribute* attribute);
    CXmlAttribute* Find(std::wstring_view name) const;
    // Unlinks and destroys the record with that attribute's name, if any.
    void Remove(const CXmlAttribute* attribute);
    void Clear();

    CXmlAttribute* First() const { return m_first; }
    CXmlAttribute* Last() const { return m_last; }
    bool Empty() const { return m_first == nullptr; }

private:
    // The tree builder checks names itself and appends without a search.
    friend class CXmlElement;
    friend class CXmlTreeBuilder;
    void Append(CXmlAttribute* attribute) {
        attribute->m_prev = m_last;
        attribute->m_next = nullptr;
        (m_last ? m_last->m_next : m_first) = attribute;
        m_last = attribute;
    }

    CXmlAttribute* m_first = nullptr;
    CXmlAttribute* m_last = nullptr;
};

}  // namespace xml
}  // namespace qzsys
