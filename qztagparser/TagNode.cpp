/*
 * Answers questions about a node's place in the tree by combining its weak parent link with the
 * parent's child list. The link gives the way up; position and siblings are found by scanning the
 * list for the node's address, so they cost time linear in the number of siblings. Link and list
 * can disagree after a removal, which is why a missing position is handled separately from a
 * missing parent.
 */
#include "qztagparser/TagNode.h"

#include <unordered_set>

#include "qztagparser/TagElement.h"
#include "qztagparser/TxtUtil.h"
#include "qztagparser/XhtmlText.h"

namespace qztagparser {

// The temporary lock ends on return, so the raw pointer stays valid only while something else owns
// the parent.
CTagElement* CTagNode::GetParent() const {
    // Only elements are ever made parents (SetParent takes one).
    return static_cast<CTagElement*>(m_parent.lock().get());
}

void CTagNode::SetParent(CTagElement* parent) {
    m_parent = parent ? parent->weak_from_this() : std::weak_ptr<CTagNode>();
}

// Gives -1 without a parent, and also when the parent no longer lists this node.
int CTagNode::Index() const {
    CTagElement* parent = GetParent();
    return parent ? parent->Nodes().IndexOf(this) : -1;
}

std::shared_ptr<CTagNode> CTagNode::Next() const {
    int i = Index();
    if (i < 0) return nullptr;
    // A position of 0 or more implies a parent, so GetParent needs no null check here.
    const CTagNodeCollection& siblings = GetParent()->Nodes();
    return i + 1 < siblings.Count() ? siblings.GetAt(i + 1) : nullptr;
}

std::shared_ptr<CTagNode> CTagNode::Previous() const {
    int i = Index();
    return i > 0 ? GetParent()->Nodes().GetAt(i - 1) : nullptr;
}

CTagElement* CTagNode::GetAncestor(const std::wstring& name) const {
    for (CTagElement* p = GetParent(); p; p = p->GetParent()) {
        if (txtutil::wcs_equal_nocase(p->GetName(), name)) return p;
    }
    return nullptr;
}

std::shared_ptr<CTagNode> CTagNode::FirstChild() const {
    if (!IsElement()) return nullptr;
    const auto& nodes = static_cast<const CTagElement*>(this)->Nodes();
    return nodes.Empty() ? nullptr : nodes.GetAt(0);
}

std::shared_ptr<CTagNode> CTagNode::LastChild() const {
    if (!IsElement()) return nullptr;
    const auto& nodes = static_cast<const CTagElement*>(this)->Nodes();
    return nodes.Empty() ? nullptr : nodes.GetAt(nodes.Count() - 1);
}

bool CTagNode::HasChild() const {
    if (!IsElement()) return false;
    const auto& nodes = static_cast<const CTagElement*>(this)->Nodes();
    // An element holding one text run counts as childless here, while IsParent reports true for
    // it.
    if (nodes.Count() == 1 && nodes.GetAt(0)->IsText()) return false;
    return !nodes.Empty();
}

bool CTagNode::IsParent() const {
    return IsElement() && !static_cast<const CTagElement*>(this)->Nodes().Empty();
}

bool CTagNode::IsDescendentOf(const CTagNode* node) const {
    for (const CTagElement* p = GetParent(); p; p = p->GetParent()) {
        if (p == node) return true;
    }
    return false;
}

bool CTagNode::IsAncestorOf(const CTagNode* node) const {
    return node && node->IsDescendentOf(this);
}

const CTagNode* CTagNode::GetCommonAncestor(const CTagNode* node) const {
    if (!node) return nullptr;
    // One pass up each side keeps this linear in the depth.
    std::unordered_set<const CTagNode*> line{node};
    for (const CTagElement* p = node->GetParent(); p; p = p->GetParent()) line.insert(p);
    // The search starts at this node itself, so if node lies below it the answer is this node. For
    // two siblings the first hit is their parent; nodes in separate trees share nothing and give
    // null.
    for (const CTagNode* x = this; x; x = x->GetParent()) {
        if (line.count(x)) return x;
    }
    return nullptr;
}

void CTagNode::Remove() {
    CTagElement* parent = GetParent();
    if (!parent) return;
    int i = parent->Nodes().IndexOf(this);
    // The list may hold the last reference, so this can destroy the node; nothing after it may
    // touch a member. A node listed twice loses only its first entry.
    if (i >= 0) parent->Nodes().RemoveAt(i);
}

std::wstring CTagTextNode::GetHTML() const {
    // Standing alone the text is no script body, so it is always escaped.
    return HtmlEncode(m_text);
}

std::wstring CTagTextNode::GetXHTML() { return XhtmlEscape(m_text); }

bool CTagTextNode::NoEscaping() const {
    CTagElement* parent = GetParent();
    return parent && parent->NoEscaping();
}

}  // namespace qztagparser
