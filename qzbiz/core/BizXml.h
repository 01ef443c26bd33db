// Settings as XML: one value as the text of a child element, and the laying of
// one XML tree over another (a stored configuration over a default one).
//
// The value text of an element is its first child when that child is a text
// node. Booleans are written "true"/"false", integers in decimal. Main thread
// or any single thread that owns the tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qzsys/XmlElement.h"
#include "qzsys/XmlNode.h"

namespace qzbiz {
namespace bizxml {

using qzsys::xml::CXmlElement;
using qzsys::xml::CXmlNode;

// Sets the value text of the parent's first child element `name`, creating the
// element when there is none. False when the XML layer refused.
bool update_xmlnode_wstring(CXmlNode* parent, const std::wstring& name, const std::wstring& value);
bool update_xmlnode_bool(CXmlNode* parent, const std::wstring& name, bool value);
// An existing text that reads as the same number in `base` is kept as it is.
bool update_xmlnode_int(CXmlNode* parent, const std::wstring& name, long value, int base = 10);

// The parent's first child element named `name` (nodes of other kinds with that
// name are passed over); null when there is none or no parent.
const CXmlElement* first_child_element(const CXmlNode* parent, std::wstring_view name);

// False when the element has no value text; the output is then unchanged.
bool get_wstring_from_xmlnode(const CXmlElement* element, std::wstring& value);
bool get_bool_from_xmlnode(const CXmlElement* element, bool& value);
// The text, trimmed of blanks and tabs, read as a signed integer in `base`
// from its leading digits (none give 0).
bool get_int_from_xmlnode(const CXmlElement* element, long& value, int base = 10);
bool get_int32_from_xmlnode(const CXmlElement* element, int32_t& value, int base = 10);
bool get_uint32_from_xmlnode(const CXmlElement* element, uint32_t& value, int base = 10);

}  // namespace bizxml

// Lays the source tree over the destination: attributes are added or replaced,
// a text replaces the destination's content, an element merges into its only
// namesake, is appended when there is none, and replaces the destination
// element as a whole when the destination holds several. Either node missing:
// nothing happens.
void merge_xml(qzsys::xml::CXmlNode* destination, const qzsys::xml::CXmlNode* source);

}  // namespace qzbiz
