// Stands in for the client's main thread in tests: functions posted from any thread wait in a
// queue until the test thread runs them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace talvex::testing {

class CBusinessLoop {
public:
    using Function = std::function<void()>;

    CBusinessLoop() = default;
    CBusinessLoop(const CBusinessLoop&) = delete;
    CBusinessLoop& operator=(const CBusinessLoop&) = delete;
    // What was never run is dropped, which also ends the ownership cycle of a connection whose
    // post function holds this queue while the queue holds work bound to the connection.
    ~CBusinessLoop() {
        for (;;) {
            std::deque<Function> dropped;
            {
                std::lock_guard<std::mutex> lock(shared_->mutex);
                dropped.swap(shared_->queue);
            }
            if (dropped.empty()) return;
        }
    }

    // The post function to hand to connections; it stays safe after the loop is gone.
    std::function<void(Function)> Post() {
        auto shared = shared_;
        return [shared](Function f) {
            {
                std::lock_guard<std::mutex> lock(shared->mutex);
                shared->queue.push_back(std::move(f));
            }
            shared->cv.notify_all();
        };
    }

    // Runs posted functions until done() holds; false after ten seconds (a hang, not a deadline).
    bool RunUntil(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            Function f;
            {
                std::unique_lock<std::mutex> lock(shared_->mutex);
                if (!shared_->cv.wait_until(lock, until, [&] { return !shared_->queue.empty(); }))
                    return done();
                f = std::move(shared_->queue.front());
                shared_->queue.pop_front();
            }
            f();
        }
        return true;
    }

    // Runs what is queued now, without waiting.
    void RunQueued() {
        for (;;) {
            Function f;
            {
                std::lock_guard<std::mutex> lock(shared_->mutex);
                if (shared_->queue.empty()) return;
                f = std::move(shared_->queue.front());
                shared_->queue.pop_front();
            }
            f();
        }
    }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<Function> queue;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// A steady clock the test moves by hand.
class CManualClock {
public:
    std::function<std::chrono::steady_clock::time_point()> Function() {
        auto offset = offset_;
        auto base = base_;
        return [offset, base] { return base + std::chrono::milliseconds(offset->load()); };
    }
    void Advance(std::chrono::milliseconds by) { *offset_ += by.count(); }

private:
    std::shared_ptr<std::atomic<long long>> offset_ = std::make_shared<std::atomic<long long>>(0);
    std::chrono::steady_clock::time_point base_ = std::chrono::steady_clock::now();
};

}  // namespace talvex::testing
