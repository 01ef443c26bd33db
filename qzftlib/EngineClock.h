// The transfer engine's two clocks.
//
// Engine clock: milliseconds in a signed 32-bit value that wraps; tunnels, connection and
// sockets measure retries, keep-alives, silence and socket age as 32-bit differences of two
// readings (EngineElapsed), right for intervals up to about 24 days. System tick count:
// sixtieths of a second in an unsigned 32-bit value, for progress reports and a few short limits.
//
// Both are read from one monotonic millisecond source, so a step of the wall clock never moves
// an interval. Readings are only ever compared with each other, never sent or stored. Any thread
// may read them; tests replace the source (SetEngineClockSource) before engine threads start.
#pragma once

#include <cstdint>

namespace qzftlib {

// The engine clock now.
std::int32_t GetMyTickCount();

// Milliseconds from `since` to `now`, both engine clock readings; negative when `now` is earlier.
inline std::int32_t EngineElapsed(std::int32_t now, std::int32_t since) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(now) -
                                     static_cast<std::uint32_t>(since));
}

// The system tick count now (60 a second).
std::uint32_t TickCount();

// A source of milliseconds on a monotonic scale. Null restores the steady clock.
using MillisecondSource = std::int64_t (*)();
void SetEngineClockSource(MillisecondSource source);

}  // namespace qzftlib
