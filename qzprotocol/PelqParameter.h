// One parameter of a Pelq header: "name=value", or a bare value.
//
// A value type with no lock; it belongs to its header and is used by one thread at a time.
#pragma once

#include <string>

namespace qzprotocol::pelq {

class CPelqParameter {
public:
    CPelqParameter() = default;
    // The name is trimmed and lower-cased and the value trimmed here and in every setter, so
    // look-ups by name ignore case and stray blanks.
    CPelqParameter(const std::wstring& name, const std::wstring& value);

    const std::wstring& Name() const { return m_name; }
    const std::wstring& Value() const { return m_value; }
    void Name(const std::wstring& name);
    void Value(const std::wstring& value);

    // "name=value", or the value alone for a parameter without a name.
    std::wstring ToString() const;

    bool operator==(const CPelqParameter& other) const {
        return m_name == other.m_name && m_value == other.m_value;
    }

private:
    std::wstring m_name;
    std::wstring m_value;
};

// The blanks that every stored Pelq text is trimmed of.
inline constexpr wchar_t kPelqBlanks[] = L" \t";

}  // namespace qzprotocol::pelq
