// Nodes of a tag document: the abstract node and the text run.
//
// Contract:
// - Nodes are always held by std::shared_ptr (make them with std::make_shared);
//   lists share them, and one node may sit in more than one list.
// - The parent link never owns: it names the element whose child list took the
//   node, and reads as null once that element is gone, so a node lifted out of
//   a dropped element can never reach freed memory. Removing a node from a
//   list leaves the link as it was.
// - Writers and searches walk the tree with an explicit stack, so a tree of
//   any depth (hostile markup nests one level per closing tag) is safe to
//   write, search and destroy.
// - A tree is used by one thread at a time; nothing here locks.
#pragma once

#include <memory>
#include <string>

namespace qztagparser {

class CTagElement;

class CTagNode : public std::enable_shared_from_this<CTagNode> {
public:
    CTagNode() = default;
    CTagNode(const CTagNode&) = delete;
    CTagNode& operator=(const CTagNode&) = delete;
    virtual ~CTagNode() = default;

    // The node as its own markup: a text as stored, an element's start tag only.
    virtual std::wstring ToString() const = 0;
    // Markup; text is escaped so that it reads back as the same text.
    virtual std::wstring GetHTML() const = 0;
    // Well-formed XML markup (it may add the namespace to an "html" element).
    virtual std::wstring GetXHTML() = 0;
    // The text runs of the node and everything below it, joined.
    virtual std::wstring GetText() const = 0;
    virtual bool IsText() const { return false; }
    virtual bool IsElement() const { return false; }

    CTagElement* GetParent() const;
    void SetParent(CTagElement* parent);

    int Index() const;
    std::shared_ptr<CTagNode> Next() const;
    std::shared_ptr<CTagNode> Previous() const;
    // Nearest element above this node whose name equals name ignoring case.
    CTagElement* GetAncestor(const std::wstring& name) const;
    std::shared_ptr<CTagNode> FirstChild() const;
    std::shared_ptr<CTagNode> LastChild() const;
    // False for text and for an element whose only child is a text node.
    bool HasChild() const;
    bool IsRoot() const { return GetParent() == nullptr; }
    bool IsChild() const { return GetParent() != nullptr; }
    bool IsParent() const;
    // node is the parent, grandparent or a further ancestor of this node.
    bool IsDescendentOf(const CTagNode* node) const;
    // this node is an ancestor of node.
    bool IsAncestorOf(const CTagNode* node) const;
    // The first of this node and its ancestors that is node or an ancestor of node.
    const CTagNode* GetCommonAncestor(const CTagNode* node) const;
    // Takes the node out of its parent's child list; the parent link stays.
    void Remove();

private:
    std::weak_ptr<CTagNode> m_parent;
};

class CTagTextNode : public CTagNode {
public:
    explicit CTagTextNode(std::wstring text) : m_text(std::move(text)) {}

    const std::wstring& GetValue() const { return m_text; }
    void SetValue(std::wstring text) { m_text = std::move(text); }

    std::wstring ToString() const override { return m_text; }
    std::wstring GetHTML() const override;
    std::wstring GetXHTML() override;
    std::wstring GetText() const override { return m_text; }
    bool IsText() const override { return true; }

    // The text is the body of a script or style element, kept as written.
    bool NoEscaping() const;

private:
    std::wstring m_text;
};

}  // namespace qztagparser
