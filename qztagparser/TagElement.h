// A tag with its attributes and children.
//
// Contract: an element owns its child list and its attribute list; children
// are shared, and the element is their parent (a non-owning link). Make
// elements with std::make_shared: the parent links of children point at the
// element only when a shared pointer owns it. Destroying an element takes its
// subtree apart without recursion.
#pragma once

#include <string>

#include "qztagparser/TagAttribute.h"
#include "qztagparser/TagNode.h"
#include "qztagparser/TagNodeCollection.h"

namespace qztagparser {

class CTagElement : public CTagNode {
public:
    explicit CTagElement(std::wstring name) : m_name(std::move(name)), m_nodes(this) {}
    ~CTagElement() override;

    const std::wstring& GetName() const { return m_name; }
    void SetName(std::wstring name) { m_name = std::move(name); }
    CTagNodeCollection& Nodes() { return m_nodes; }
    const CTagNodeCollection& Nodes() const { return m_nodes; }
    CHtmlAttributeCollection& Attributes() { return m_attributes; }
    const CHtmlAttributeCollection& Attributes() const { return m_attributes; }

    // No children and closed by "/>" or by a closing tag.
    bool IsTerminated() const {
        return m_nodes.Empty() && (m_terminated || m_explicitlyTerminated);
    }
    bool IsExplicitlyTerminated() const { return m_explicitlyTerminated; }
    void SetExplicitlyTerminated(bool value) { m_explicitlyTerminated = value; }
    void SetTerminated(bool value) { m_terminated = value; }
    bool IsSelfClosed() const { return m_terminated; }
    // A script or style element: its body is kept as written.
    bool NoEscaping() const;

    // The first attribute named name (ignoring case) decides; default when absent.
    std::wstring GetAttributeString(const std::wstring& name, const std::wstring& def) const;
    int GetAttributeInt(const std::wstring& name, int def) const;
    double GetAtributeDouble(const std::wstring& name, double def) const;
    // True exactly when the value reads as the int 1; default when absent or not an int.
    bool GetAttributeBoolen(const std::wstring& name, bool def) const;

    // The start tag only.
    std::wstring ToString() const override;
    std::wstring GetHTML() const override;
    std::wstring GetXHTML() override;
    std::wstring GetText() const override;
    bool IsElement() const override { return true; }

private:
    std::wstring m_name;
    CTagNodeCollection m_nodes;
    CHtmlAttributeCollection m_attributes;
    bool m_terminated = false;
    bool m_explicitlyTerminated = false;
};

// Writers over a list of nodes, joined; the document and the facade use them.
std::wstring NodesHTML(const CTagNodeCollection& nodes);
std::wstring NodesXHTML(const CTagNodeCollection& nodes);
std::wstring NodesText(const CTagNodeCollection& nodes);

}  // namespace qztagparser
