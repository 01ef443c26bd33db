/*
 * Keeps a challenge header in two forms, the value text and the fields taken from it. Parse fills
 * the fields from the text; the setters change one field and, on request, rebuild the text from
 * all of them. After a setter call without reformat the two forms may differ until a rebuild.
 */
#include "qzprotocol/PelqWWWAuthenticateHeader.h"

#include "qzprotocol/PelqChallenge.h"
#include "qzsys/TxtUtil.h"

namespace qzprotocol::pelq {

CPelqWWWAuthenticateHeader::CPelqWWWAuthenticateHeader(const std::wstring& text)
    : CPelqWWWAuthenticateHeader() {
    CPelqWWWAuthenticateHeader::Parse(text);
}

void CPelqWWWAuthenticateHeader::Parse(const std::wstring& text) {
    Value(text);
    // Fields are stored with reformat off, as a rebuild here would replace the value while it is
    // still being read.
    ReadChallenge(
        *this, StoredValue(), m_method,
        {{L"algorithm", &m_algorithm},
         {L"nonce", &m_nonce},
         {L"key", &m_key},
         {L"signature", &m_signature},
         {L"type", &m_type}},
        [this](std::wstring& field, const std::wstring& value) { Set(field, value, false); });
}

void CPelqWWWAuthenticateHeader::Set(std::wstring& field, const std::wstring& text, bool reformat) {
    field = text;
    qzsys::txtutil::wcs_trim(field, kPelqBlanks);
    // To change several fields, pass false for all but the last; the value is then written once,
    // with every change in it.
    if (reformat) Reformat();
}

void CPelqWWWAuthenticateHeader::Reformat() {
    Value(WriteChallenge(m_method, {{L"algorithm", &m_algorithm}, {L"nonce", &m_nonce}},
                         {{L"key", &m_key}, {L"signature", &m_signature}, {L"type", &m_type}}));
}

void CPelqWWWAuthenticateHeader::Method(const std::wstring& text, bool reformat) {
    Set(m_method, text, reformat);
}
void CPelqWWWAuthenticateHeader::Algorithm(const std::wstring& text, bool reformat) {
    Set(m_algorithm, text, reformat);
}
void CPelqWWWAuthenticateHeader::Nonce(const std::wstring& text, bool reformat) {
    Set(m_nonce, text, reformat);
}
void CPelqWWWAuthenticateHeader::Key(const std::wstring& text, bool reformat) {
    Set(m_key, text, reformat);
}
void CPelqWWWAuthenticateHeader::Signature(const std::wstring& text, bool reformat) {
    Set(m_signature, text, reformat);
}
void CPelqWWWAuthenticateHeader::Type(const std::wstring& text, bool reformat) {
    Set(m_type, text, reformat);
}

}  // namespace qzprotocol::pelq
