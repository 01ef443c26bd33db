/*
 * Keeps one pair of service time and steady-clock reading under a mutex; Note replaces it, Now
 * extrapolates from it and Reset empties it.
 */
#include "qzbiz/core/ServiceClock.h"

#include <chrono>
#include <mutex>
#include <optional>

namespace qzbiz::service_clock {

namespace {

struct Seen {
    qzsys::CPcTime service;
    std::chrono::steady_clock::time_point at;
};

std::mutex g_mutex;
std::optional<Seen> g_seen;

}  // namespace

void Note(const qzsys::CPcTime& serviceTime) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_seen = Seen{serviceTime, std::chrono::steady_clock::now()};
}

qzsys::CPcTime Now() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_seen) return qzsys::CPcTime::Now();
    // With a Date of 12:00:00 noted 90 seconds ago, elapsed is 90,000,000 microseconds and the
    // result is 12:01:30.
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - g_seen->at);
    return g_seen->service + qzsys::CPcTimeDelta::FromMicroseconds(elapsed.count());
}

void Reset() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_seen.reset();
}

}  // namespace qzbiz::service_clock
