/*
 * Keeps a number of seconds next to the header's text, whether it comes from text, wire bytes or
 * an integer.
 */
#include "qzprotocol/PelqExpiresHeader.h"

#include "qzsys/TxtUtil.h"

namespace qzprotocol::pelq {

CPelqExpiresHeader::CPelqExpiresHeader(const std::wstring& text) : CPelqExpiresHeader() {
    CPelqExpiresHeader::Parse(text);
}

CPelqExpiresHeader::CPelqExpiresHeader(TPelqWireValue value) : CPelqExpiresHeader() {
    // False means a ";" was found and nothing has been stored yet, so the full parse runs.
    if (ParsePlainWireValue(value)) {
        qzsys::txtutil::try_parse_wcs_to_int(StoredValue(), m_seconds);
    } else {
        CPelqExpiresHeader::Parse(value.Decoded());
    }
}

CPelqExpiresHeader::CPelqExpiresHeader(int seconds) : CPelqExpiresHeader() { Seconds(seconds); }

void CPelqExpiresHeader::Parse(const std::wstring& text) {
    ParseBase(text);
    // Needs ParseBase first: "300;x=1" leaves "300" to read.
    qzsys::txtutil::try_parse_wcs_to_int(StoredValue(), m_seconds);
}

void CPelqExpiresHeader::Seconds(int seconds) {
    m_seconds = seconds;
    Value(qzsys::txtutil::int_to_wcs(seconds));
}

}  // namespace qzprotocol::pelq
