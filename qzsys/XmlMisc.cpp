/*
 * Copies and writes the leaf nodes of the tree and maintains an element's attribute list. Clones
 * are made with new through the constructors that take no arena, so they do not depend on the
 * arena of their source. Attribute records are released through CXmlArena::Destroy with their own
 * InArena answer, which lets heap and arena records share one list.
 */
#include "qzsys/XmlMisc.h"

#include <cwchar>

#include "qzsys/XmlTextWriter.h"
#include "qzsys/XmlUtil.h"

namespace qzsys {
namespace xml {

void CXmlText::WriteTo(CXmlWriter& writer) const {
    if (m_cdata) {
        writer.WriteCData(Value());
    } else {
        writer.WriteString(Value());
    }
}

CXmlNode* CXmlText::Clone() const { return new CXmlText(Value(), m_cdata); }

void CXmlText::CopyTo(CXmlText& target) const {
    CXmlNode::CopyTo(target);
    target.m_cdata = m_cdata;
}

CXmlNode* CXmlComment::Clone() const { return new CXmlComment(Value()); }

CXmlNode* CXmlDeclaration::Clone() const {
    return new CXmlDeclaration(m_version, m_encoding, m_standalone);
}

void CXmlDeclaration::CopyTo(CXmlDeclaration& target) const {
    target.m_version = m_version;
    target.m_encoding = m_encoding;
    target.m_standalone = m_standalone;
}

bool CXmlAttributeSet::Add(CXmlAttribute* attribute) {
    // When this returns false the caller's pointer is dead, since ownership passed in either way.
    if (Find(attribute->Name()) != nullptr) {
        CXmlArena::Destroy(attribute, attribute->InArena());
        return false;
    }
    Append(attribute);
    return true;
}

CXmlAttribute* CXmlAttributeSet::Find(std::wstring_view name) const {
    for (CXmlAttribute* a = m_first; a; a = a->m_next) {
        if (xmlutil::same_text(a->Name(), name)) return a;
    }
    return nullptr;
}

void CXmlAttributeSet::Remove(const CXmlAttribute* attribute) {
    // The argument serves only as a name; the record destroyed is the one Find returns.
    CXmlAttribute* a = Find(attribute->Name());
    if (a == nullptr) return;
    (a->m_prev ? a->m_prev->m_next : m_first) = a->m_next;
    (a->m_next ? a->m_next->m_prev : m_last) = a->m_prev;
    CXmlArena::Destroy(a, a->InArena());
}

void CXmlAttributeSet::Clear() {
    for (CXmlAttribute* a = m_first; a;) {
        // Read before Destroy, which ends the life of the record holding the link.
        CXmlAttribute* next = a->m_next;
        CXmlArena::Destroy(a, a->InArena());
        a = next;
    }
    m_first = m_last = nullptr;
}

}  // namespace xml
}  // namespace qzsys
