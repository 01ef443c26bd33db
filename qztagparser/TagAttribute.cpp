/*
 * Turns name and value pairs into markup and keeps them in an ordered list. The plain and HTML
 * forms share one writer and differ only in whether the value is encoded first; the XHTML form
 * builds its own text because it always writes a value. Lookup by name is one linear scan, and its
 * index doubles as the presence test.
 */
#include "qztagparser/TagAttribute.h"

#include "qztagparser/TxtUtil.h"
#include "qztagparser/XhtmlText.h"

namespace qztagparser {

namespace {

std::wstring Written(const std::wstring& name, const std::wstring& value) {
    if (value.empty()) return name;
    std::wstring out;
    // The 3 extra characters are the equals sign and two quotes: id and x take 2 + 1 + 3 = 6.
    out.reserve(name.size() + value.size() + 3);
    out.append(name).append(L"=\"").append(value).append(L"\"");
    return out;
}

}  // namespace

std::wstring CTagAttribute::ToString() const { return Written(m_name, m_value); }

std::wstring CTagAttribute::GetHTML() const { return Written(m_name, HtmlEncode(m_value)); }

// GetXHTML takes its name from here too, so a caller checking for duplicates sees exactly the name
// that gets written.
std::wstring CTagAttribute::GetXHTMLName() const {
    return m_value.empty() ? txtutil::wcs_lower_copy(m_name) : m_name;
}

std::wstring CTagAttribute::GetXHTML() const {
    // XML has no bare attribute names, so an empty value is written out as "".
    return GetXHTMLName() + L"=\"" + XhtmlEscape(m_value) + L"\"";
}

void CHtmlAttributeCollection::Add(std::shared_ptr<CTagAttribute> attribute) {
    m_attributes.push_back(std::move(attribute));
}

void CHtmlAttributeCollection::Add(std::wstring name, std::wstring value) {
    m_attributes.push_back(std::make_shared<CTagAttribute>(std::move(name), std::move(value)));
}

void CHtmlAttributeCollection::SetAt(int i, std::shared_ptr<CTagAttribute> attribute) {
    m_attributes.insert(m_attributes.begin() + i, std::move(attribute));
}

int CHtmlAttributeCollection::IndexOf(const std::wstring& name) const {
    for (size_t i = 0; i < m_attributes.size(); ++i) {
        if (txtutil::wcs_equal_nocase(m_attributes[i]->GetName(), name)) return static_cast<int>(i);
    }
    return -1;
}

std::shared_ptr<CTagAttribute> CHtmlAttributeCollection::FindByName(
    const std::wstring& name) const {
    int i = IndexOf(name);
    return i < 0 ? nullptr : m_attributes[i];
}

}  // namespace qztagparser
