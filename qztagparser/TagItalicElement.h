// The "i" element: italic text. It adds no field and no getter of its own.
#pragma once

#include "qztagparser/TagElement.h"

namespace qztagparser {

class CTagItalicElement : public CTagElement {
public:
    explicit CTagItalicElement(std::wstring name) : CTagElement(std::move(name)) {}
};

}  // namespace qztagparser
