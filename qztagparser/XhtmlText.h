// XML spelling rules shared by the XHTML writers of attributes and elements.
#pragma once

#include <string>

namespace qztagparser {

// An XML name without a namespace prefix (so no ':'), checked per UTF-16 unit
// with surrogate pairs taken together.
bool IsXhtmlName(const std::wstring& name);

// HtmlEncode, with every unit that XML 1.0 does not allow as a character (C0
// controls other than tab, CR and LF, U+FFFE, U+FFFF, unpaired surrogates,
// values above U+FFFF) written as U+FFFD.
std::wstring XhtmlEscape(const std::wstring& text);

}  // namespace qztagparser
