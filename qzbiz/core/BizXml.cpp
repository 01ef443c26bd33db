/*
 * Reads and updates values in XML trees and merges one tree into another. A value is the text node
 * that comes first inside an element. The update functions find or append the named child and
 * write its text inside Guarded, which reports failures as false; the readers fetch the same text
 * node and convert it. Merging walks the source recursively and changes the destination in place,
 * or replaces it where names are ambiguous.
 */
#include "qzbiz/core/BizXml.h"

#include <cwchar>
#include <memory>

#include "qzsys/QzException.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlMisc.h"

namespace qzbiz {
namespace bizxml {

namespace {

using qzsys::xml::CXmlText;
using qzsys::xml::NODE_ELEMENT;
using qzsys::xml::NODE_TEXT;

// Nodes that carry the name but are not elements are passed over, and a new element is appended
// only when no real one exists.
CXmlElement* FindOrAppendChild(CXmlNode* parent, const std::wstring& name) {
    for (CXmlNode* child = parent->FirstChild(name); child != nullptr;
         child = child->NextSibling(name)) {
        if (CXmlElement* element = child->ToElement()) {
            return element;
        }
    }
    auto* element = new CXmlElement(name);
    parent->LinkEndChild(element);
    return element;
}

// Only the first child counts: text that follows a nested element is not seen and gives null.
CXmlText* ValueNode(const CXmlNode* element) {
    CXmlNode* first = element == nullptr ? nullptr : element->FirstChild();
    return first == nullptr ? nullptr : first->ToText();
}

void SetValueText(CXmlElement* element, const std::wstring& value) {
    if (CXmlText* text = ValueNode(element)) {
        text->SetValue(value);
        return;
    }
    // The old children have to go so that the new text becomes the first child, the only place
    // where ValueNode looks.
    element->Clear();
    element->LinkEndChild(new CXmlText(value));
}

// Copies the view because wcstol needs a terminated string. Parsing stops at the first character
// that is no digit of the base: "12ab" in base 10 gives 12, and text without leading digits gives
// 0. Numbers out of range are clamped to the limits of long.
long ReadLong(std::wstring_view view, int base) {
    std::wstring text(view);
    qzsys::txtutil::wcs_trim(text, L" \t");
    return std::wcstol(text.c_str(), nullptr, base);
}

// Runs an update and turns a qz_exception into false; other exceptions pass through. Changes made
// before the exception are not undone, so an appended empty element can remain.
template <class Update>
bool Guarded(CXmlNode* parent, Update update) {
    if (parent == nullptr) {
        return false;
    }
    try {
        update();
        return true;
    } catch (const qz_exception&) {
        return false;
    }
}

}  // namespace

bool update_xmlnode_wstring(CXmlNode* parent, const std::wstring& name, const std::wstring& value) {
    return Guarded(parent, [&] { SetValueText(FindOrAppendChild(parent, name), value); });
}

bool update_xmlnode_bool(CXmlNode* parent, const std::wstring& name, bool value) {
    return update_xmlnode_wstring(parent, name, qzsys::txtutil::bool_to_wcs(value));
}

bool update_xmlnode_int(CXmlNode* parent, const std::wstring& name, long value, int base) {
    return Guarded(parent, [&] {
        CXmlElement* element = FindOrAppendChild(parent, name);
        if (const CXmlText* text = ValueNode(element)) {
            // An equal number keeps its present spelling: "007" stays as it is when 7 is written
            // in base 10.
            if (ReadLong(text->Value(), base) == value) {
                return;
            }
        }
        SetValueText(element, std::to_wstring(value));
    });
}

// Accepts a null parent, so lookups can be chained without a check at each level.
const CXmlElement* first_child_element(const CXmlNode* parent, std::wstring_view name) {
    for (const CXmlNode* node = parent == nullptr ? nullptr : parent->FirstChild(name);
         node != nullptr; node = node->NextSibling(name)) {
        if (const CXmlElement* element = node->ToElement()) return element;
    }
    return nullptr;
}

bool get_wstring_from_xmlnode(const CXmlElement* element, std::wstring& value) {
    return element != nullptr && element->GetElementText(value);
}

bool get_bool_from_xmlnode(const CXmlElement* element, bool& value) {
    const CXmlText* text = ValueNode(element);
    if (text == nullptr) {
        return false;
    }
    // The parse result is not passed on: true means that a text was present, not that it was a
    // valid boolean.
    qzsys::txtutil::try_parse_wcs_to_bool(text->Value(), value);
    return true;
}

bool get_int_from_xmlnode(const CXmlElement* element, long& value, int base) {
    const CXmlText* text = ValueNode(element);
    if (text == nullptr) {
        return false;
    }
    value = ReadLong(text->Value(), base);
    return true;
}

namespace {

// The long read, stored into the narrower output type as it is.
template <class T>
bool GetNarrowed(const CXmlElement* element, T& value, int base) {
    long read = 0;
    if (!get_int_from_xmlnode(element, read, base)) {
        return false;
    }
    // Out-of-range numbers wrap instead of failing: "-1" read as uint32_t gives 4294967295.
    value = static_cast<T>(read);
    return true;
}

}  // namespace

bool get_int32_from_xmlnode(const CXmlElement* element, int32_t& value, int base) {
    return GetNarrowed(element, value, base);
}

bool get_uint32_from_xmlnode(const CXmlElement* element, uint32_t& value, int base) {
    return GetNarrowed(element, value, base);
}

}  // namespace bizxml

namespace {

using qzsys::xml::CXmlElement;
using qzsys::xml::CXmlNode;
using qzsys::xml::NODE_ELEMENT;
using qzsys::xml::NODE_TEXT;

// Source attributes overwrite those of the same name and the destination's others stay. Nodes that
// are not elements, such as a document, are left alone.
void CopyAttributes(CXmlNode* destination, const CXmlNode* source) {
    CXmlElement* to = destination->ToElement();
    const CXmlElement* from = source->ToElement();
    if (to == nullptr || from == nullptr) {
        return;
    }
    for (auto* attribute = from->FirstAttribute(); attribute != nullptr;
         attribute = attribute->Next()) {
        to->SetAttribute(attribute->Name(), attribute->Value());
    }
}

void ReplaceContent(CXmlNode* destination, const CXmlNode* child) {
    destination->Clear();
    destination->LinkEndChild(child->Clone());
}

// Returns false when the destination was replaced (and destroyed).
bool Merge(CXmlNode* destination, const CXmlNode* source) {
    // Merging <a y="2"><b>2</b><c/></a> into <a x="1"><b>1</b></a> gives <a x="1"
    // y="2"><b>2</b><c/></a>: y is added, the single b is merged and takes the new text, and c is
    // cloned because it has no namesake.
    CopyAttributes(destination, source);
    for (const CXmlNode* child = source->FirstChild(); child != nullptr;
         child = child->NextSibling()) {
        if (child->Type() == NODE_TEXT) {
            // Text replaces the whole content, including children merged earlier in this loop;
            // later source children are then merged into what is left.
            ReplaceContent(destination, child);
            continue;
        }
        if (child->Type() != NODE_ELEMENT) {
            continue;
        }
        CXmlNode* namesake = destination->FirstChild(child->Value());
        if (namesake == nullptr) {
            destination->LinkEndChild(child->Clone());
        } else if (namesake->NextSibling(child->Value()) == nullptr) {
            if (namesake->Type() == NODE_ELEMENT) {
                // The result can be ignored: if the namesake was replaced, its successor already
                // hangs under this destination, and the loop does not use the old pointer again.
                Merge(namesake, child);
            } else {
                ReplaceContent(destination, child);
            }
        } else {
            // With several namesakes nothing tells which one the child belongs to, so the source's
            // clone takes the place of the whole destination, at the end of the parent's children.
            // The destination must not be touched after RemoveChild, hence the immediate return.
            CXmlNode* parent = destination->Parent();
            if (parent != nullptr) {
                parent->RemoveChild(destination);
                parent->LinkEndChild(source->Clone());
                return false;
            }
            // A top-level node (a document holding several roots of one name)
            // has no parent to be replaced in: it takes the source's content.
            destination->Clear();
            for (const CXmlNode* c = source->FirstChild(); c != nullptr; c = c->NextSibling()) {
                destination->LinkEndChild(c->Clone());
            }
            // All source children have just been copied, so continuing the loop would merge the
            // remaining ones a second time.
            return true;
        }
    }
    return true;
}

}  // namespace

// A destination that has a parent may be destroyed here, and the caller is not told. Fetch it
// again from its parent before further use.
void merge_xml(CXmlNode* destination, const CXmlNode* source) {
    if (destination == nullptr || source == nullptr) {
        return;
    }
    Merge(destination, source);
}

}  // namespace qzbiz
