// One parameter of a Pelq header: "name=value", or a bare value.
//
// A value type with no lock; it belongs to its header and is used by one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qzprotocol::pelq {

class CPelqParameter {
public:
    CPelqParameter() = default;
    // The name is trimmed and lower-cased and the value trimmed here and in every setter, so
    // look-ups by name ignore case and stray blanks.
    CPelqParameter(std::wstring_view name, std::wstring_view value);

    const std::wstring& Name() const { return m_name; }
    const std::wstring& Value() const { return m_value; }
    void Name(std::wstring_view name);
    void Value(std::wstring_view value);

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

// The text without leading and trailing kPelqBlanks, without a copy: the parser trims every
// received piece this way before it stores one. Works on wide text and on UTF-8 bytes alike (a
// blank is never part of a multi-byte sequence).
template <class Char>
inline std::basic_string_view<Char> PelqTrimmedText(std::basic_string_view<Char> text) {
    const auto blank = [](Char c) { return c == Char(' ') || c == Char('\t'); };
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && blank(text[first])) ++first;
    while (last > first && blank(text[last - 1])) --last;
    return text.substr(first, last - first);
}
inline std::wstring_view PelqTrimmed(std::wstring_view text) { return PelqTrimmedText(text); }
inline std::string_view PelqTrimmed(std::string_view text) { return PelqTrimmedText(text); }

template <class T>
struct TPelqSameType {
    using type = T;
};

// The non-empty pieces between blanks, as wcs_split at " " gives them, read in place; stops after
// kMax pieces, so a count of kMax means "kMax or more". Works on wide text and, for the parser,
// on UTF-8 bytes (a blank is never part of a multi-byte sequence); the pieces fix which.
template <class Char, std::size_t kMax>
std::size_t PelqSplitAtBlanks(typename TPelqSameType<std::basic_string_view<Char>>::type line,
                              std::basic_string_view<Char> (&pieces)[kMax]) {
    std::size_t count = 0;
    for (std::size_t begin = 0; begin < line.size() && count < kMax;) {
        std::size_t end = line.find(Char(' '), begin);
        if (end == std::basic_string_view<Char>::npos) end = line.size();
        if (end > begin) pieces[count++] = line.substr(begin, end - begin);
        begin = end + 1;
    }
    return count;
}

}  // namespace qzprotocol::pelq
