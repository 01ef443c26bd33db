// The Unsupported header: an ability the receiver lacks. Plain text with parameters.
#pragma once

#include "qzprotocol/PelqHeader.h"

namespace qzprotocol::pelq {

class CPelqUnsupportedHeader : public CPelqNamedHeader<pelq_header_name::Unsupported> {
public:
    using CPelqNamedHeader::CPelqNamedHeader;
};

}  // namespace qzprotocol::pelq
