// The "img" element: a picture named by its source.
#pragma once

#include "qztagparser/TagElement.h"

namespace qztagparser {

class CTagImageElement : public CTagElement {
public:
    explicit CTagImageElement(std::wstring name) : CTagElement(std::move(name)) {}

    std::wstring GetSrc() const { return GetAttributeString(L"src", L""); }
};

}  // namespace qztagparser
