/*
 * Keeps written XHTML well-formed by judging names and cleaning text. Both functions walk UTF-16
 * units and take a high surrogate followed by a low one as one character. IsXhtmlName refuses a
 * bad name and leaves the reaction to its caller, whereas XhtmlEscape accepts any text and
 * substitutes what XML forbids before HtmlEncode adds the entities.
 */
#include "qztagparser/XhtmlText.h"

#include "qztagparser/TxtUtil.h"

namespace qztagparser {

namespace {

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }

bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

bool IsNameStart(unsigned c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
           (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(unsigned c) {
    return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

}  // namespace

bool IsXhtmlName(const std::wstring& name) {
    if (name.empty()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned c = static_cast<unsigned>(name[i]);
        // Pairs are consumed whole below, so a low surrogate met here has no partner.
        if (c > 0xFFFF || IsLowSurrogate(name[i])) return false;
        if (IsHighSurrogate(name[i])) {
            if (i + 1 >= name.size() || !IsLowSurrogate(name[i + 1])) return false;
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<unsigned>(name[i + 1]) - 0xDC00);
            ++i;
        }
        // After a leading pair i is already 1, which changes nothing: above U+FFFF both predicates
        // accept the same range.
        if (!(i == 0 ? IsNameStart(c) : IsNameChar(c))) return false;
    }
    return true;
}

std::wstring XhtmlEscape(const std::wstring& text) {
    std::wstring characters = text;
    for (size_t i = 0; i < characters.size(); ++i) {
        wchar_t c = characters[i];
        unsigned u = static_cast<unsigned>(c);
        if (IsHighSurrogate(c) && i + 1 < characters.size() && IsLowSurrogate(characters[i + 1])) {
            ++i;
        } else if (!(u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u <= 0xD7FF) ||
                     (u >= 0xE000 && u <= 0xFFFD))) {
            characters[i] = static_cast<wchar_t>(0xFFFD);
        }
    }
    return HtmlEncode(characters);
}

}  // namespace qztagparser
