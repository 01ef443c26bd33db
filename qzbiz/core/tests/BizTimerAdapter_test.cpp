#include "qzbiz/core/BizTimerAdapter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qzbiz::CBizTimerAdapter;

// A clock in tenths of a second, read by the adapter in whole seconds.
struct FakeClock {
    std::int64_t tenths = 0;
    CBizTimerAdapter::Clock Seconds() {
        return [this] { return tenths / 10; };
    }
};

TEST(BizTimerAdapter, IdsCountUpAndAreNeverReused) {
    CBizTimerAdapter timers;
    EXPECT_EQ(timers.QueueTimerFunc([] {}, 1s, false), 1u);
    EXPECT_EQ(timers.QueueTimerFunc([] {}, 1s, false), 2u);
    timers.RemoveTimerFunc(1);
    timers.RemoveTimerFunc(77);
    EXPECT_EQ(timers.GetTimerCount(), 1u);
    EXPECT_EQ(timers.QueueTimerFunc([] {}, 1s, false), 3u);
}

TEST(BizTimerAdapter, ATimerIsDueOnceMoreThanItsDurationHasPassedInWholeSeconds) {
    // Queued at 10.9 s with 1 s: the clock reads 10 at queuing, so the checks
    // at 11.x are not due (elapsed 1 is not more than 1) and 12.0 is.
    FakeClock clock{109};
    CBizTimerAdapter timers(clock.Seconds());
    std::vector<std::int64_t> fired;
    timers.QueueTimerFunc([&] { fired.push_back(clock.tenths); }, 1s, false);
    for (std::int64_t t : {110, 115, 119, 120, 125, 130, 200}) {
        clock.tenths = t;
        timers.ProcessTimerMessage();
    }
    EXPECT_EQ(fired, (std::vector<std::int64_t>{120}));
    EXPECT_EQ(timers.GetTimerCount(), 0u);

    // A sub-second duration is due at the next whole second.
    timers.QueueTimerFunc([&] { fired.push_back(clock.tenths); }, 500ms, false);
    clock.tenths = 209;
    timers.ProcessTimerMessage();
    clock.tenths = 210;
    timers.ProcessTimerMessage();
    EXPECT_EQ(fired, (std::vector<std::int64_t>{120, 210}));
}

TEST(BizTimerAdapter, ARepeatingTimerRestartsFromTheCheckThatFiredIt) {
    FakeClock clock{0};
    CBizTimerAdapter timers(clock.Seconds());
    std::vector<std::int64_t> fired;
    const auto id = timers.QueueTimerFunc([&] { fired.push_back(clock.tenths / 10); }, 2s, true);
    // Checked every half second; a late check (at 13 s) restarts the period from there.
    for (std::int64_t t = 0; t <= 60; t += 5) {
        clock.tenths = t;
        timers.ProcessTimerMessage();
        timers.ProcessTimerMessage();  // a second check at the same time never fires again
    }
    clock.tenths = 130;
    timers.ProcessTimerMessage();
    clock.tenths = 150;
    timers.ProcessTimerMessage();
    clock.tenths = 160;
    timers.ProcessTimerMessage();
    EXPECT_EQ(fired, (std::vector<std::int64_t>{3, 6, 13, 16}));
    timers.RemoveTimerFunc(id);
    clock.tenths = 1000;
    timers.ProcessTimerMessage();
    EXPECT_EQ(fired.size(), 4u);
}

TEST(BizTimerAdapter, DueFunctionsRunInQueuingOrderAfterTheScan) {
    FakeClock clock{0};
    CBizTimerAdapter timers(clock.Seconds());
    std::string log;
    std::uint32_t second = 0, self = 0;
    timers.QueueTimerFunc(
        [&] {
            log += "a";
            timers.RemoveTimerFunc(second);  // already due: still runs in this check
            timers.QueueTimerFunc([&] { log += "n"; }, 0s, false);  // first checked next time
        },
        1s, false);
    second = timers.QueueTimerFunc([&] { log += "b"; }, 1s, true);
    self = timers.QueueTimerFunc(
        [&] {
            log += "c";
            timers.RemoveTimerFunc(self);
        },
        1s, false);
    clock.tenths = 20;
    timers.ProcessTimerMessage();
    EXPECT_EQ(log, "abc");
    EXPECT_EQ(timers.GetTimerCount(), 1u);  // the one queued by "a"
    clock.tenths = 30;
    timers.ProcessTimerMessage();
    EXPECT_EQ(log, "abcn");
    EXPECT_EQ(timers.GetTimerCount(), 0u);
}

TEST(BizTimerAdapter, AThrowingFunctionStopsTheCheckAndItsTimerGoesLater) {
    FakeClock clock{0};
    CBizTimerAdapter timers(clock.Seconds());
    int later = 0;
    timers.QueueTimerFunc([] { throw std::runtime_error("timer"); }, 0s, false);
    timers.QueueTimerFunc([&] { ++later; }, 0s, false);
    clock.tenths = 10;
    EXPECT_THROW(timers.ProcessTimerMessage(), std::runtime_error);
    EXPECT_EQ(later, 0);
    EXPECT_EQ(timers.GetTimerCount(), 2u);
    // Both were marked as fired: neither runs again, both are removed.
    clock.tenths = 20;
    timers.ProcessTimerMessage();
    EXPECT_EQ(later, 0);
    EXPECT_EQ(timers.GetTimerCount(), 0u);
}

TEST(BizTimerAdapter, TheDefaultClockIsTheSteadyClock) {
    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    const auto read = CBizTimerAdapter::SteadySeconds();
    EXPECT_GE(read, before);
    EXPECT_LE(read, before + 1);
}

}  // namespace
