// The ContentType header: the body's content type, such as "text/xml". Plain text with parameters.
#pragma once

#include "qzprotocol/PelqHeader.h"

namespace qzprotocol::pelq {

class CPelqContentTypeHeader : public CPelqNamedHeader<pelq_header_name::ContentType> {
public:
    using CPelqNamedHeader::CPelqNamedHeader;
};

}  // namespace qzprotocol::pelq
