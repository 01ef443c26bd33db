// The MessageID header: a message id. Plain text with parameters.
#pragma once

#include "qzprotocol/PelqHeader.h"

namespace qzprotocol::pelq {

class CPelqMessageIDHeader : public CPelqNamedHeader<pelq_header_name::MessageID> {
public:
    using CPelqNamedHeader::CPelqNamedHeader;
};

}  // namespace qzprotocol::pelq
