// The A header: the client's answer to a challenge, in the challenge form
// (scheme algorithm="...",response="...",...).
#pragma once

#include "qzprotocol/PelqHeader.h"

namespace qzprotocol::pelq {

class CPelqAuthorizationHeader : public CPelqHeader {
public:
    CPelqAuthorizationHeader()
        : CPelqHeader(kUpperName, kPelqHeaderName<pelq_header_name::Authorization>) {}
    // Reads the challenge form; keys without a field of their own become parameters (the
    // sign-in reads "address" and "credential" that way).
    explicit CPelqAuthorizationHeader(const std::wstring& text);
    CPelqAuthorizationHeader(const std::wstring& method, const std::wstring& algorithm,
                             const std::wstring& response);
    CPelqAuthorizationHeader(const std::wstring& method, const std::wstring& algorithm,
                             const std::wstring& type, const std::wstring& response,
                             const std::wstring& chid);
    CPelqAuthorizationHeader(const std::wstring& method, const std::wstring& algorithm,
                             const std::wstring& response, const std::wstring& cnonce,
                             const std::wstring& salt, const std::wstring& ssic,
                             const std::wstring& pid, const std::wstring& pic);

    void Parse(const std::wstring& text) override;

    // Each setter trims blanks, tabs and then double quotes; with reformat the value is rebuilt
    // at once: scheme algorithm="..",response=".." and then cnonce, salt, ssic, pid, pic, chid and
    // type, each only when set, always in that order.
    void Method(const std::wstring& text, bool reformat);
    void Algorithm(const std::wstring& text, bool reformat);
    void Response(const std::wstring& text, bool reformat);
    void Cnonce(const std::wstring& text, bool reformat);
    void Salt(const std::wstring& text, bool reformat);
    void Ssic(const std::wstring& text, bool reformat);
    void Pid(const std::wstring& text, bool reformat);
    void Pic(const std::wstring& text, bool reformat);
    void Chid(const std::wstring& text, bool reformat);
    void Type(const std::wstring& text, bool reformat);

    const std::wstring& Method() const { return m_method; }
    const std::wstring& Algorithm() const { return m_algorithm; }
    const std::wstring& Response() const { return m_response; }
    const std::wstring& Cnonce() const { return m_cnonce; }
    const std::wstring& Salt() const { return m_salt; }
    const std::wstring& Ssic() const { return m_ssic; }
    const std::wstring& Pid() const { return m_pid; }
    const std::wstring& Pic() const { return m_pic; }
    const std::wstring& Chid() const { return m_chid; }
    const std::wstring& Type() const { return m_type; }

private:
    void Set(std::wstring& field, const std::wstring& text, bool reformat);
    void Reformat();

    std::wstring m_method;
    std::wstring m_algorithm;
    std::wstring m_response;
    std::wstring m_cnonce;
    std::wstring m_salt;
    std::wstring m_ssic;
    std::wstring m_pid;
    std::wstring m_pic;
    std::wstring m_chid;
    std::wstring m_type;
};

}  // namespace qzprotocol::pelq
