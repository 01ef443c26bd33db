// The W header: the server's challenge, in the same form as A
// (scheme algorithm="...",nonce="...",key="...",signature="...",type="...").
#pragma once

#include "qzprotocol/PelqHeader.h"

namespace qzprotocol::pelq {

class CPelqWWWAuthenticateHeader : public CPelqHeader {
public:
    CPelqWWWAuthenticateHeader()
        : CPelqHeader(kUpperName, kPelqHeaderName<pelq_header_name::WWWAuthenticate>) {}
    // Keys without a field of their own become parameters.
    explicit CPelqWWWAuthenticateHeader(const std::wstring& text);

    void Parse(const std::wstring& text) override;

    // Each setter trims blanks and tabs; with reformat the value is rebuilt in the form that
    // Parse reads: scheme algorithm="..",nonce=".." and then key, signature and type when set.
    void Method(const std::wstring& text, bool reformat);
    void Algorithm(const std::wstring& text, bool reformat);
    void Nonce(const std::wstring& text, bool reformat);
    void Key(const std::wstring& text, bool reformat);
    void Signature(const std::wstring& text, bool reformat);
    void Type(const std::wstring& text, bool reformat);

    const std::wstring& Method() const { return m_method; }
    const std::wstring& Algorithm() const { return m_algorithm; }
    const std::wstring& Nonce() const { return m_nonce; }
    const std::wstring& Key() const { return m_key; }
    const std::wstring& Signature() const { return m_signature; }
    const std::wstring& Type() const { return m_type; }

private:
    void Set(std::wstring& field, const std::wstring& text, bool reformat);
    void Reformat();

    std::wstring m_method;
    std::wstring m_algorithm;
    std::wstring m_nonce;
    std::wstring m_key;
    std::wstring m_signature;
    std::wstring m_type;
};

}  // namespace qzprotocol::pelq
