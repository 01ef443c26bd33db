// The SV header: written by the client, dropped on receipt. Plain text with parameters.
#pragma once

#include "qzprotocol/PelqHeader.h"

namespace qzprotocol::pelq {

class CPelqSVHeader : public CPelqNamedHeader<pelq_header_name::SV> {
public:
    using CPelqNamedHeader::CPelqNamedHeader;
};

}  // namespace qzprotocol::pelq
