/*
 * Converts a challenge answer between its text and one string per key. Reading runs from Parse
 * through ReadChallenge into the fields; writing runs from a setter through Set into one field
 * and, when asked, through Reformat into the stored value. After a setter with reformat false the
 * fields are ahead of the stored value, so a batch of such calls has to end in a rebuild.
 */
#include "qzprotocol/PelqAuthorizationHeader.h"

#include "qzprotocol/PelqChallenge.h"
#include "qzsys/TxtUtil.h"

namespace qzprotocol::pelq {

using namespace qzsys::txtutil;

CPelqAuthorizationHeader::CPelqAuthorizationHeader(const std::wstring& text)
    : CPelqAuthorizationHeader() {
    CPelqAuthorizationHeader::Parse(text);
}

CPelqAuthorizationHeader::CPelqAuthorizationHeader(const std::wstring& method,
                                                   const std::wstring& algorithm,
                                                   const std::wstring& response)
    : CPelqAuthorizationHeader() {
    // The fields are set without a rebuild and formatted once at the end. For Digest, SHA1 and 1A
    // the value becomes Digest algorithm="SHA1",response="1A".
    Method(method, false);
    Algorithm(algorithm, false);
    Response(response, false);
    Reformat();
}

CPelqAuthorizationHeader::CPelqAuthorizationHeader(const std::wstring& method,
                                                   const std::wstring& algorithm,
                                                   const std::wstring& type,
                                                   const std::wstring& response,
                                                   const std::wstring& chid)
    : CPelqAuthorizationHeader() {
    Method(method, false);
    Algorithm(algorithm, false);
    Type(type, false);
    Response(response, false);
    Chid(chid, false);
    Reformat();
}

CPelqAuthorizationHeader::CPelqAuthorizationHeader(
    const std::wstring& method, const std::wstring& algorithm, const std::wstring& response,
    const std::wstring& cnonce, const std::wstring& salt, const std::wstring& ssic,
    const std::wstring& pid, const std::wstring& pic)
    : CPelqAuthorizationHeader() {
    Method(method, false);
    Algorithm(algorithm, false);
    Response(response, false);
    Cnonce(cnonce, false);
    Salt(salt, false);
    Ssic(ssic, false);
    Pid(pid, false);
    Pic(pic, false);
    Reformat();
}

void CPelqAuthorizationHeader::Parse(const std::wstring& text) {
    Value(text);
    // The setter passes false so that the received text stays the stored value; a rebuild would
    // put the fields in the fixed order and leave out unknown keys. A field whose key is absent
    // from the text is not touched here, so it keeps what it held before.
    ReadChallenge(
        *this, StoredValue(), m_method,
        {{L"algorithm", &m_algorithm},
         {L"response", &m_response},
         {L"cnonce", &m_cnonce},
         {L"salt", &m_salt},
         {L"ssic", &m_ssic},
         {L"pic", &m_pic},
         {L"pid", &m_pid},
         {L"chid", &m_chid},
         {L"type", &m_type}},
        [this](std::wstring& field, const std::wstring& value) { Set(field, value, false); });
}

// Blanks go first because they would otherwise shield the quotes from the second trim. Blanks
// inside the quotes survive: a text of blank, quote, blank, ab, quote ends as blank, ab.
void CPelqAuthorizationHeader::Set(std::wstring& field, const std::wstring& text, bool reformat) {
    field = text;
    wcs_trim(field, kPelqBlanks);
    wcs_trim(field, L"\"");
    if (reformat) Reformat();
}

// The first list is written even when its texts are empty, giving algorithm="",response=""; the
// second skips empty fields. Keys that Parse turned into parameters are not in either list, so the
// rebuilt value does not carry them.
void CPelqAuthorizationHeader::Reformat() {
    Value(WriteChallenge(m_method, {{L"algorithm", &m_algorithm}, {L"response", &m_response}},
                         {{L"cnonce", &m_cnonce},
                          {L"salt", &m_salt},
                          {L"ssic", &m_ssic},
                          {L"pid", &m_pid},
                          {L"pic", &m_pic},
                          {L"chid", &m_chid},
                          {L"type", &m_type}}));
}

void CPelqAuthorizationHeader::Method(const std::wstring& text, bool reformat) {
    Set(m_method, text, reformat);
}
void CPelqAuthorizationHeader::Algorithm(const std::wstring& text, bool reformat) {
    Set(m_algorithm, text, reformat);
}
void CPelqAuthorizationHeader::Response(const std::wstring& text, bool reformat) {
    Set(m_response, text, reformat);
}
void CPelqAuthorizationHeader::Cnonce(const std::wstring& text, bool reformat) {
    Set(m_cnonce, text, reformat);
}
void CPelqAuthorizationHeader::Salt(const std::wstring& text, bool reformat) {
    Set(m_salt, text, reformat);
}
void CPelqAuthorizationHeader::Ssic(const std::wstring& text, bool reformat) {
    Set(m_ssic, text, reformat);
}
void CPelqAuthorizationHeader::Pid(const std::wstring& text, bool reformat) {
    Set(m_pid, text, reformat);
}
void CPelqAuthorizationHeader::Pic(const std::wstring& text, bool reformat) {
    Set(m_pic, text, reformat);
}
void CPelqAuthorizationHeader::Chid(const std::wstring& text, bool reformat) {
    Set(m_chid, text, reformat);
}
void CPelqAuthorizationHeader::Type(const std::wstring& text, bool reformat) {
    Set(m_type, text, reformat);
}

}  // namespace qzprotocol::pelq
