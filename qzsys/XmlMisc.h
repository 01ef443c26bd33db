// Leaf nodes of the XML tree and the attribute list of an element.
// Comments and declarations are kept in the tree but never written.
#pragma once

#include <string>

#include "qzsys/XmlNode.h"

namespace qzsys {
namespace xml {

class CXmlText : public CXmlNode {
public:
    explicit CXmlText(const wchar_t* text, bool cdata = false)
        : CXmlText(std::wstring(text), cdata) {}
    explicit CXmlText(std::wstring text, bool cdata = false)
        : CXmlNode(NODE_TEXT, std::move(text)), m_cdata(cdata) {}

    CXmlText* ToText() override { return this; }
    using CXmlNode::ToText;
    void WriteTo(CXmlWriter& writer) const override;
    CXmlNode* Clone() const override;

    // The text came from, and is written as, a CDATA section.
    bool IsCData() const { return m_cdata; }
    void SetCData(bool cdata) { m_cdata = cdata; }
    void CopyTo(CXmlText& target) const;

private:
    bool m_cdata;
};

class CXmlComment : public CXmlNode {
public:
    explicit CXmlComment(const wchar_t* text) : CXmlComment(std::wstring(text)) {}
    explicit CXmlComment(std::wstring text) : CXmlNode(NODE_COMMENT, std::move(text)) {}

    CXmlComment* ToComment() override { return this; }
    using CXmlNode::ToComment;
    CXmlNode* Clone() const override;
};

class CXmlDeclaration : public CXmlNode {
public:
    CXmlDeclaration(const wchar_t* version, const wchar_t* encoding, const wchar_t* standalone)
        : CXmlDeclaration(std::wstring(version), std::wstring(encoding), std::wstring(standalone)) {
    }
    CXmlDeclaration(std::wstring version, std::wstring encoding, std::wstring standalone)
        : CXmlNode(NODE_DECLARATION, std::wstring()),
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

class CXmlAttribute {
public:
    CXmlAttribute() = default;
    CXmlAttribute(std::wstring name, std::wstring value)
        : m_name(std::move(name)), m_value(std::move(value)) {}
    CXmlAttribute(const CXmlAttribute&) = delete;
    CXmlAttribute& operator=(const CXmlAttribute&) = delete;
    static void* operator new(std::size_t size) { return CXmlArena::Allocate(size, nullptr); }
    static void* operator new(std::size_t size, CXmlArena* arena) {
        return CXmlArena::Allocate(size, arena);
    }
    static void operator delete(void* block) noexcept { CXmlArena::Free(block); }
    static void operator delete(void* block, CXmlArena*) noexcept { CXmlArena::Free(block); }

    const std::wstring& Name() const { return m_name; }
    const std::wstring& Value() const { return m_value; }
    void SetValue(std::wstring value) { m_value = std::move(value); }
    // Neighbours in the element's order; null at either end.
    const CXmlAttribute* Next() const { return m_next->m_sentinel ? nullptr : m_next; }
    const CXmlAttribute* Previous() const { return m_prev->m_sentinel ? nullptr : m_prev; }
    CXmlAttribute* Next() { return m_next->m_sentinel ? nullptr : m_next; }
    CXmlAttribute* Previous() { return m_prev->m_sentinel ? nullptr : m_prev; }

private:
    friend class CXmlAttributeSet;
    friend class CXmlElement;
    // Built in place from ranges of the text being loaded.
    CXmlAttribute(const wchar_t* name, const wchar_t* nameEnd, const wchar_t* value,
                  const wchar_t* valueEnd)
        : m_name(name, nameEnd), m_value(value, valueEnd) {}
    CXmlAttribute(const wchar_t* name, const wchar_t* nameEnd, std::wstring value)
        : m_name(name, nameEnd), m_value(std::move(value)) {}

    std::wstring m_name;
    std::wstring m_value;
    CXmlAttribute* m_prev = nullptr;
    CXmlAttribute* m_next = nullptr;
    bool m_sentinel = false;
};

// A circular list around an embedded sentinel, in order of first addition;
// names are unique. Owns its records.
class CXmlAttributeSet {
public:
    CXmlAttributeSet();
    CXmlAttributeSet(const CXmlAttributeSet&) = delete;
    CXmlAttributeSet& operator=(const CXmlAttributeSet&) = delete;
    ~CXmlAttributeSet() { Clear(); }

    // Takes ownership and appends, unless the name is already present (then the
    // record is destroyed and false returned).
    bool Add(CXmlAttribute* attribute);
    CXmlAttribute* Find(const wchar_t* name) const;
    CXmlAttribute* Find(const std::wstring& name) const;
    // Unlinks and destroys the record with that attribute's name, if any.
    void Remove(const CXmlAttribute* attribute);
    void Clear();

    CXmlAttribute* First() const { return Empty() ? nullptr : m_sentinel.m_next; }
    CXmlAttribute* Last() const { return Empty() ? nullptr : m_sentinel.m_prev; }
    bool Empty() const { return m_sentinel.m_next == &m_sentinel; }

private:
    // The tree builder checks names itself and appends without a search.
    friend class CXmlElement;
    void Append(CXmlAttribute* attribute);

    mutable CXmlAttribute m_sentinel;
};

}  // namespace xml
}  // namespace qzsys
