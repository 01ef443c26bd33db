/*
 * Turns XML text into typed values. CParsedXml loads the text and hands out its root; FirstElement
 * and NextElement then walk siblings through one shared scan, and ReadRanges combines them with
 * the attribute and number readers. Element pointers lead into the tree that CParsedXml owns, so
 * it must outlive their use.
 */
#include "qzftlib/XmlUtil.h"

#include <cerrno>
#include <cwchar>

#include "qzsys/TxtUtil.h"

namespace qzftlib {

using qzsys::xml::CXmlElement;
using qzsys::xml::CXmlNode;

CParsedXml::CParsedXml(const std::string& utf8) {
    Load(qzsys::txtutil::convert_utf8_to_wcs_lenient(utf8));
}

CParsedXml::CParsedXml(const std::wstring& text) { Load(text); }

void CParsedXml::Load(const std::wstring& text) {
    auto doc = std::make_unique<qzsys::xml::CXmlDocument>();
    try {
        doc->LoadXml(text);
    } catch (...) {
        return;  // not well-formed: no root
    }
    // Stored only after LoadXml succeeded, so a non-null m_doc means the text parsed.
    m_doc = std::move(doc);
}

CXmlElement* CParsedXml::Root(std::wstring_view name) const {
    if (!m_doc) return nullptr;
    CXmlElement* root = nullptr;
    for (CXmlNode* n = m_doc->FirstChild(); n; n = n->NextSibling()) {
        if (CXmlElement* e = n->ToElement()) {
            if (root) return nullptr;  // more than one root
            root = e;
        }
    }
    return root && root->Value() == name ? root : nullptr;
}

namespace {
const CXmlElement* FromHere(const CXmlNode* n, std::wstring_view name) {
    for (; n; n = n->NextSibling())
        if (const CXmlElement* e = n->ToElement())
            if (e->Value() == name) return e;
    return nullptr;
}
}  // namespace

const CXmlElement* FirstElement(const CXmlNode& parent, std::wstring_view name) {
    return FromHere(parent.FirstChild(), name);
}

const CXmlElement* NextElement(const CXmlNode& node, std::wstring_view name) {
    // Starts after the given node; starting at it would return the same element again and
    // ReadRanges would never end.
    return FromHere(node.NextSibling(), name);
}

std::wstring Attr(const CXmlElement& element, std::wstring_view name) {
    const wchar_t* value = element.Attribute(name);
    // A missing attribute and an empty one look the same to callers.
    return value ? std::wstring(value) : std::wstring();
}

std::int64_t ToInt64(const std::wstring& text) {
    wchar_t* end = nullptr;
    // wcstoll sets errno on overflow but does not clear it, so a stale ERANGE would turn a good
    // number into 0. Trailing text is ignored: "12ab" reads as 12.
    errno = 0;
    const long long v = std::wcstoll(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE) return 0;
    return v;
}

std::uint64_t ToUInt64(const std::wstring& text) {
    // A signed number is no byte position; reading "-1" as 2^64 - 1 would be.
    if (text.find(L'-') != std::wstring::npos) return 0;
    wchar_t* end = nullptr;
    errno = 0;
    const unsigned long long v = std::wcstoull(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE) return 0;
    return v;
}

std::vector<TIndexStruct> ReadRanges(const CXmlElement& parent) {
    std::vector<TIndexStruct> ranges;
    for (auto* i = FirstElement(parent, L"i"); i; i = NextElement(*i, L"i")) {
        const std::wstring s = Attr(*i, L"s"), e = Attr(*i, L"e");
        // Stops rather than skips: ranges before the incomplete one are kept, later ones are not
        // read.
        if (s.empty() || e.empty()) break;
        ranges.push_back(TIndexStruct{ToUInt64(s), ToUInt64(e)});
    }
    return ranges;
}

}  // namespace qzftlib
