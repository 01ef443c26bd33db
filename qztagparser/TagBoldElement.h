// The "b" element: bold text. It adds no field and no getter of its own.
#pragma once

#include "qztagparser/TagElement.h"

namespace qztagparser {

class CTagBoldElement : public CTagElement {
public:
    explicit CTagBoldElement(std::wstring name) : CTagElement(std::move(name)) {}
};

}  // namespace qztagparser
