/*
 * Keeps an endpoint list and the header's text side by side: parsing derives the list from the
 * text, the vector constructor derives the text from the list.
 */
#include "qzprotocol/PelqEndPointsHeader.h"

#include "qzsys/TxtUtil.h"

namespace qzprotocol::pelq {

using namespace qzsys::txtutil;

CPelqEndPointsHeader::CPelqEndPointsHeader(const std::wstring& text) : CPelqEndPointsHeader() {
    CPelqEndPointsHeader::Parse(text);
}

CPelqEndPointsHeader::CPelqEndPointsHeader(const std::vector<std::wstring>& endpoints)
    : CPelqEndPointsHeader() {
    m_endpoints = endpoints;
    std::wstring joined;
    for (const std::wstring& endpoint : endpoints) {
        if (!joined.empty()) joined.append(L", ");
        joined.append(endpoint);
    }
    Value(joined);
}

void CPelqEndPointsHeader::Parse(const std::wstring& text) {
    // Sets the value and parameters only: for "a:1, b:2;x=1" the value is "a:1, b:2", while the
    // list built below ends with "b:2;x=1".
    ParseBase(text);
    // The list is read from the whole text, parameters included, as the service writes it.
    std::vector<std::wstring> pieces;
    wcs_split(text, L",", pieces);
    for (std::wstring& piece : pieces) {
        wcs_trim(piece, kPelqBlanks);
        // Appends, so entries already in the list stay.
        m_endpoints.push_back(std::move(piece));
    }
}

std::wstring CPelqEndPointsHeader::operator[](std::size_t index) const {
    return index < m_endpoints.size() ? m_endpoints[index] : std::wstring();
}

}  // namespace qzprotocol::pelq
