#include "qzsys/XmlDocument.h"

#include <memory>

#include "qzsys/XmlTextWriter.h"
#include "qzsys/XmlTreeBuilder.h"

namespace qzsys {
namespace xml {

CXmlArena* CXmlNode::DocumentArena() const {
    const CXmlNode* node = this;
    while (node->m_parent != nullptr) node = node->m_parent;
    return static_cast<const CXmlDocument*>(node)->m_arena.get();
}

CXmlDocument::~CXmlDocument() {
    if (m_arena != nullptr && !m_arena->HoldsHeapNodes()) {
        // Loaded subtrees that never took in a heap node own nothing outside
        // the arena, so dropping it destroys them without a visit to each
        // node. Heap children (which hold no arena node) go as usual.
        CXmlNode* node = m_firstChild;
        m_firstChild = m_lastChild = nullptr;
        while (node != nullptr) {
            CXmlNode* next = node->m_next;
            if (!node->InArena()) delete node;
            node = next;
        }
    }
    // The children go before the arena that may hold them.
    Clear();
}

void CXmlDocument::WriteTo(CXmlWriter& writer) const { WriteChildrenTo(writer); }

void CXmlDocument::WriteChildrenTo(CXmlWriter& writer) const {
    for (const CXmlNode* n = FirstChild(); n; n = n->NextSibling()) n->WriteTo(writer);
}

CXmlNode* CXmlDocument::Clone() const {
    std::unique_ptr<CXmlDocument> copy(new CXmlDocument(Value()));
    CloneChildrenInto(*copy);
    return copy.release();
}

void CXmlDocument::CopyTo(CXmlDocument& target) const {
    CXmlNode::CopyTo(target);
    CloneChildrenInto(target);
}

CXmlElement* CXmlDocument::RootElement() const {
    for (CXmlNode* n = FirstChild(); n; n = n->NextSibling()) {
        if (CXmlElement* e = n->ToElement()) return e;
    }
    return nullptr;
}

void CXmlDocument::LoadXml(const std::wstring& text) {
    // With no children left, no node of the old arena is alive.
    if (FirstChild() == nullptr || m_arena == nullptr) {
        m_arena = std::make_unique<CXmlArena>();
        m_arena->ExpectText(text.size());
    }
    CXmlTreeBuilder(*this, *m_arena, text).Build();
}

}  // namespace xml
}  // namespace qzsys
