// The signed-in user as a person (participant type 1). Main thread; held by the
// own-user manager through a shared pointer.
#pragma once

#include "qzbiz/core/Participant.h"

namespace qzbiz {

class CUser : public CPerson {
public:
    CUser() { SetType(PARTICIPANT_USER); }
};

}  // namespace qzbiz
