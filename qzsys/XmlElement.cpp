/*
 * Builds, edits, copies and writes XML elements with their attributes and children. Parsing runs
 * through ReadFrom, which pulls tokens from the reader, keeps the open elements on a stack and
 * passes text, CDATA and comments to AppendContent. What parsing creates comes from the arena
 * passed along, or from the heap when that is null; cloned elements and a text node added by
 * SetElementText are on the heap. Writing and cloning follow parent and sibling links, so the tree
 * must not change meanwhile.
 */
#include "qzsys/XmlElement.h"

#include <memory>
#include <vector>

#include "qzsys/TxtUtil.h"
#include "qzsys/XmlReader.h"
#include "qzsys/XmlTextWriter.h"
#include "qzsys/XmlUtil.h"

namespace qzsys {
namespace xml {

namespace {

// Leaves the element open in the writer: the caller owes one WriteEndElement() once the children
// are written.
void write_start_tag(const CXmlElement& element, CXmlWriter& writer) {
    writer.WriteStartElement(element.Value());
    for (const CXmlAttribute* a = element.FirstAttribute(); a; a = a->Next()) {
        writer.WriteAttributeString(a->Name(), a->Value());
    }
}

// Copies name and attributes but no children. The copy is on the heap even when the source is in
// an arena, and the caller takes it over.
CXmlElement* shallow_copy(const CXmlElement& element) {
    auto* copy = new CXmlElement(element.Value());
    for (const CXmlAttribute* a = element.FirstAttribute(); a; a = a->Next()) {
        copy->SetAttribute(a->Name(), a->Value());
    }
    return copy;
}

}  // namespace

// Writing and cloning walk the subtree with its parent links instead of
// recursing, so the depth of a tree never bounds what can be written.
void CXmlElement::WriteTo(CXmlWriter& writer) const {
    const CXmlNode* node = this;
    for (;;) {
        if (const CXmlElement* element = node->ToElement()) {
            write_start_tag(*element, writer);
            if (element->FirstChild() != nullptr) {
                node = element->FirstChild();
                continue;
            }
            writer.WriteEndElement();
        } else {
            node->WriteTo(writer);
        }
        // Climbs until a sibling is found, closing each parent left behind. For <a><b/>t</a>: b is
        // opened and closed above, t follows as its sibling, then the climb closes a and stops
        // there.
        for (;;) {
            // Tested before the sibling step, or writing a subtree would run on into the siblings
            // of its root.
            if (node == this) return;
            if (node->NextSibling() != nullptr) {
                node = node->NextSibling();
                break;
            }
            node = node->Parent();
            writer.WriteEndElement();
        }
    }
}

void CXmlElement::WriteChildrenTo(CXmlWriter& writer) const {
    for (const CXmlNode* n = FirstChild(); n; n = n->NextSibling()) n->WriteTo(writer);
}

CXmlNode* CXmlElement::Clone() const {
    std::unique_ptr<CXmlElement> root(shallow_copy(*this));
    CXmlNode* into = root.get();
    const CXmlNode* node = FirstChild();
    // Here `into` is the copy of node's parent, so the two must move down and up together.
    while (node != nullptr) {
        if (const CXmlElement* element = node->ToElement()) {
            CXmlNode* copy = into->LinkEndChild(shallow_copy(*element));
            if (element->FirstChild() != nullptr) {
                into = copy;
                node = element->FirstChild();
                continue;
            }
        } else {
            into->LinkEndChild(node->Clone());
        }
        // After a last child, both climb until a sibling turns up. Reaching this element ends the
        // walk, with `into` back at the root copy, which has no parent to climb to.
        while (node != nullptr && node->NextSibling() == nullptr) {
            node = node->Parent();
            if (node == this) {
                node = nullptr;
            } else {
                into = into->Parent();
            }
        }
        if (node != nullptr) node = node->NextSibling();
    }
    return root.release();
}

void CXmlElement::CopyTo(CXmlElement& target) const {
    CXmlNode::CopyTo(target);
    // Adds or overwrites by name; this loop removes no attribute that target has under another
    // name.
    for (const CXmlAttribute* a = FirstAttribute(); a; a = a->Next()) {
        target.SetAttribute(a->Name(), a->Value());
    }
    CloneChildrenInto(target);
}

const wchar_t* CXmlElement::Attribute(std::wstring_view name) const {
    const CXmlAttribute* a = m_attributes.Find(name);
    // Points into the attribute's own text, so a later change or removal of the attribute can
    // leave the pointer dangling.
    return a ? a->m_value.CStr() : nullptr;
}

bool CXmlElement::GetAttribute(std::wstring_view name, std::wstring& value) const {
    const CXmlAttribute* a = m_attributes.Find(name);
    if (a == nullptr) return false;
    value = a->Value();
    return true;
}

bool CXmlElement::GetAttributeInt(std::wstring_view name, int& value) const {
    const CXmlAttribute* a = m_attributes.Find(name);
    return a != nullptr && txtutil::try_parse_wcs_to_int(a->Value(), value);
}

void CXmlElement::SetAttribute(std::wstring_view name, std::wstring_view value) {
    // A loaded element's attributes and their texts join its arena, so it
    // still owns nothing outside it.
    CXmlArena* arena = TextArena();
    if (CXmlAttribute* a = m_attributes.Find(name)) {
        a->SetValue(value, arena);
        return;
    }
    // The search above found no such name, so appending keeps names unique. The ranges carry their
    // ends, so neither view needs a NUL.
    m_attributes.Append(new (arena) CXmlAttribute(
        name.data(), name.data() + name.size(), value.data(), value.data() + value.size(), arena));
}

void CXmlElement::RemoveAttribute(std::wstring_view name) {
    if (const CXmlAttribute* a = m_attributes.Find(name)) m_attributes.Remove(a);
}

const wchar_t* CXmlElement::GetElementText() const {
    const CXmlNode* first = FirstChild();
    // Only the first child counts: <a><!--x-->t</a> gives null although a text follows.
    return (first && first->Type() == NODE_TEXT) ? first->m_value.CStr() : nullptr;
}

bool CXmlElement::GetElementText(std::wstring& text) const {
    const CXmlNode* first = FirstChild();
    if (first == nullptr || first->Type() != NODE_TEXT) return false;
    text = first->Value();
    return true;
}

void CXmlElement::SetElementText(std::wstring_view text, bool cdata) {
    if (CXmlText* first = FirstChild() ? FirstChild()->ToText() : nullptr) {
        first->SetValue(text);
        first->SetCData(cdata);
    } else {
        // This node is on the heap even under a loaded element. The document's destructor may skip
        // visiting nodes only while HoldsHeapNodes() is false, so such a link has to be noted in
        // the arena.
        LinkFrontChild(new CXmlText(text, cdata));
    }
}

void CXmlElement::ClearThis() {
    Clear();
    m_attributes.Clear();
}

CXmlElement* CXmlElement::NewFromStartTag(CXmlReader& reader, CXmlArena* arena) {
    const std::wstring& name = reader.GetValue();
    // The name is copied or shared within the arena, so it does not depend on the reader's buffer
    // after the next Read().
    return new (arena) CXmlElement(name.data(), name.data() + name.size(), arena);
}

void CXmlElement::TakeAttributesFrom(CXmlReader& reader, CXmlArena* arena) {
    // A repeated name keeps its first position and takes the last value.
    for (const auto& [name, value] : reader.GetAttributes()) {
        // With a="1" b="2" a="3" the third pair finds the first attribute, leaving a="3" b="2".
        if (CXmlAttribute* a = m_attributes.Empty() ? nullptr : m_attributes.Find(name)) {
            a->SetValue(value, arena);
        } else {
            m_attributes.Append(new (arena) CXmlAttribute(name.data(), name.data() + name.size(),
                                                          value.data(), value.data() + value.size(),
                                                          arena));
        }
    }
}

void CXmlElement::AppendContent(CXmlNode& parent, CXmlReader& reader, XmlNodeKind previous,
                                CXmlArena* arena) {
    const std::wstring& value = reader.GetValue();
    const wchar_t* begin = value.data();
    const wchar_t* end = value.data() + value.size();
    switch (reader.GetNodeKind()) {
        case XML_NODE_TEXT:
            parent.LinkEndChild(new (arena) CXmlText(begin, end, false, arena));
            break;
        case XML_NODE_CDATA:
            // Adjacent sections are one text: the writer splits a "]]>" across
            // two of them.
            if (previous == XML_NODE_CDATA) {
                // Two CDATA tokens in a row mean no tag or other node came between, so the last
                // child is the text made for the first. "x]]" and ">y" join as "x]]>y".
                parent.LastChild()->m_value.Append(
                    std::wstring_view(begin, static_cast<std::size_t>(end - begin)), arena);
            } else {
                parent.LinkEndChild(new (arena) CXmlText(begin, end, true, arena));
            }
            break;
        case XML_NODE_COMMENT:
            parent.LinkEndChild(new (arena) CXmlComment(begin, end, arena));
            break;
        default:
            break;
    }
}

void CXmlElement::ReadFrom(CXmlReader& reader, CXmlArena* arena) {
    TakeAttributesFrom(reader, arena);
    // An empty tag has no end tag to wait for; reading on would consume the tokens that belong to
    // the parent.
    if (reader.GetNodeKind() == XML_NODE_EMPTY_TAG) return;
    // The open elements, innermost last: an explicit stack in place of
    // recursion, so the depth of the input is bounded by kMaxXmlDepth alone.
    std::vector<CXmlElement*> open{this};
    XmlNodeKind previous = XML_NODE_START_TAG;
    while (reader.Read()) {
        CXmlElement* parent = open.back();
        const XmlNodeKind kind = reader.GetNodeKind();
        switch (kind) {
            case XML_NODE_END_TAG:
                // The end tag must name the innermost open element, so <a><b></a> fails at </a>.
                if (!xmlutil::same_text(reader.GetValue(), parent->Value())) {
                    throw CXmlException(XML_ERROR_DOCUMENT_ILLEGAL);
                }
                open.pop_back();
                if (open.empty()) return;
                break;
            case XML_NODE_START_TAG:
            case XML_NODE_EMPTY_TAG: {
                // This element counts as the first level. With 255 open a child still fits as
                // level 256; with 256 open the next one throws, even if it is an empty tag.
                if (open.size() >= static_cast<std::size_t>(kMaxXmlDepth)) {
                    throw CXmlException(XML_ERROR_DOCUMENT_ILLEGAL);
                }
                CXmlElement* child = NewFromStartTag(reader, arena);
                // Linked before its attributes are read, so the tree already owns the child if a
                // later step throws. What was linked before a failure stays in the tree.
                parent->LinkEndChild(child);
                child->TakeAttributesFrom(reader, arena);
                if (kind == XML_NODE_START_TAG) open.push_back(child);
                break;
            }
            case XML_NODE_TEXT:
            case XML_NODE_CDATA:
            case XML_NODE_COMMENT:
                AppendContent(*parent, reader, previous, arena);
                break;
            case XML_NODE_DECLARATION:
                throw CXmlException(XML_ERROR_DOCUMENT_ILLEGAL);
        }
        // Updated for tags too, so CDATA sections on either side of a child element stay separate
        // texts.
        previous = kind;
    }
    // The input ended with elements still open, as in <a><b></b>.
    throw CXmlException(XML_ERROR_DOCUMENT_ILLEGAL);
}

}  // namespace xml
}  // namespace qzsys
