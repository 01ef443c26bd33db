#include "qzprotocol/PelqCallIdHeader.h"

#include "qzsys/TxtUtil.h"

namespace qzprotocol::pelq {

CPelqCallIdHeader::CPelqCallIdHeader(const std::wstring& text) : CPelqCallIdHeader() {
    CPelqCallIdHeader::Parse(text);
}

CPelqCallIdHeader::CPelqCallIdHeader(int callId) : CPelqCallIdHeader() { CallId(callId); }

void CPelqCallIdHeader::Parse(const std::wstring& text) {
    ParseBase(text);
    qzsys::txtutil::try_parse_wcs_to_val(text, m_callId);
}

void CPelqCallIdHeader::CallId(int callId) {
    m_callId = callId;
    Value(qzsys::txtutil::int_to_wcs(callId));
}

}  // namespace qzprotocol::pelq
