// Small readers over the system XML tree shared by the engine's payload and
// resume-file code. Contract: nothing here throws; text that does not parse
// gives no root, a missing attribute reads as empty text and number text that
// is empty or not a number reads as 0.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qzftlib/FileSessionHelper.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/XmlElement.h"

namespace qzftlib {

class CParsedXml {
public:
    explicit CParsedXml(const std::string& utf8);
    explicit CParsedXml(const std::wstring& text);
    // The root element when the text holds exactly one root of that name.
    qzsys::xml::CXmlElement* Root(std::wstring_view name) const;

private:
    void Load(const std::wstring& text);
    std::unique_ptr<qzsys::xml::CXmlDocument> m_doc;
};

const qzsys::xml::CXmlElement* FirstElement(const qzsys::xml::CXmlNode& parent,
                                            std::wstring_view name);
const qzsys::xml::CXmlElement* NextElement(const qzsys::xml::CXmlNode& node,
                                           std::wstring_view name);
std::wstring Attr(const qzsys::xml::CXmlElement& element, std::wstring_view name);
std::int64_t ToInt64(const std::wstring& text);
std::uint64_t ToUInt64(const std::wstring& text);
// The "i" children's {s, e} ranges, stopping at the first with an empty bound.
std::vector<TIndexStruct> ReadRanges(const qzsys::xml::CXmlElement& parent);

}  // namespace qzftlib
