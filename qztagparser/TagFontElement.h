// The "font" element: size, colour and face of the text inside it.
#pragma once

#include "qztagparser/TagElement.h"

namespace qztagparser {

class CTagFontElement : public CTagElement {
public:
    explicit CTagFontElement(std::wstring name) : CTagElement(std::move(name)) {}

    // Point size; 10.5 when absent or unreadable ("12pt" reads as 12).
    double GetSize() const { return GetAtributeDouble(L"size", 10.5); }
    // An empty colour attribute gives the empty text, not the default.
    std::wstring GetColor() const { return GetAttributeString(L"color", L"black"); }
    std::wstring GetFace() const { return GetAttributeString(L"face", L"Arial"); }
};

}  // namespace qztagparser
