#include "qzprotocol/PelqCallIdHeader.h"

#include "qzsys/TxtUtil.h"

namespace qzprotocol::pelq {

CPelqCallIdHeader::CPelqCallIdHeader(const std::wstring& text) : CPelqCallIdHeader() {
    CPelqCallIdHeader::Parse(text);
}

CPelqCallIdHeader::CPelqCallIdHeader(TPelqWireValue value) : CPelqCallIdHeader() {
    // Without ";" the stored value is the whole text, so the number is read from it in place.
    if (ParsePlainWireValue(value)) {
        qzsys::txtutil::try_parse_wcs_to_val(StoredValue(), m_callId);
    } else {
        CPelqCallIdHeader::Parse(value.Decoded());
    }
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
