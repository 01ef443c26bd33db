// The "s" element: struck-through text. It adds no field and no getter of its own.
#pragma once

#include "qztagparser/TagElement.h"

namespace qztagparser {

class CTagStrikeElement : public CTagElement {
public:
    explicit CTagStrikeElement(std::wstring name) : CTagElement(std::move(name)) {}
};

}  // namespace qztagparser
