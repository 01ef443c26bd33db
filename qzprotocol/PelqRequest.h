// A Pelq request: method letters, request URI, headers and body.
#pragma once

#include "qzprotocol/PelqMessage.h"

namespace qzprotocol {

// The method letters a request line may carry, exactly as written (a reader rejects others).
namespace pelq_method_name {
inline constexpr wchar_t Ack[] = L"A";
inline constexpr wchar_t Bye[] = L"B";
inline constexpr wchar_t Benotify[] = L"BN";
inline constexpr wchar_t Cancel[] = L"C";
inline constexpr wchar_t Info[] = L"IN";
inline constexpr wchar_t Invite[] = L"I";
inline constexpr wchar_t Message[] = L"M";
inline constexpr wchar_t Notify[] = L"N";
inline constexpr wchar_t Negotiate[] = L"NEG";
inline constexpr wchar_t Options[] = L"O";
inline constexpr wchar_t Register[] = L"R";
inline constexpr wchar_t Refer[] = L"REF";
inline constexpr wchar_t Service[] = L"S";
inline constexpr wchar_t Subscribe[] = L"SUB";
}  // namespace pelq_method_name

namespace pelq {

class CPelqRequest : public CPelqMessage {
public:
    // The method is trimmed and upper-cased, the URI trimmed.
    CPelqRequest() = default;
    explicit CPelqRequest(std::wstring method);
    CPelqRequest(std::wstring method, std::wstring uri);

    std::wstring GetType() const override { return L"CPelqRequest"; }
    // "method uri version": an empty URI leaves two blanks in a row.
    std::wstring GetFirstLine() const override;

    const std::wstring& Method() const { return m_method; }
    const std::wstring& Uri() const { return m_uri; }
    void Uri(std::wstring uri);

protected:
    bool StartLineIsWritable() const override;

private:
    std::wstring m_uri;
    std::wstring m_method;
};

using PelqRequestPtr = std::shared_ptr<CPelqRequest>;

}  // namespace pelq
}  // namespace qzprotocol
