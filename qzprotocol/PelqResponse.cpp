/*
 * Holds a response's status code and reason phrase and joins them with the version into its start
 * line; the method is looked up in the CSeq header.
 */
#include "qzprotocol/PelqResponse.h"

#include "qzsys/TxtUtil.h"

namespace qzprotocol::pelq {

CPelqResponse::CPelqResponse(int statusCode, std::wstring reasonPhrase) {
    StatusCode(statusCode);
    ReasonPhrase(std::move(reasonPhrase));
}

void CPelqResponse::StatusCode(int statusCode) {
    // Both ends count: 700 is stored, while 701 after 200 leaves 200.
    if (statusCode >= 100 && statusCode <= 700) m_statusCode = statusCode;
}

void CPelqResponse::ReasonPhrase(std::wstring reasonPhrase) {
    m_reasonPhrase = std::move(reasonPhrase);
    qzsys::txtutil::wcs_trim(m_reasonPhrase, kPelqBlanks);
}

std::wstring CPelqResponse::Method() const {
    const auto cseq = CSeq();
    return cseq ? cseq->Method() : std::wstring();
}

std::wstring CPelqResponse::GetFirstLine() const {
    std::wstring line = Version();
    line.append(1, L' ')
        .append(qzsys::txtutil::int_to_wcs(m_statusCode))
        .append(1, L' ')
        .append(m_reasonPhrase);
    return line;
}

// Of the two stored fields only the phrase can carry a line break; the code is written as a
// number.
bool CPelqResponse::StartLineIsWritable() const { return !HoldsLineBreak(m_reasonPhrase); }

}  // namespace qzprotocol::pelq
