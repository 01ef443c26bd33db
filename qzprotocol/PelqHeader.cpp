#include "qzprotocol/PelqHeader.h"

#include <algorithm>
#include <string_view>

#include "qzsys/TxtUtil.h"

namespace qzprotocol::pelq {

using namespace qzsys::txtutil;

CPelqHeader::CPelqHeader(const std::wstring& name) : m_name(PelqTrimmed(name)) {
    wcs_make_upper(m_name);
}

CPelqHeader::CPelqHeader(const std::wstring& name, std::wstring value) : CPelqHeader(name) {
    TakeRawValue(std::move(value));
}

CPelqHeader::CPelqHeader(TUpperName, std::wstring_view name, std::wstring value) : m_name(name) {
    TakeRawValue(std::move(value));
}

std::wstring TPelqWireValue::Decoded() const {
    return ascii ? convert_ascii_to_wcs(utf8) : convert_utf8_to_wcs_lenient(utf8);
}

CPelqHeader::CPelqHeader(TUpperName, std::wstring_view name, TPelqWireValue value) : m_name(name) {
    // TakeRawValue's choice, made on the bytes (";" is ASCII); the text has no blanks around it.
    const std::string_view text = value.utf8;
    if (text.find(';') == std::string_view::npos) {
        m_value = value.Decoded();
        m_rawIsValue = true;
        return;
    }
    m_rawValue = value.Decoded();
    ParseBase(m_rawValue);
}

bool CPelqHeader::ParsePlainWireValue(TPelqWireValue value) {
    if (value.utf8.find(';') != std::string_view::npos) return false;
    DetachRawValue();
    m_value = value.Decoded();
    return true;
}

void CPelqHeader::TakeRawValue(std::wstring text) {
    // Text without ";" and without blanks around it is the value the base rule gives.
    if (text.find(L';') == std::wstring::npos && PelqTrimmed(text).size() == text.size()) {
        m_value = std::move(text);
        m_rawIsValue = true;
        return;
    }
    ParseBase(text);
    m_rawValue = std::move(text);
}

void CPelqHeader::DetachRawValue() {
    if (!m_rawIsValue) return;
    m_rawValue = m_value;
    m_rawIsValue = false;
}

void CPelqHeader::Parse(const std::wstring& text) { ParseBase(text); }

void CPelqHeader::ParseBase(const std::wstring& text) {
    DetachRawValue();
    // Received headers come through here one by one, so the pieces are read in place rather
    // than split into copies. Empty pieces between ";" are skipped; the first piece left is the
    // value and every further one a parameter. Text made of ";" alone is all value.
    const std::wstring_view all(text);
    const std::size_t first = all.find(L';');
    if (first == std::wstring_view::npos) {
        SetValue(PelqTrimmed(all));
        return;
    }
    // At most one parameter per ";", so the pieces are stored with one allocation.
    const auto separators = std::count(all.begin() + first, all.end(), L';');
    m_parameters.reserve(m_parameters.size() + static_cast<std::size_t>(separators));
    bool valueSet = false;
    for (std::size_t begin = 0, end = first;; end = all.find(L';', begin)) {
        if (end == std::wstring_view::npos) end = all.size();
        if (end > begin) {
            const std::wstring_view piece = all.substr(begin, end - begin);
            if (valueSet) {
                ParsePiece(piece);
            } else {
                SetValue(PelqTrimmed(piece));
                valueSet = true;
            }
        }
        if (end == all.size()) break;
        begin = end + 1;
    }
    if (!valueSet) SetValue(PelqTrimmed(all));
}

void CPelqHeader::SetValue(std::wstring_view text) {
    // A received header has no value yet, and building one is cheaper than the general replace.
    if (m_value.empty()) {
        m_value = std::wstring(text);
    } else {
        m_value.assign(text);
    }
}

void CPelqHeader::ParseParameter(const std::wstring& piece) { ParsePiece(piece); }

void CPelqHeader::ParsePiece(std::wstring_view piece) {
    const std::wstring_view text = PelqTrimmed(piece);
    if (text.empty()) return;
    const std::size_t equals = text.find(L'=');
    // Built in place from the pieces, as AddParameter would store them.
    if (equals == std::wstring_view::npos) {
        m_parameters.emplace_back(std::wstring_view(), text);
    } else {
        m_parameters.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    }
}

void CPelqHeader::Value(const std::wstring& value) {
    DetachRawValue();
    m_value.assign(PelqTrimmed(value));
}

void CPelqHeader::AddParameter(const std::wstring& name, const std::wstring& value) {
    m_parameters.emplace_back(name, value);
}

std::optional<CPelqParameter> CPelqHeader::GetParameter(const std::wstring& name) const {
    std::wstring wanted = name;
    wcs_make_lower(wanted);
    for (const CPelqParameter& parameter : m_parameters) {
        if (parameter.Name() == wanted) return parameter;
    }
    return std::nullopt;
}

std::optional<CPelqParameter> CPelqHeader::GetParameter(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= m_parameters.size()) return std::nullopt;
    return m_parameters[static_cast<std::size_t>(index)];
}

std::wstring CPelqHeader::ToString() const {
    std::wstring line;
    line.reserve(m_name.size() + 2 + m_value.size());
    line.append(m_name).append(L": ").append(m_value);
    for (const CPelqParameter& parameter : m_parameters) {
        line.append(1, L';').append(parameter.ToString());
    }
    return line;
}

std::string CPelqHeader::ToUtf8String() const { return convert_wcs_to_utf8(ToString()); }

bool CPelqHeader::IsWritable() const {
    if (HoldsLineBreak(m_name) || HoldsLineBreak(m_value)) return false;
    for (const CPelqParameter& parameter : m_parameters) {
        if (HoldsLineBreak(parameter.Name()) || HoldsLineBreak(parameter.Value())) return false;
    }
    return true;
}

bool HoldsLineBreak(const std::wstring& text) {
    // One comparison pair per unit: the writer asks this of every field of every message.
    return std::any_of(text.begin(), text.end(),
                       [](wchar_t c) { return c == L'\r' || c == L'\n'; });
}

}  // namespace qzprotocol::pelq
