// The ReferredBy header: who referred the request. Plain text with parameters.
#pragma once

#include "qzprotocol/PelqHeader.h"

namespace qzprotocol::pelq {

class CPelqReferredByHeader : public CPelqNamedHeader<pelq_header_name::ReferredBy> {
public:
    using CPelqNamedHeader::CPelqNamedHeader;
};

}  // namespace qzprotocol::pelq
