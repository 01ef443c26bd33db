// TEMPORARY stand-in used by the record XML until the XML facility's escaping (`encode_string`)
// is on main; the same name and behaviour, so switching over is a change of include and
// namespace. This whole file is deleted once it lands.
#pragma once

#include <string>

namespace qzsys::logimpl::pending {

// Appends the text with the five XML entities, and characters below 32 as "&#x%02X;".
inline void encode_string(const std::wstring& text, std::wstring& out) {
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    for (wchar_t c : text) {
        switch (c) {
            case L'"':
                out += L"&quot;";
                break;
            case L'&':
                out += L"&amp;";
                break;
            case L'\'':
                out += L"&apos;";
                break;
            case L'<':
                out += L"&lt;";
                break;
            case L'>':
                out += L"&gt;";
                break;
            default:
                if (c >= 0 && c < 32) {
                    out += L"&#x";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                    out += L';';
                } else {
                    out += c;
                }
        }
    }
}

}  // namespace qzsys::logimpl::pending
