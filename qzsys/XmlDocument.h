// The root of an XML tree, and the one entry point that builds trees from text.
// Including this header gives the whole tree model. See XmlNode.h for
// ownership and threading.
#pragma once

#include <memory>
#include <string>
#include <string_view>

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
    // The same from UTF-8, decoded as txtutil::convert_utf8_to_wcs decodes it
    // (and throwing what it throws, before any node is appended), without the
    // wide text in between.
    void LoadXmlUtf8(std::string_view utf8);
    // The first child that is an element, or null.
    CXmlElement* RootElement() const;
    void CopyTo(CXmlDocument& target) const;

private:
    friend class CXmlNode;  // finds the arena of its loaded nodes
    // The arena, made ready for a text of that many characters.
    CXmlArena& ArenaFor(std::size_t length);
    // Where loaded nodes live; outlives every node of this document.
    std::unique_ptr<CXmlArena> m_arena;
};

}  // namespace xml
}  // namespace qzsys
