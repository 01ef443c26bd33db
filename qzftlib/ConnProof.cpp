/*
 * Builds and checks the confirm that echoes a connection's key. The answering side writes the key
 * into the unit's payload as XML, and the connecting side parses the payload back and compares it
 * with the key it expects.
 */
#include "qzftlib/ConnProof.h"

#include <algorithm>
#include <cstring>

#include "qzftlib/XmlUtil.h"
#include "qzsys/TxtUtil.h"

namespace qzftlib {

using qzsys::xml::CXmlElement;

void MakeKeyedConnConfirm(TPoolData& unit, const TCompressType& type, bool withBody,
                          const std::wstring& key) {
    CFileSessionHelper::MakeConnConfirmHead(unit);
    CXmlElement root(L"arg");
    auto* conn = new CXmlElement(L"conn");
    conn->SetAttribute(L"auth", key);
    root.LinkEndChild(conn);
    if (withBody) {
        auto* compression = new CXmlElement(L"Compression");
        // An empty Compression element therefore means that a choice was offered and LZ-77 was not
        // taken.
        if (type.lz77) compression->LinkEndChild(new CXmlElement(L"LZ-77"));
        root.LinkEndChild(compression);
    }
    const std::string text = qzsys::txtutil::convert_wcs_to_utf8(root.ToString());
    const std::size_t n = std::min(text.size(), kMaxPayload);
    std::memcpy(unit.payload, text.data(), n);
    // The terminator is written only when there is room, and length never counts it.
    if (n < kMaxPayload) unit.payload[n] = 0;
    unit.length = static_cast<std::uint16_t>(n);
}

bool ConnConfirmEchoesKey(const TPoolData& unit, const std::wstring& key) {
    // An empty key is refused first, because a confirm with auth="" would otherwise match it.
    if (key.empty() || unit.kind != kKindConnControl || unit.command != kCmdConnConfirm)
        return false;
    // The length comes from the unit, so it is capped at the payload size before any byte is read;
    // strnlen then ends the text at a zero byte if one comes earlier.
    const std::size_t n = std::min<std::size_t>(unit.length, kMaxPayload);
    const std::string text(reinterpret_cast<const char*>(unit.payload),
                           strnlen(reinterpret_cast<const char*>(unit.payload), n));
    CParsedXml xml(text);
    const CXmlElement* root = xml.Root(L"arg");
    if (!root) return false;
    const CXmlElement* conn = FirstElement(*root, L"conn");
    return conn && Attr(*conn, L"auth") == key;
}

}  // namespace qzftlib
