// The "a" element: a hyperlink around its content.
#pragma once

#include "qztagparser/TagElement.h"

namespace qztagparser {

class CTagHyperlinkElement : public CTagElement {
public:
    explicit CTagHyperlinkElement(std::wstring name) : CTagElement(std::move(name)) {}

    std::wstring GetHref() const { return GetAttributeString(L"href", L""); }
};

}  // namespace qztagparser
