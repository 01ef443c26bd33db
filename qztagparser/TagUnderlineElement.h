// The "u" element: underlined text. It adds no field and no getter of its own.
#pragma once

#include "qztagparser/TagElement.h"

namespace qztagparser {

class CTagUnderlineElement : public CTagElement {
public:
    explicit CTagUnderlineElement(std::wstring name) : CTagElement(std::move(name)) {}
};

}  // namespace qztagparser
