#include "qzftlib/EngineClock.h"

#include <atomic>
#include <chrono>

namespace qzftlib {

namespace {

std::int64_t SteadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::atomic<MillisecondSource> g_source{&SteadyMilliseconds};

}  // namespace

std::int32_t GetMyTickCount() {
    // Modular truncation: only differences of readings carry meaning.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(g_source.load()()));
}

std::uint32_t TickCount() {
    const std::int64_t ms = g_source.load()();
    // Whole sixtieths; computed on 64 bits so the product never wraps before the truncation.
    return static_cast<std::uint32_t>(ms / 1000 * 60 + ms % 1000 * 60 / 1000);
}

void SetEngineClockSource(MillisecondSource source) {
    g_source.store(source ? source : &SteadyMilliseconds);
}

}  // namespace qzftlib
