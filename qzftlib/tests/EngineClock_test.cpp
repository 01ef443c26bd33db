// The engine clock's wrapping arithmetic and the tick count, on an injected source.
#include "qzftlib/EngineClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

std::atomic<std::int64_t> g_ms{0};
std::int64_t FakeMilliseconds() { return g_ms.load(); }

class EngineClockTest : public ::testing::Test {
protected:
    void SetUp() override { qzftlib::SetEngineClockSource(&FakeMilliseconds); }
    void TearDown() override { qzftlib::SetEngineClockSource(nullptr); }
};

TEST_F(EngineClockTest, IntervalsSurviveTheWrap) {
    using qzftlib::EngineElapsed;
    using qzftlib::GetMyTickCount;
    struct Case {
        std::int64_t since, now;
        std::int32_t elapsed;
    } cases[] = {
        {1000, 11001, 10001},             // a keep-alive's idle span
        {0x7FFFFFFFLL, 0x80000000LL, 1},  // signed overflow of the reading
        {0x7FFFFFFFLL - 5000, 0x7FFFFFFFLL + 5001, 10001},
        {0xFFFFFFFFLL, 0x100000000LL + 9, 10},  // unsigned wrap of the source
        {5000, 4000, -1000},                    // a reading taken earlier
    };
    for (const auto& c : cases) {
        g_ms = c.since;
        const std::int32_t before = GetMyTickCount();
        g_ms = c.now;
        EXPECT_EQ(EngineElapsed(GetMyTickCount(), before), c.elapsed) << c.since << " " << c.now;
    }
    g_ms = 0x80000000LL;
    EXPECT_LT(GetMyTickCount(), 0);  // the reading itself does wrap negative
}

TEST_F(EngineClockTest, TickCountIsSixtiethsOfASecond) {
    struct Case {
        std::int64_t ms;
        std::uint32_t ticks;
    } cases[] = {{0, 0},
                 {16, 0},
                 {17, 1},
                 {1000, 60},
                 {1500, 90},
                 {3600000, 216000},
                 // far past 2^32 / 60 ms: the product must not wrap before the truncation
                 {100000000000LL, static_cast<std::uint32_t>(6000000000ULL)}};
    for (const auto& c : cases) {
        g_ms = c.ms;
        EXPECT_EQ(qzftlib::TickCount(), c.ticks) << c.ms;
    }
}

TEST(EngineClockThreaded, SteadySourceNeverGoesBackAcrossThreads) {
    qzftlib::SetEngineClockSource(nullptr);
    const std::int32_t start = qzftlib::GetMyTickCount();
    std::atomic<bool> backwards{false};
    auto reader = [&] {
        std::int32_t last = qzftlib::GetMyTickCount();
        for (int i = 0; i < 20000; ++i) {
            const std::int32_t now = qzftlib::GetMyTickCount();
            if (qzftlib::EngineElapsed(now, last) < 0) backwards = true;
            last = now;
        }
    };
    std::thread a(reader), b(reader);
    a.join();
    b.join();
    EXPECT_FALSE(backwards);
    EXPECT_GE(qzftlib::EngineElapsed(qzftlib::GetMyTickCount(), start), 0);
}

}  // namespace
