// The ReferTo header: the address a request refers to. Plain text with parameters.
#pragma once

#include "qzprotocol/PelqHeader.h"

namespace qzprotocol::pelq {

class CPelqReferToHeader : public CPelqNamedHeader<pelq_header_name::ReferTo> {
public:
    using CPelqNamedHeader::CPelqNamedHeader;
};

}  // namespace qzprotocol::pelq
