/*
 * Stores a sender address with its parameters and rebuilds one comparable text from both.
 */
#include "qzprotocol/PelqFromHeader.h"

namespace qzprotocol::pelq {

CPelqFromHeader::CPelqFromHeader(const std::wstring& address, const std::wstring& epid) {
    // Stored whole apart from trimming: a ";" inside the address starts no parameter here.
    CPelqHeader::Value(address);
    AddParameter(L"epid", epid);
}

std::wstring CPelqFromHeader::Epid() const {
    const auto epid = GetParameter(std::wstring(L"epid"));
    return epid ? epid->Value() : std::wstring();
}

std::wstring CPelqFromHeader::Value() const {
    std::wstring value = StoredValue();
    for (const wchar_t* name : {L"epid", L"p"}) {
        // Of several parameters with the same name, the first counts.
        if (const auto parameter = GetParameter(std::wstring(name))) {
            value.append(1, L';').append(parameter->ToString());
        }
    }
    return value;
}

}  // namespace qzprotocol::pelq
