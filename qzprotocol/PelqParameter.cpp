/*
 * Stores a parameter in normal form, so that writing it back needs no further clean-up: " Tag "
 * with " Ab " is kept as "tag" and "Ab" and written "tag=Ab".
 */
#include "qzprotocol/PelqParameter.h"

#include "qzsys/TxtUtil.h"

namespace qzprotocol::pelq {

using namespace qzsys::txtutil;

CPelqParameter::CPelqParameter(std::wstring_view name, std::wstring_view value)
    : m_name(PelqTrimmed(name)), m_value(PelqTrimmed(value)) {
    wcs_make_lower(m_name);
}

void CPelqParameter::Name(std::wstring_view name) {
    m_name.assign(PelqTrimmed(name));
    wcs_make_lower(m_name);
}

void CPelqParameter::Value(std::wstring_view value) { m_value.assign(PelqTrimmed(value)); }

std::wstring CPelqParameter::ToString() const {
    // Only the name decides the form: an empty value after a name still gives "tag=".
    if (m_name.empty()) return m_value;
    std::wstring text;
    text.reserve(m_name.size() + 1 + m_value.size());
    text.append(m_name).append(1, L'=').append(m_value);
    return text;
}

}  // namespace qzprotocol::pelq
