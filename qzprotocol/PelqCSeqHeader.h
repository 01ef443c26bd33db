// The Q header: "number method", the sequence number and the method letters of the request a
// message belongs to; responses are matched to requests by it.
#pragma once

#include "qzprotocol/PelqHeader.h"

namespace qzprotocol::pelq {

class CPelqCSeqHeader : public CPelqHeader {
public:
    CPelqCSeqHeader() : CPelqHeader(kUpperName, kPelqHeaderName<pelq_header_name::CSeq>) {}
    // Number and method are set only when the value has exactly two blank-separated pieces;
    // the method read from text is upper-cased.
    explicit CPelqCSeqHeader(const std::wstring& text);
    explicit CPelqCSeqHeader(TPelqWireValue value);
    // The method is kept as given (trimmed, not upper-cased).
    CPelqCSeqHeader(int number, const std::wstring& method);

    void Parse(const std::wstring& text) override;
    int Number() const { return m_number; }
    void Number(int number);
    const std::wstring& Method() const { return m_method; }
    void Method(const std::wstring& method);
    // Same number and the very same method letters (case counts).
    bool Equals(const CPelqCSeqHeader& other) const;

private:
    // Number and method from the stored value.
    void ReadFields();
    void Reformat();

    int m_number = 0;
    std::wstring m_method;
};

}  // namespace qzprotocol::pelq
