/*
 * Links, searches, removes and destroys the children of a node, and renders nodes to strings.
 * Siblings form a doubly linked list with null at both ends, so a change at either end must also
 * update m_firstChild or m_lastChild. The string methods run the virtual write methods against a
 * writer that fills a local string.
 */
#include "qzsys/XmlNode.h"

#include "qzsys/XmlTextWriter.h"

namespace qzsys {
namespace xml {

CXmlNode::~CXmlNode() { Clear(); }

void CXmlNode::Clear() {
    // Iterative: each node taken off the list first hands its children to the
    // front of the list, so its own destructor finds none.
    CXmlNode* pending = m_firstChild;
    m_firstChild = m_lastChild = nullptr;
    while (pending != nullptr) {
        CXmlNode* node = pending;
        pending = node->m_next;
        if (node->m_firstChild != nullptr) {
            // For a node A holding x and y and followed by B, the list left after taking A is x,
            // y, B. Only m_next is kept up here, because this walk never goes backwards.
            node->m_lastChild->m_next = pending;
            pending = node->m_firstChild;
            node->m_firstChild = node->m_lastChild = nullptr;
        }
        CXmlArena::Destroy(node, node->InArena());
    }
}

CXmlNode* CXmlNode::FindNamed(CXmlNode* from, CXmlNode* CXmlNode::*step, std::wstring_view name) {
    for (CXmlNode* n = from; n; n = n->*step) {
        if (n->Value() == name) return n;
    }
    return nullptr;
}

CXmlNode* CXmlNode::FirstChild(std::wstring_view name) const {
    return FindNamed(m_firstChild, &CXmlNode::m_next, name);
}

CXmlNode* CXmlNode::LastChild(std::wstring_view name) const {
    return FindNamed(m_lastChild, &CXmlNode::m_prev, name);
}

CXmlNode* CXmlNode::NextSibling(std::wstring_view name) const {
    return FindNamed(m_next, &CXmlNode::m_next, name);
}

CXmlNode* CXmlNode::PreviousSibling(std::wstring_view name) const {
    return FindNamed(m_prev, &CXmlNode::m_prev, name);
}

CXmlNode* CXmlNode::LinkFrontChild(CXmlNode* node) {
    NoteLinked(*node);
    node->m_parent = this;
    node->m_prev = nullptr;
    node->m_next = m_firstChild;
    if (m_firstChild) {
        m_firstChild->m_prev = node;
    } else {
        m_lastChild = node;
    }
    m_firstChild = node;
    return node;
}

bool CXmlNode::RemoveChild(CXmlNode* node) {
    // An unlinked node or another parent's child stops here; unlinking it would corrupt this
    // list's ends.
    if (node == nullptr || node->m_parent != this) return false;
    (node->m_prev ? node->m_prev->m_next : m_firstChild) = node->m_next;
    (node->m_next ? node->m_next->m_prev : m_lastChild) = node->m_prev;
    CXmlArena::Destroy(node, node->InArena());
    return true;
}

void CXmlNode::CloneChildrenInto(CXmlNode& target) const {
    // Appending keeps the source order, and target takes ownership of each clone.
    for (const CXmlNode* n = m_firstChild; n; n = n->m_next) target.LinkEndChild(n->Clone());
}

std::wstring CXmlNode::ToString() const {
    std::wstring out;
    CXmlTextWriter writer(&out);
    WriteTo(writer);
    return out;
}

std::wstring CXmlNode::InnerXmlToString() const {
    std::wstring out;
    CXmlTextWriter writer(&out);
    WriteChildrenTo(writer);
    return out;
}

}  // namespace xml
}  // namespace qzsys
