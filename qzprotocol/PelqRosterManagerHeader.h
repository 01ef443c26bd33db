// The RosterManager header: the roster manager. Plain text with parameters.
#pragma once

#include "qzprotocol/PelqHeader.h"

namespace qzprotocol::pelq {

class CPelqRosterManagerHeader : public CPelqNamedHeader<pelq_header_name::RosterManager> {
public:
    using CPelqNamedHeader::CPelqNamedHeader;
};

}  // namespace qzprotocol::pelq
