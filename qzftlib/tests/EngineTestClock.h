// An injected engine clock for tests: engine intervals follow `Advance`, never the real time.
#pragma once

#include <atomic>
#include <cstdint>

#include "qzftlib/EngineClock.h"

namespace qzftlib_test {

inline std::atomic<std::int64_t>& FakeMs() {
    static std::atomic<std::int64_t> ms{1000000};
    return ms;
}
inline std::int64_t FakeMsSource() { return FakeMs().load(); }

// Installs the fake clock for the scope of one test.
class ScopedEngineClock {
public:
    explicit ScopedEngineClock(std::int64_t startMs = 1000000) {
        FakeMs() = startMs;
        qzftlib::SetEngineClockSource(&FakeMsSource);
    }
    ~ScopedEngineClock() { qzftlib::SetEngineClockSource(nullptr); }
    void Advance(std::int64_t ms) { FakeMs() += ms; }
};

}  // namespace qzftlib_test
