// The L header: the byte count of the body's UTF-8 form, which frames the body on the wire.
#pragma once

#include "qzprotocol/PelqHeader.h"

namespace qzprotocol::pelq {

class CPelqContentLengthHeader : public CPelqHeader {
public:
    CPelqContentLengthHeader()
        : CPelqHeader(kUpperName, kPelqHeaderName<pelq_header_name::ContentLength>) {}
    // Reads the number at the start of the text. Without one the length is -1, a count no body
    // has, so a reader can tell an unreadable length from an empty body.
    explicit CPelqContentLengthHeader(const std::wstring& text);
    explicit CPelqContentLengthHeader(TPelqWireValue value);
    explicit CPelqContentLengthHeader(int length);

    void Parse(const std::wstring& text) override;
    int Length() const { return m_length; }

private:
    int m_length = -1;
};

}  // namespace qzprotocol::pelq
