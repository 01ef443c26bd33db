#include "qzsys/XmlDocument.h"

#include <memory>

#include "qzsys/XmlTextReader.h"
#include "qzsys/XmlTextWriter.h"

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
    if (FirstChild() == nullptr || m_arena == nullptr) m_arena = std::make_unique<CXmlArena>();
    CXmlArena* arena = m_arena.get();
    CXmlTextReader reader(text, CXmlTextReader::Borrow{});
    reader.m_spanMode = true;
    // Room for a typical tag's attributes at once, rather than growing one
    // by one for every document (message bodies are many, and small).
    reader.m_spans.resize(8);
    if (!reader.Read()) throw CXmlException(XML_ERROR_DOCUMENT_EMPTY);
    XmlNodeKind previous = XML_NODE_START_TAG;
    do {
        const XmlNodeKind kind = reader.GetNodeKind();
        switch (kind) {
            case XML_NODE_START_TAG:
            case XML_NODE_EMPTY_TAG: {
                CXmlElement* element = CXmlElement::NewFromStartTag(reader, arena);
                LinkEndChild(element);
                element->ReadFrom(reader, arena);
                break;
            }
            case XML_NODE_END_TAG:
                throw CXmlException(XML_ERROR_DOCUMENT_ILLEGAL);
            case XML_NODE_COMMENT:
            case XML_NODE_TEXT:
            case XML_NODE_CDATA:
                CXmlElement::AppendContent(*this, reader, previous, arena);
                break;
            case XML_NODE_DECLARATION: {
                // "encoding" is optional in XML and many servers leave it out;
                // only "version" is required.
                std::wstring version, encoding;
                if (!reader.GetAttributeValue(L"version", version)) {
                    throw CXmlException(XML_ERROR_DOCUMENT_ILLEGAL);
                }
                reader.GetAttributeValue(L"encoding", encoding);
                // A declaration keeps its texts in strings of its own, so it
                // is a heap node, like one made by hand.
                LinkEndChild(
                    new CXmlDeclaration(std::move(version), std::move(encoding), std::wstring()));
                break;
            }
        }
        previous = kind;
    } while (reader.Read());
}

}  // namespace xml
}  // namespace qzsys
