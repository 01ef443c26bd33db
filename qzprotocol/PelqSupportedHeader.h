// The Supported header: one supported ability; the header may repeat. Plain text with parameters.
#pragma once

#include "qzprotocol/PelqHeader.h"

namespace qzprotocol::pelq {

class CPelqSupportedHeader : public CPelqNamedHeader<pelq_header_name::Supported> {
public:
    using CPelqNamedHeader::CPelqNamedHeader;
};

}  // namespace qzprotocol::pelq
