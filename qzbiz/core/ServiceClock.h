// The service's clock, as the Date headers of its messages show it.
//
// Chat records take the time the service stamped on a message; records made
// without a message of the service (a finished file transfer) take this clock
// instead of the local one, so the records of one conversation stay in one
// order when the local clock is wrong or jumps. It counts on from the last
// Date seen with the steady clock, which no clock change moves; before any
// Date has been seen it is the local clock. Any thread; the state is guarded.
#pragma once

#include "qzsys/PcTime.h"

namespace qzbiz::service_clock {

// A time the service stamped, seen now.
void Note(const qzsys::CPcTime& serviceTime);
// The service's time now, as far as it is known.
qzsys::CPcTime Now();
// Forgets what was seen (tests; a new sign-in may reach another service).
void Reset();

}  // namespace qzbiz::service_clock
