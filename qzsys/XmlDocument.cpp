#include "qzsys/XmlDocument.h"

#include <cwchar>
#include <memory>

#include "qzsys/TxtUtil.h"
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

CXmlArena& CXmlDocument::ArenaFor(std::size_t length) {
    // With no children left, no node of the old arena is alive.
    if (FirstChild() == nullptr || m_arena == nullptr) {
        m_arena = std::make_unique<CXmlArena>();
        m_arena->ExpectText(length);
    }
    return *m_arena;
}

// The tree's texts stay in the document's copy of the text (see XmlTreeBuilder.h): one copy of
// the whole text costs less than one for each value.
void CXmlDocument::LoadXml(const std::wstring& text) {
    CXmlArena& arena = ArenaFor(text.size());
    wchar_t* copy = arena.AllocateText(text.size());
    std::wmemcpy(copy, text.c_str(), text.size() + 1);
    CXmlTreeBuilder(*this, arena, copy, text.size()).Build();
}

void CXmlDocument::LoadXmlUtf8(std::string_view utf8) {
    CXmlArena& arena = ArenaFor(utf8.size());
    // No byte gives more than one unit; the decoder writes before anything reads.
    wchar_t* text = arena.AllocateText(utf8.size());
    const std::size_t length = txtutil::convert_utf8_to_wcs(utf8, text);
    text[length] = 0;
    CXmlTreeBuilder(*this, arena, text, length).Build();
}

}  // namespace xml
}  // namespace qzsys
