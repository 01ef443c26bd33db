// The I header: the call id, a decimal integer that ties a response to its request.
#pragma once

#include "qzprotocol/PelqHeader.h"

namespace qzprotocol::pelq {

class CPelqCallIdHeader : public CPelqHeader {
public:
    CPelqCallIdHeader() : CPelqHeader(kUpperName, kPelqHeaderName<pelq_header_name::CallID>) {}
    // Reads the number at the start of the text; without one the call id stays 0.
    explicit CPelqCallIdHeader(const std::wstring& text);
    explicit CPelqCallIdHeader(TPelqWireValue value);
    explicit CPelqCallIdHeader(int callId);

    void Parse(const std::wstring& text) override;
    int CallId() const { return m_callId; }
    void CallId(int callId);

private:
    int m_callId = 0;
};

}  // namespace qzprotocol::pelq
