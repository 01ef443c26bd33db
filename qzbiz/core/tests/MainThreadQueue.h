// The test thread stands in for the main thread: it drains the process-wide
// function dispatcher, and counts what was queued on it (the dispatcher wakes
// the main thread once per queued function).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "qzsys/QzFuncDispatcher.h"

namespace qzbiz_test {

class MainThreadQueue {
public:
    MainThreadQueue() {
        Dispatcher().TermDispatcher();
        Dispatcher().InitializeDispatcher(&Wake);
        Counter() = 0;
    }
    ~MainThreadQueue() { Dispatcher().TermDispatcher(); }

    // Functions queued since the last call.
    int TakeQueuedCount() { return Counter().exchange(0); }
    void Drain() { Dispatcher().ProcessQzFuncDispatcherMessage(); }
    // Drains until the condition holds; false once `limit` has passed (a hang, not a deadline).
    bool RunUntil(const std::function<bool()>& done,
                  std::chrono::seconds limit = std::chrono::seconds(10)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            Drain();
            std::this_thread::yield();
        }
        return true;
    }

private:
    static qzsys::async::CQzFuncDispatcher& Dispatcher() {
        return qzsys::async::CQzFuncDispatcher::Instance();
    }
    static std::atomic<int>& Counter() {
        static std::atomic<int> count{0};
        return count;
    }
    static void Wake() { ++Counter(); }
};

}  // namespace qzbiz_test
