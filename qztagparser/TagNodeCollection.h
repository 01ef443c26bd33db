// An ordered list of shared nodes: an element's child list, a document's
// top-level list, or the result of a search.
//
// Contract: a list with an owner (an element's child list) makes the owner the
// parent of what Add and SetAt put in; a list without owner leaves parent links
// alone. Taking a node out never clears its parent link. Positions passed to
// GetAt, SetAt, Insert and RemoveAt are the caller's to keep in range.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qztagparser {

class CTagElement;
class CTagNode;

class CTagNodeCollection {
public:
    explicit CTagNodeCollection(CTagElement* owner = nullptr) : m_owner(owner) {}
    CTagNodeCollection(const CTagNodeCollection&) = delete;
    CTagNodeCollection& operator=(const CTagNodeCollection&) = delete;
    CTagNodeCollection(CTagNodeCollection&&) = default;
    CTagNodeCollection& operator=(CTagNodeCollection&&) = default;
    virtual ~CTagNodeCollection() = default;

    CTagElement* GetOwner() const { return m_owner; }

    void Add(std::shared_ptr<CTagNode> node);
    // Appends every node of nodes; parent links stay as they are.
    void AddNodes(const CTagNodeCollection& nodes);
    // Inserts before position i; the parent link stays.
    void Insert(int i, std::shared_ptr<CTagNode> node);
    // Makes the owner (or nobody) the node's parent, then inserts before position i.
    void SetAt(int i, std::shared_ptr<CTagNode> node);
    const std::shared_ptr<CTagNode>& GetAt(int i) const { return m_nodes[i]; }
    // The first element of this list (children not searched) named name ignoring case.
    std::shared_ptr<CTagNode> GetAt(const std::wstring& name) const;
    int IndexOf(const CTagNode* node) const;
    void RemoveAt(int i);
    void Clear() { m_nodes.clear(); }
    int Count() const { return static_cast<int>(m_nodes.size()); }
    bool Empty() const { return m_nodes.empty(); }

    // A list without owner sharing the same nodes.
    CTagNodeCollection Clone() const;

    // Searches: new lists without owner, in document order, each element
    // before its descendants; recursive searches look below every element,
    // matching or not.
    CTagNodeCollection FindByName(const std::wstring& name, bool recursive) const;
    CTagNodeCollection FindByAttributeName(const std::wstring& name, bool recursive) const;
    // Matches on the first attribute named name; its value compared ignoring case.
    CTagNodeCollection FindByAttributeNameValue(const std::wstring& name, const std::wstring& value,
                                                bool recursive) const;

    auto begin() const { return m_nodes.begin(); }
    auto end() const { return m_nodes.end(); }

    // Moves the nodes from position first on to the end of target (which sets
    // their parents as its Add does); linear in the number moved.
    void MoveTailTo(int first, CTagNodeCollection& target);
    // Empties the list and hands its nodes over, for teardown without recursion.
    std::vector<std::shared_ptr<CTagNode>> TakeAll() { return std::move(m_nodes); }

private:
    CTagElement* m_owner;
    std::vector<std::shared_ptr<CTagNode>> m_nodes;
};

}  // namespace qztagparser
