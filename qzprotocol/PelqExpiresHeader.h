// The X header: a number of seconds.
#pragma once

#include "qzprotocol/PelqHeader.h"

namespace qzprotocol::pelq {

class CPelqExpiresHeader : public CPelqHeader {
public:
    CPelqExpiresHeader() : CPelqHeader(kUpperName, kPelqHeaderName<pelq_header_name::Expires>) {}
    // Reads the number at the start of the value; without one the seconds stay 0.
    explicit CPelqExpiresHeader(const std::wstring& text);
    explicit CPelqExpiresHeader(TPelqWireValue value);
    explicit CPelqExpiresHeader(int seconds);

    void Parse(const std::wstring& text) override;
    int Seconds() const { return m_seconds; }
    void Seconds(int seconds);

private:
    int m_seconds = 0;
};

}  // namespace qzprotocol::pelq
