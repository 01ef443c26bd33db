// The XML tree (namespace qzsys::xml).
//
// Contract: a node owns its children and an element owns its attributes;
// destroying a node destroys its whole subtree (without recursion, so a deep
// tree cannot exhaust the stack). A node is linked into at most one parent.
// Lookups report absence with null or false and never throw. No locking: a
// tree is used by one thread at a time, and may be built on one thread and
// handed to another. Trees built by CXmlDocument::LoadXml are at most
// kMaxXmlDepth elements deep, so the recursive walks below (writing, cloning)
// are bounded for anything read from outside.
#pragma once

#include <string>

#include "qzsys/XmlArena.h"
#include "qzsys/XmlCommon.h"

namespace qzsys {
namespace xml {

enum NodeType {
    NODE_DOCUMENT = 0,
    NODE_ELEMENT = 1,
    NODE_COMMENT = 2,
    NODE_TEXT = 4,
    NODE_DECLARATION = 5,
};

class CXmlNode {
public:
    CXmlNode(const CXmlNode&) = delete;
    CXmlNode& operator=(const CXmlNode&) = delete;
    virtual ~CXmlNode();
    // Nodes come from the heap, or from the arena of the document that
    // loaded them (see XmlArena.h); plain new and delete work for both.
    static void* operator new(std::size_t size) { return CXmlArena::Allocate(size, nullptr); }
    static void* operator new(std::size_t size, CXmlArena* arena) {
        return CXmlArena::Allocate(size, arena);
    }
    static void operator delete(void* block) noexcept { CXmlArena::Free(block); }
    static void operator delete(void* block, CXmlArena*) noexcept { CXmlArena::Free(block); }

    virtual CXmlElement* ToElement() { return nullptr; }
    virtual CXmlComment* ToComment() { return nullptr; }
    virtual CXmlText* ToText() { return nullptr; }
    virtual CXmlDeclaration* ToDeclaration() { return nullptr; }
    virtual void WriteTo(CXmlWriter& writer) const {}
    virtual void WriteChildrenTo(CXmlWriter& writer) const {}
    // A deep, unlinked copy that the caller owns.
    virtual CXmlNode* Clone() const = 0;

    const CXmlElement* ToElement() const { return const_cast<CXmlNode*>(this)->ToElement(); }
    const CXmlComment* ToComment() const { return const_cast<CXmlNode*>(this)->ToComment(); }
    const CXmlText* ToText() const { return const_cast<CXmlNode*>(this)->ToText(); }
    const CXmlDeclaration* ToDeclaration() const {
        return const_cast<CXmlNode*>(this)->ToDeclaration();
    }

    CXmlNode* Parent() const { return m_parent; }
    NodeType Type() const { return m_type; }
    CXmlNode* FirstChild() const { return m_firstChild; }
    CXmlNode* LastChild() const { return m_lastChild; }
    CXmlNode* PreviousSibling() const { return m_prev; }
    CXmlNode* NextSibling() const { return m_next; }
    // Element name, text of a text or comment, name of a document.
    const std::wstring& Value() const { return m_value; }
    void SetValue(std::wstring value) { m_value = std::move(value); }

    // Nodes whose value equals name exactly, whatever their kind.
    CXmlNode* FirstChild(const std::wstring& name) const;
    CXmlNode* LastChild(const std::wstring& name) const;
    CXmlNode* NextSibling(const std::wstring& name) const;
    CXmlNode* PreviousSibling(const std::wstring& name) const;

    // Take ownership of an unlinked node as the last (first) child.
    CXmlNode* LinkEndChild(CXmlNode* node);
    CXmlNode* LinkFrontChild(CXmlNode* node);
    // Unlinks and destroys a child; false when node is not a child of this.
    bool RemoveChild(CXmlNode* node);
    // Destroys all children.
    void Clear();
    void CopyTo(CXmlNode& target) const { target.m_value = m_value; }

    // The node and its subtree as one line of XML.
    std::wstring ToString() const;
    // The children only.
    std::wstring InnerXmlToString() const;

protected:
    CXmlNode(NodeType type, std::wstring value) : m_type(type), m_value(std::move(value)) {}
    // The value built in place from a range of text (a move of a short
    // string copies it, and loading makes one per node).
    CXmlNode(NodeType type, const wchar_t* begin, const wchar_t* end)
        : m_type(type), m_value(begin, end) {}
    // Appends clones of this node's children to target.
    void CloneChildrenInto(CXmlNode& target) const;

private:
    // The first node named name along the links `step` from `from` on.
    static CXmlNode* FindNamed(CXmlNode* from, CXmlNode* CXmlNode::*step, const std::wstring& name);

    CXmlNode* m_parent = nullptr;
    NodeType m_type;
    CXmlNode* m_firstChild = nullptr;
    CXmlNode* m_lastChild = nullptr;
    std::wstring m_value;
    CXmlNode* m_prev = nullptr;
    CXmlNode* m_next = nullptr;
};

}  // namespace xml
}  // namespace qzsys
