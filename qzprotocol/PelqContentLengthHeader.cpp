#include "qzprotocol/PelqContentLengthHeader.h"

#include "qzsys/TxtUtil.h"

namespace qzprotocol::pelq {

CPelqContentLengthHeader::CPelqContentLengthHeader(const std::wstring& text)
    : CPelqContentLengthHeader() {
    CPelqContentLengthHeader::Parse(text);
}

CPelqContentLengthHeader::CPelqContentLengthHeader(TPelqWireValue value)
    : CPelqContentLengthHeader() {
    // Without ";" the stored value is the whole text, so the number is read from it in place.
    if (ParsePlainWireValue(value)) {
        qzsys::txtutil::try_parse_wcs_to_int(StoredValue(), m_length);
    } else {
        CPelqContentLengthHeader::Parse(value.Decoded());
    }
}

CPelqContentLengthHeader::CPelqContentLengthHeader(int length) : CPelqContentLengthHeader() {
    m_length = length;
    Value(qzsys::txtutil::int_to_wcs(length));
}

void CPelqContentLengthHeader::Parse(const std::wstring& text) {
    ParseBase(text);
    qzsys::txtutil::try_parse_wcs_to_int(text, m_length);
}

}  // namespace qzprotocol::pelq
