// The SO header (the source of a request) and the SN header (the sender's nickname, written by
// the client and dropped on receipt). Plain text with parameters.
#pragma once

#include "qzprotocol/PelqHeader.h"

namespace qzprotocol::pelq {

class CPelqSourceHeader : public CPelqNamedHeader<pelq_header_name::Source> {
public:
    using CPelqNamedHeader::CPelqNamedHeader;
};

class CPelqSourceNicknameHeader : public CPelqNamedHeader<pelq_header_name::SourceNickname> {
public:
    using CPelqNamedHeader::CPelqNamedHeader;
};

}  // namespace qzprotocol::pelq
