/*
 * Keeps nodes in order, maintains parent links for lists that have an owner, and searches the tree
 * below a list. The Find methods each supply only a test on an element; one shared search does the
 * walking and collects hits in a list without owner, so collecting them leaves their parent links
 * intact. The adding methods differ mainly in what they do to that link, so choosing between them
 * matters as much as the position.
 */
#include "qztagparser/TagNodeCollection.h"

#include "qztagparser/TagElement.h"
#include "qztagparser/TagTreeWalk.h"
#include "qztagparser/TxtUtil.h"

namespace qztagparser {

namespace {

template <typename Match>
CTagNodeCollection Search(const CTagNodeCollection& nodes, bool recursive, Match&& match) {
    CTagNodeCollection found;
    WalkNodes(
        nodes, nullptr,
        [&](CTagNode& node, CTagElement*) {
            // Text and other non-element nodes are never tested and have nothing below them to
            // visit.
            if (!node.IsElement()) return false;
            auto& element = static_cast<CTagElement&>(node);
            if (match(element))
                found.Add(std::static_pointer_cast<CTagNode>(element.shared_from_this()));
            // Returning false keeps the walk on the starting list; the answer does not depend on
            // whether the element matched.
            return recursive;
        },
        [](CTagElement&) {});
    return found;
}

}  // namespace

void CTagNodeCollection::Add(std::shared_ptr<CTagNode> node) {
    // The parent is set before the move below, which leaves node null.
    if (m_owner) node->SetParent(m_owner);
    m_nodes.push_back(std::move(node));
}

void CTagNodeCollection::AddNodes(const CTagNodeCollection& nodes) {
    m_nodes.insert(m_nodes.end(), nodes.m_nodes.begin(), nodes.m_nodes.end());
}

void CTagNodeCollection::Insert(int i, std::shared_ptr<CTagNode> node) {
    m_nodes.insert(m_nodes.begin() + i, std::move(node));
}

void CTagNodeCollection::SetAt(int i, std::shared_ptr<CTagNode> node) {
    // Unlike Add, this runs without an owner too, and then clears the node's parent link.
    node->SetParent(m_owner);
    m_nodes.insert(m_nodes.begin() + i, std::move(node));
}

std::shared_ptr<CTagNode> CTagNodeCollection::GetAt(const std::wstring& name) const {
    // Collects every match on this level before taking the first, so the whole list is scanned
    // even when its first entry fits.
    CTagNodeCollection found = FindByName(name, false);
    return found.Empty() ? nullptr : found.GetAt(0);
}

// Compares addresses, not content, and reports the first entry if the node is listed more than
// once.
int CTagNodeCollection::IndexOf(const CTagNode* node) const {
    for (size_t i = 0; i < m_nodes.size(); ++i) {
        if (m_nodes[i].get() == node) return static_cast<int>(i);
    }
    return -1;
}

void CTagNodeCollection::RemoveAt(int i) { m_nodes.erase(m_nodes.begin() + i); }

CTagNodeCollection CTagNodeCollection::Clone() const {
    CTagNodeCollection copy;
    copy.m_nodes = m_nodes;
    return copy;
}

CTagNodeCollection CTagNodeCollection::FindByName(const std::wstring& name, bool recursive) const {
    return Search(*this, recursive, [&](const CTagElement& element) {
        return txtutil::wcs_equal_nocase(element.GetName(), name);
    });
}

CTagNodeCollection CTagNodeCollection::FindByAttributeName(const std::wstring& name,
                                                           bool recursive) const {
    return Search(*this, recursive, [&](const CTagElement& element) {
        return element.Attributes().IndexOf(name) >= 0;
    });
}

CTagNodeCollection CTagNodeCollection::FindByAttributeNameValue(const std::wstring& name,
                                                                const std::wstring& value,
                                                                bool recursive) const {
    return Search(*this, recursive, [&](const CTagElement& element) {
        auto attribute = element.Attributes().FindByName(name);
        return attribute && txtutil::wcs_equal_nocase(attribute->GetValue(), value);
    });
}

void CTagNodeCollection::MoveTailTo(int first, CTagNodeCollection& target) {
    // target must be a different list, since adding to this one would lengthen it while the loop
    // runs. With a, b, c, d and first 1, target receives b, c, d in that order.
    for (size_t i = first; i < m_nodes.size(); ++i) target.Add(std::move(m_nodes[i]));
    // The moved entries are null pointers by now; erasing them in one go at the end avoids
    // shifting the list for each node.
    m_nodes.erase(m_nodes.begin() + first, m_nodes.end());
}

}  // namespace qztagparser
