// A Pelq header as plain text: an upper-case name, a value and its parameters.
//
// Every typed header derives from CPelqHeader; names without a typed class use it directly.
// Headers carry no lock: a header is built or read by one thread at a time and travels between
// threads inside its message, held by shared pointer. Nothing here reports an error: text that
// does not fit is skipped, and the writer of the message refuses values that hold CR or LF.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qzprotocol/PelqParameter.h"

namespace qzprotocol {

// The compact header names of the wire.
namespace pelq_header_name {
inline constexpr wchar_t Authorization[] = L"A";
inline constexpr wchar_t ContentType[] = L"C";
inline constexpr wchar_t Date[] = L"D";
inline constexpr wchar_t ContentEncoding[] = L"E";  // dropped on receipt
inline constexpr wchar_t CSeq[] = L"Q";
inline constexpr wchar_t From[] = L"F";
inline constexpr wchar_t CallID[] = L"I";
inline constexpr wchar_t ContentLength[] = L"L";
inline constexpr wchar_t Contact[] = L"M";  // dropped on receipt
inline constexpr wchar_t Event[] = L"N";
inline constexpr wchar_t Expires[] = L"X";
inline constexpr wchar_t Supported[] = L"K";
inline constexpr wchar_t To[] = L"T";
inline constexpr wchar_t WWWAuthenticate[] = L"W";
inline constexpr wchar_t RosterManager[] = L"RM";
inline constexpr wchar_t Source[] = L"SO";
inline constexpr wchar_t SourceNickname[] = L"SN";  // written by the client, dropped on receipt
inline constexpr wchar_t EndPoints[] = L"EP";
inline constexpr wchar_t ReferTo[] = L"RT";
inline constexpr wchar_t ReferredBy[] = L"RB";
inline constexpr wchar_t Require[] = L"RQ";
inline constexpr wchar_t Unsupported[] = L"UK";
inline constexpr wchar_t MessageID[] = L"XI";
inline constexpr wchar_t SV[] = L"SV";  // written by the client, dropped on receipt
}  // namespace pelq_header_name

namespace pelq {

// A compact name as a view whose length is counted when compiling, not each time a header of
// that name is made.
template <const wchar_t* kName>
inline constexpr std::wstring_view kPelqHeaderName{kName};

// A header value as the parser takes it off the wire: UTF-8 bytes already checked to be well
// formed, without CR or LF, trimmed of blanks. A class built from it stores and reports exactly
// what it would from the same text decoded; it only skips the wide copy that text would be.
struct TPelqWireValue {
    std::string_view utf8;
    bool ascii = false;  // every byte below 0x80, as the parser found for the whole block

    std::wstring Decoded() const;
};

class CPelqHeader {
public:
    CPelqHeader() = default;
    explicit CPelqHeader(const std::wstring& name);
    // Splits the value with the base rule (whatever the class) and keeps the text as passed in
    // the raw value.
    CPelqHeader(const std::wstring& name, std::wstring value);
    virtual ~CPelqHeader() = default;

    CPelqHeader(const CPelqHeader&) = default;
    CPelqHeader& operator=(const CPelqHeader&) = default;

    // Sets the value from text and appends the parameters found in it; never fails.
    virtual void Parse(const std::wstring& text);
    virtual void AddParameter(const std::wstring& name, const std::wstring& value);
    // Looks the name up lower-cased, so case does not matter.
    virtual std::optional<CPelqParameter> GetParameter(const std::wstring& name) const;
    virtual std::optional<CPelqParameter> GetParameter(int index) const;
    // The header line without its CR LF, from the stored value (never from an override of
    // Value), followed by ";parameter" for each parameter.
    virtual std::wstring ToString() const;
    virtual std::string ToUtf8String() const;
    virtual const std::wstring& RawValue() const { return m_rawIsValue ? m_value : m_rawValue; }
    virtual std::wstring Value() const { return m_value; }

    const std::wstring& Name() const { return m_name; }
    void Value(const std::wstring& value);
    // The stored value, as the written line has it, without a copy: what Value gives for every
    // class that does not override it.
    const std::wstring& StoredValue() const { return m_value; }
    void ParseParameter(const std::wstring& piece);
    const std::vector<CPelqParameter>& Parameters() const { return m_parameters; }

    // False when the name, the value or a parameter holds CR or LF, which would end the line
    // early on the wire and let the rest pass for headers of its own.
    bool IsWritable() const;

protected:
    // For the typed classes: a name that is already trimmed and upper-case, taken as it is.
    struct TUpperName {};
    static constexpr TUpperName kUpperName{};
    CPelqHeader(TUpperName, std::wstring_view name) : m_name(name) {}
    CPelqHeader(TUpperName, std::wstring_view name, std::wstring value);
    // As the constructor above with the value decoded.
    CPelqHeader(TUpperName, std::wstring_view name, TPelqWireValue value);

    // The value before the first ";", trimmed; every further piece becomes a parameter.
    void ParseBase(const std::wstring& text);
    // The base rule for a received value without ";": stores it as the value and returns true,
    // so that a typed class reads its own syntax from StoredValue(). A value with ";" is left
    // to the wide-text Parse, which splits it (false, nothing stored).
    bool ParsePlainWireValue(TPelqWireValue value);

private:
    void ParsePiece(std::wstring_view piece);
    void SetValue(std::wstring_view text);
    // Splits the text with the base rule and keeps it as the raw value.
    void TakeRawValue(std::wstring text);
    // Gives the raw value its own copy before the value changes.
    void DetachRawValue();

    std::wstring m_name;
    std::wstring m_value;
    std::wstring m_rawValue;
    // A received value without parameters is its own raw value: the text is held once, in
    // m_value, until the value changes.
    bool m_rawIsValue = false;
    std::vector<CPelqParameter> m_parameters;
};

// A header that adds nothing but its fixed name; the typed classes without a syntax of their
// own derive from it, so the base rule splits their value and the raw value keeps the text.
template <const wchar_t* kName>
class CPelqNamedHeader : public CPelqHeader {
public:
    CPelqNamedHeader() : CPelqHeader(kUpperName, kPelqHeaderName<kName>) {}
    explicit CPelqNamedHeader(std::wstring text)
        : CPelqHeader(kUpperName, kPelqHeaderName<kName>, std::move(text)) {}
    explicit CPelqNamedHeader(TPelqWireValue value)
        : CPelqHeader(kUpperName, kPelqHeaderName<kName>, value) {}
};

// True when the text holds a CR or an LF.
bool HoldsLineBreak(const std::wstring& text);

}  // namespace pelq
}  // namespace qzprotocol
