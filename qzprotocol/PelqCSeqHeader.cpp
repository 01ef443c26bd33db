/*
 * Keeps a sequence number and a method in step with their one-line text. Reading stores the text
 * and then splits it in ReadFields; the setters change a field and rebuild the text through
 * Reformat.
 */
#include "qzprotocol/PelqCSeqHeader.h"

#include <string_view>

#include "qzsys/TxtUtil.h"

namespace qzprotocol::pelq {

using namespace qzsys::txtutil;

CPelqCSeqHeader::CPelqCSeqHeader(const std::wstring& text) : CPelqCSeqHeader() {
    CPelqCSeqHeader::Parse(text);
}

CPelqCSeqHeader::CPelqCSeqHeader(TPelqWireValue value) : CPelqCSeqHeader() {
    if (ParsePlainWireValue(value)) {
        ReadFields();
    } else {
        CPelqCSeqHeader::Parse(value.Decoded());
    }
}

CPelqCSeqHeader::CPelqCSeqHeader(int number, const std::wstring& method) : CPelqCSeqHeader() {
    m_number = number;
    // The number must be in place first, since Method rebuilds the stored value from both fields.
    Method(method);
}

void CPelqCSeqHeader::Parse(const std::wstring& text) {
    ParseBase(text);
    ReadFields();
}

void CPelqCSeqHeader::ReadFields() {
    // Exactly two blank-separated pieces (runs of blanks count as one), read in place.
    std::wstring_view pieces[3];
    const std::size_t count = PelqSplitAtBlanks(StoredValue(), pieces);
    // Any other count leaves number and method as they were. With "7 invite" the number becomes 7
    // and the method INVITE.
    if (count != 2) return;
    // The result is not checked: a first piece that is no number does not keep the method from
    // being read.
    try_parse_wcs_to_int(pieces[0], m_number);
    // Built anew rather than through the general replace: method letters need no allocation.
    m_method = std::wstring(PelqTrimmed(pieces[1]));
    wcs_make_upper(m_method);
}

void CPelqCSeqHeader::Number(int number) {
    m_number = number;
    Reformat();
}

void CPelqCSeqHeader::Method(const std::wstring& method) {
    m_method = method;
    wcs_trim(m_method, kPelqBlanks);
    Reformat();
}

void CPelqCSeqHeader::Reformat() { Value(int_to_wcs(m_number) + L" " + m_method); }

bool CPelqCSeqHeader::Equals(const CPelqCSeqHeader& other) const {
    return m_number == other.m_number && m_method == other.m_method;
}

}  // namespace qzprotocol::pelq
