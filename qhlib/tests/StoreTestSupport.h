// Records for the tests that drive the store directly.
#pragma once

#include <memory>
#include <string>

#include "qhlib/HistoryRecords.h"

namespace qhlib_test {

inline qhistroy::ParticipantPtr P(const std::wstring& id, const std::wstring& name, int type = 0,
                                  const std::wstring& number = L"") {
    auto p = std::make_shared<qhistroy::_Participant>();
    p->id = id;
    p->name = name;
    p->type = type;
    p->number = number;
    return p;
}

}  // namespace qhlib_test
