// The EP header: a comma-separated list of endpoints.
#pragma once

#include <vector>

#include "qzprotocol/PelqHeader.h"

namespace qzprotocol::pelq {

class CPelqEndPointsHeader : public CPelqHeader {
public:
    CPelqEndPointsHeader()
        : CPelqHeader(kUpperName, kPelqHeaderName<pelq_header_name::EndPoints>) {}
    explicit CPelqEndPointsHeader(const std::wstring& text);
    // The value becomes the endpoints joined with ", ".
    explicit CPelqEndPointsHeader(const std::vector<std::wstring>& endpoints);

    void Parse(const std::wstring& text) override;
    // The endpoint at that position; empty text past the end, since the list comes from the
    // server and its length is not ours to trust.
    std::wstring operator[](std::size_t index) const;
    const std::vector<std::wstring>& EndPoints() const { return m_endpoints; }

private:
    std::vector<std::wstring> m_endpoints;
};

}  // namespace qzprotocol::pelq
