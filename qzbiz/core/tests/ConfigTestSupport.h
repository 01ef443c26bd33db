// Shared by the configuration tests: the test thread plays the main thread.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "qzsys/QzFuncDispatcher.h"

namespace qzbiz::testing {

// Runs what the workers queued for the main thread until `done` holds, for
// at most `limit` (a bound on a broken run, never a wait that passes a test).
inline bool DrainUntil(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto& dispatcher = qzsys::async::CQzFuncDispatcher::Instance();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        dispatcher.ProcessQzFuncDispatcherMessage();
        if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace qzbiz::testing
