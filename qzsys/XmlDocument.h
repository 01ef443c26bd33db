// The root of an XML tree, and the one entry point that builds trees from text.
// Including this header gives the whole tree model. See XmlNode.h for
// ownership and threading.
#pragma once

#include <memory>
#include <string>

#include "qzsys/XmlElement.h"
#include "qzsys/XmlMisc.h"
#include "qzsys/XmlNode.h"

namespace qzsys {
namespace xml {

class CXmlDocument : public CXmlNode {
public:
    CXmlDocument() : CXmlNode(NODE_DOCUMENT, std::wstring_view()) {}
    explicit CXmlDocument(std::wstring_view name) : CXmlNode(NODE_DOCUMENT, name) {}

    ~CXmlDocument() override;

    void WriteTo(CXmlWriter& writer) const override;
    void WriteChildrenTo(CXmlWriter& writer) const override;
    CXmlNode* Clone() const override;
    virtual CXmlDocument* ToDocument() { return this; }

    // Parses wide text (UTF-16 units; stops at a NUL) and appends the nodes
    // found to this document's children. Throws CXmlException; nodes appended
    // before the failure stay.
    void LoadXml(const std::wstring& text);
    // The first child that is an element, or null.
    CXmlElement* RootElement() const;
    void CopyTo(CXmlDocument& target) const;

private:
    friend class CXmlNode;  // finds the arena of its loaded nodes
    // Where loaded nodes live; outlives every node of this document.
    std::unique_ptr<CXmlArena> m_arena;
};

}  // namespace xml
}  // namespace qzsys
