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
    ParseChallenge(
        StoredValue(), [this](const std::wstring& scheme) { Method(scheme, false); },
        [this](const std::wstring& key, const std::wstring& field) {
            std::wstring* target = key == L"algorithm"   ? &m_algorithm
                                   : key == L"nonce"     ? &m_nonce
                                   : key == L"key"       ? &m_key
                                   : key == L"signature" ? &m_signature
                                   : key == L"type"      ? &m_type
                                                         : nullptr;
            if (target) {
                Set(*target, field, false);
            } else {
                AddParameter(key, field);
            }
        });
}

void CPelqWWWAuthenticateHeader::Set(std::wstring& field, const std::wstring& text, bool reformat) {
    field = text;
    qzsys::txtutil::wcs_trim(field, kPelqBlanks);
    if (reformat) Reformat();
}

void CPelqWWWAuthenticateHeader::Reformat() {
    std::wstring value = m_method + L" algorithm=\"" + m_algorithm + L"\"";
    AppendChallengeField(value, L"nonce", m_nonce);
    const std::pair<const wchar_t*, const std::wstring*> optional[] = {
        {L"key", &m_key}, {L"signature", &m_signature}, {L"type", &m_type}};
    for (const auto& [key, text] : optional) {
        if (!text->empty()) AppendChallengeField(value, key, *text);
    }
    Value(value);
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
