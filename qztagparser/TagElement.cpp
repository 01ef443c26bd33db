/*
 * Writes element trees as HTML, XHTML or plain text, reads typed attribute values, and takes
 * subtrees apart. Each output form is a pair of callbacks given to a tree walk: the enter step
 * writes what precedes the children and says whether to go into them, and the leave step writes
 * the closing tag. All callbacks of one walk append to the same string, so output order is
 * visiting order. The single-element methods and the node-list functions use the same callbacks
 * and therefore format nodes identically.
 */
#include "qztagparser/TagElement.h"

#include <unordered_set>

#include "qztagparser/TagTreeWalk.h"
#include "qztagparser/TxtUtil.h"
#include "qztagparser/XhtmlText.h"

namespace qztagparser {

namespace {

const wchar_t kXhtmlNamespace[] = L"http://www.w3.org/1999/xhtml";

// Text inside a script or style element is written as it stands, except that
// no "</script" (or "</style") may end the element early and let the rest of
// the body run as markup; everywhere else text is entity-escaped.
void AppendTextHTML(std::wstring& out, const std::wstring& text, const CTagElement* container) {
    // A null container means the text has no enclosing element in this walk, so it is escaped like
    // ordinary text.
    if (!container || !container->NoEscaping()) {
        out += HtmlEncode(text);
        return;
    }
    const std::wstring name = txtutil::wcs_lower_copy(container->GetName());
    for (size_t p = 0; p < text.size(); ++p) {
        // Only the opening bracket is replaced here; the slash is copied by the next pass, so
        // </script becomes <\/script. Since p + 1 is inside the text, p + 2 is at most its size
        // and substr cannot throw; a tail shorter than the name simply fails to match.
        if (text[p] == L'<' && p + 1 < text.size() && text[p + 1] == L'/' &&
            txtutil::wcs_equal_nocase(text.substr(p + 2, name.size()), name)) {
            out += L"<\\";
            continue;
        }
        out += text[p];
    }
}

void AppendStartTag(std::wstring& out, const CTagElement& element) {
    out += L'<';
    out += element.GetName();
    for (const auto& attribute : element.Attributes()) {
        out += L' ';
        out += attribute->GetHTML();
    }
}

void AppendXhtmlStartTag(std::wstring& out, const std::wstring& name,
                         const CHtmlAttributeCollection& attributes) {
    out += L'<';
    out += name;
    // XML refuses repeated and malformed attribute names; the first of each stays.
    std::unordered_set<std::wstring> written;
    for (const auto& attribute : attributes) {
        std::wstring attributeName = attribute->GetXHTMLName();
        // The name check runs first, so a rejected name never enters the set. With id="a" followed
        // by id="b", the second insert reports a duplicate and only id="a" is written.
        if (!IsXhtmlName(attributeName) || !written.insert(attributeName).second) continue;
        out += L' ';
        out += attribute->GetXHTML();
    }
}

// Returns true only when the start tag was written and children follow, which leaves the closing
// tag to LeaveHTML. On false the node is already complete, closing tag included where it has one.
bool EnterHTML(std::wstring& out, CTagNode& node, const CTagElement* container) {
    if (node.IsText()) {
        AppendTextHTML(out, static_cast<CTagTextNode&>(node).GetValue(), container);
        return false;
    }
    if (!node.IsElement()) {
        out += node.GetHTML();
        return false;
    }
    auto& element = static_cast<CTagElement&>(node);
    AppendStartTag(out, element);
    if (!element.Nodes().Empty()) {
        out += L'>';
        return true;
    }
    // The explicit closing tag wins when both flags are set. An empty element named x gives
    // <x></x> if explicitly terminated, <x/> if only self-closed, and a bare <x> if neither, so
    // the form that was read survives rewriting.
    if (element.IsExplicitlyTerminated()) {
        out.append(L"></").append(element.GetName()).append(L">");
    } else if (element.IsSelfClosed()) {
        out += L"/>";
    } else {
        out += L'>';
    }
    return false;
}

void LeaveHTML(std::wstring& out, const CTagElement& element) {
    out.append(L"</").append(element.GetName()).append(L">");
}

bool EnterXHTML(std::wstring& out, CTagNode& node) {
    if (!node.IsElement()) {
        // Script and style bodies are escaped here as well, unlike in HTML: an XML reader decodes
        // entities inside those elements too.
        out += node.IsText() ? XhtmlEscape(static_cast<CTagTextNode&>(node).GetValue())
                             : node.GetXHTML();
        return false;
    }
    auto& element = static_cast<CTagElement&>(node);
    // This changes the tree, so a later GetHTML shows the namespace as well. The lookup keeps a
    // second call from adding it again and leaves an existing xmlns value alone.
    if (element.GetName() == L"html" && element.Attributes().IndexOf(L"xmlns") < 0) {
        element.Attributes().Add(L"xmlns", kXhtmlNamespace);
    }
    const std::wstring name = txtutil::wcs_lower_copy(element.GetName());
    // An element whose name XML cannot spell is written as its content alone.
    if (!IsXhtmlName(name)) return true;
    AppendXhtmlStartTag(out, name, element.Attributes());
    // HTML's two termination flags play no part here: XML requires every element to be closed, so
    // a childless one always gets the short form.
    if (element.Nodes().Empty()) {
        out += L"/>";
        return false;
    }
    out += L'>';
    return true;
}

void LeaveXHTML(std::wstring& out, const CTagElement& element) {
    const std::wstring name = txtutil::wcs_lower_copy(element.GetName());
    // Must repeat the name test of EnterXHTML, which also returns true for an element whose start
    // tag it left out; otherwise a closing tag would appear without its opening one.
    if (IsXhtmlName(name)) out.append(L"</").append(name).append(L">");
}

// Tags add nothing and no separator is put between runs, so <b>a</b>b reads as ab. Text is taken
// unescaped, script and style bodies included.
bool EnterText(std::wstring& out, CTagNode& node) {
    if (node.IsElement()) return true;
    if (node.IsText()) {
        out += static_cast<CTagTextNode&>(node).GetValue();
    } else {
        out += node.GetText();
    }
    return false;
}

}  // namespace

CTagElement::~CTagElement() {
    // Release the subtree from a flat work list: chained shared_ptr releases
    // would recurse once per level of a deep tree.
    std::vector<std::shared_ptr<CTagNode>> pending = m_nodes.TakeAll();
    while (!pending.empty()) {
        std::shared_ptr<CTagNode> node = std::move(pending.back());
        pending.pop_back();
        // A count of 1 means this work list holds the last reference, so the node dies at the end
        // of this pass. Taking its children first leaves its own destructor an empty list. A node
        // still held elsewhere keeps its children.
        if (node.use_count() == 1 && node->IsElement()) {
            for (auto& child : static_cast<CTagElement&>(*node).m_nodes.TakeAll()) {
                pending.push_back(std::move(child));
            }
        }
    }
}

bool CTagElement::NoEscaping() const {
    return txtutil::wcs_equal_nocase(m_name, L"script") ||
           txtutil::wcs_equal_nocase(m_name, L"style");
}

std::wstring CTagElement::GetAttributeString(const std::wstring& name,
                                             const std::wstring& def) const {
    auto attribute = m_attributes.FindByName(name);
    return attribute ? attribute->GetValue() : def;
}

int CTagElement::GetAttributeInt(const std::wstring& name, int def) const {
    auto attribute = m_attributes.FindByName(name);
    int value = def;
    // The parse result is ignored, so returning def for an unreadable value relies on the parser
    // leaving value untouched when it fails.
    if (attribute) txtutil::try_parse_wcs_to_int(attribute->GetValue(), value);
    return value;
}

double CTagElement::GetAtributeDouble(const std::wstring& name, double def) const {
    auto attribute = m_attributes.FindByName(name);
    double value = def;
    if (attribute) txtutil::try_parse_wcs_to_val(attribute->GetValue(), value);
    return value;
}

bool CTagElement::GetAttributeBoolen(const std::wstring& name, bool def) const {
    auto attribute = m_attributes.FindByName(name);
    int value = 0;
    // Here the parse result is checked, because value starts at 0 and would otherwise turn an
    // unreadable attribute into false instead of def. With def true, a value of 2 gives false and
    // a missing attribute gives true.
    if (!attribute || !txtutil::try_parse_wcs_to_int(attribute->GetValue(), value)) return def;
    return value == 1;
}

std::wstring CTagElement::ToString() const {
    std::wstring out = L"<" + m_name;
    for (const auto& attribute : m_attributes) {
        out += L' ';
        out += attribute->ToString();
    }
    out += L'>';
    return out;
}

std::wstring CTagElement::GetHTML() const {
    std::wstring out;
    auto& self = const_cast<CTagElement&>(*this);  // the walk only reads
    // The walk starts without a container even if this element has a parent; text below gets its
    // container from the walk itself, so a script element written alone still keeps its body
    // unescaped.
    WalkNode(
        self, nullptr, [&](CTagNode& n, CTagElement* in) { return EnterHTML(out, n, in); },
        [&](CTagElement& e) { LeaveHTML(out, e); });
    return out;
}

std::wstring CTagElement::GetXHTML() {
    std::wstring out;
    WalkNode(
        *this, nullptr, [&](CTagNode& n, CTagElement*) { return EnterXHTML(out, n); },
        [&](CTagElement& e) { LeaveXHTML(out, e); });
    return out;
}

std::wstring CTagElement::GetText() const {
    std::wstring out;
    auto& self = const_cast<CTagElement&>(*this);  // the walk only reads
    WalkNode(
        self, nullptr, [&](CTagNode& n, CTagElement*) { return EnterText(out, n); },
        [](CTagElement&) {});
    return out;
}

std::wstring NodesHTML(const CTagNodeCollection& nodes) {
    std::wstring out;
    WalkNodes(
        nodes, nullptr, [&](CTagNode& n, CTagElement* in) { return EnterHTML(out, n, in); },
        [&](CTagElement& e) { LeaveHTML(out, e); });
    return out;
}

std::wstring NodesXHTML(const CTagNodeCollection& nodes) {
    std::wstring out;
    WalkNodes(
        nodes, nullptr, [&](CTagNode& n, CTagElement*) { return EnterXHTML(out, n); },
        [&](CTagElement& e) { LeaveXHTML(out, e); });
    return out;
}

std::wstring NodesText(const CTagNodeCollection& nodes) {
    std::wstring out;
    WalkNodes(
        nodes, nullptr, [&](CTagNode& n, CTagElement*) { return EnterText(out, n); },
        [](CTagElement&) {});
    return out;
}

}  // namespace qztagparser
