// A Pelq response: status code, reason phrase, headers and body.
#pragma once

#include "qzprotocol/PelqMessage.h"

namespace qzprotocol::pelq {

class CPelqResponse : public CPelqMessage {
public:
    // Only codes from 100 to 700 are stored; a response made without one reports 0, which no
    // caller takes for success.
    CPelqResponse() = default;
    CPelqResponse(int statusCode, std::wstring reasonPhrase);

    std::wstring GetType() const override { return L"CPelqResponse"; }
    // "version code reason".
    std::wstring GetFirstLine() const override;

    int StatusCode() const { return m_statusCode; }
    // Leaves the stored code as it was when the code lies outside 100 to 700.
    void StatusCode(int statusCode);
    const std::wstring& ReasonPhrase() const { return m_reasonPhrase; }
    void ReasonPhrase(std::wstring reasonPhrase);
    // The method letters of the CSeq header, or empty text.
    std::wstring Method() const;

protected:
    bool StartLineIsWritable() const override;

private:
    int m_statusCode = 0;
    std::wstring m_reasonPhrase;
};

using PelqResponsePtr = std::shared_ptr<CPelqResponse>;

}  // namespace qzprotocol::pelq
