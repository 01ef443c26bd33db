// The F header: the sender's address, with the parameters "epid" (endpoint id) and "p".
#pragma once

#include "qzprotocol/PelqHeader.h"

namespace qzprotocol::pelq {

class CPelqFromHeader : public CPelqNamedHeader<pelq_header_name::From> {
public:
    using CPelqNamedHeader::CPelqNamedHeader;
    // Always adds "epid", even empty, so the written line ends with "epid=".
    CPelqFromHeader(const std::wstring& address, const std::wstring& epid);

    // The value of "epid", or empty text.
    std::wstring Epid() const;
    // The address followed by ";epid=..." and then ";p=...", each when present, whatever the
    // order of the parameters; this is how callers compare senders. The written line keeps the
    // parameters as they are.
    std::wstring Value() const override;
    using CPelqHeader::Value;
};

}  // namespace qzprotocol::pelq
