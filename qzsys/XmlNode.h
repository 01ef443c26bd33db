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
#include <string_view>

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

class CXmlNode : public CXmlArenaObject {
public:
    CXmlNode(const CXmlNode&) = delete;
    CXmlNode& operator=(const CXmlNode&) = delete;
    virtual ~CXmlNode();
    // Nodes come from the heap, or from the arena of the document that
    // loaded them (see XmlArena.h). A node linked into a tree is destroyed by
    // the tree (RemoveChild, Clear), never with delete.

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
    // Element name, text of a text or comment, name of a document. The view
    // lasts until the value is set again or the node is destroyed.
    std::wstring_view Value() const { return m_value.View(); }
    void SetValue(std::wstring_view value) { m_value.Assign(value, TextArena()); }

    // Nodes whose value equals name exactly, whatever their kind.
    CXmlNode* FirstChild(std::wstring_view name) const;
    CXmlNode* LastChild(std::wstring_view name) const;
    CXmlNode* NextSibling(std::wstring_view name) const;
    CXmlNode* PreviousSibling(std::wstring_view name) const;

    // Take ownership of an unlinked node as the last (first) child. Loading
    // appends every node it builds, so the common case is inline.
    CXmlNode* LinkEndChild(CXmlNode* node) {
        NoteLinked(*node);
        node->m_parent = this;
        node->m_prev = m_lastChild;
        node->m_next = nullptr;
        (m_lastChild ? m_lastChild->m_next : m_firstChild) = node;
        m_lastChild = node;
        return node;
    }
    CXmlNode* LinkFrontChild(CXmlNode* node);
    // Unlinks and destroys a child; false when node is not a child of this.
    bool RemoveChild(CXmlNode* node);
    // Destroys all children.
    void Clear();
    void CopyTo(CXmlNode& target) const { target.SetValue(Value()); }

    // The node and its subtree as one line of XML.
    std::wstring ToString() const;
    // The children only.
    std::wstring InnerXmlToString() const;

protected:
    CXmlNode(NodeType type, std::wstring_view value) : m_type(type), m_value(value) {}
    // The value copied from a range of the text being loaded into arena.
    CXmlNode(NodeType type, const wchar_t* begin, const wchar_t* end, CXmlArena* arena)
        : m_type(type), m_value(begin, end, arena) {}
    CXmlNode(NodeType type, CXmlString::InPlace, const wchar_t* begin, const wchar_t* end)
        : m_type(type), m_value(CXmlString::InPlace{}, begin, end) {}
    CXmlNode(NodeType type, CXmlString::Name name, const wchar_t* begin, const wchar_t* end,
             CXmlArena* arena)
        : m_type(type), m_value(name, begin, end, arena) {}
    // Whether the node lives in a document's arena: its value does.
    bool InArena() const { return m_value.InArena(); }
    // The arena of the document this node was loaded into; only for a node
    // in an arena, which is always linked under that document.
    CXmlArena* DocumentArena() const;
    // Where texts given to this node go: its document's arena, or the heap.
    CXmlArena* TextArena() const { return InArena() ? DocumentArena() : nullptr; }
    // Appends clones of this node's children to target.
    void CloneChildrenInto(CXmlNode& target) const;

private:
    // The tree builders and the element's C-string accessors reach the
    // value's storage of nodes other than themselves.
    friend class CXmlElement;
    friend class CXmlDocument;
    friend class CXmlTreeBuilder;
    // Tells this node's arena, if any, when a heap node joins it: the
    // document must then visit its nodes to destroy them.
    void NoteLinked(const CXmlNode& node) const {
        if (InArena() && !node.InArena()) DocumentArena()->NoteHeapNode();
    }
    // The first node named name along the links `step` from `from` on.
    static CXmlNode* FindNamed(CXmlNode* from, CXmlNode* CXmlNode::*step, std::wstring_view name);

    CXmlNode* m_parent = nullptr;
    NodeType m_type;
    CXmlNode* m_firstChild = nullptr;
    CXmlNode* m_lastChild = nullptr;
    CXmlString m_value;
    CXmlNode* m_prev = nullptr;
    CXmlNode* m_next = nullptr;
};

}  // namespace xml
}  // namespace qzsys
