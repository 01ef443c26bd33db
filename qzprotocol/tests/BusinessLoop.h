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
                std::lock_guard<std::mutex> lock(m_shared->mutex);
                dropped.swap(m_shared->queue);
            }
            if (dropped.empty()) return;
        }
    }

    // The post function to hand to connections; it stays safe after the loop is gone.
    std::function<void(Function)> Post() {
        auto shared = m_shared;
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
                std::unique_lock<std::mutex> lock(m_shared->mutex);
                if (!m_shared->cv.wait_until(lock, until, [&] { return !m_shared->queue.empty(); }))
                    return done();
                f = std::move(m_shared->queue.front());
                m_shared->queue.pop_front();
            }
            f();
        }
        return true;
    }

    // Functions posted and not yet run.
    std::size_t Queued() {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        return m_shared->queue.size();
    }

    // Runs what is queued now, without waiting.
    void RunQueued() {
        for (;;) {
            Function f;
            {
                std::lock_guard<std::mutex> lock(m_shared->mutex);
                if (m_shared->queue.empty()) return;
                f = std::move(m_shared->queue.front());
                m_shared->queue.pop_front();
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
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

// A steady clock the test moves by hand.
class CManualClock {
public:
    std::function<std::chrono::steady_clock::time_point()> Function() {
        auto offset = m_offset;
        auto base = m_base;
        return [offset, base] { return base + std::chrono::milliseconds(offset->load()); };
    }
    void Advance(std::chrono::milliseconds by) { *m_offset += by.count(); }

private:
    std::shared_ptr<std::atomic<long long>> m_offset = std::make_shared<std::atomic<long long>>(0);
    std::chrono::steady_clock::time_point m_base = std::chrono::steady_clock::now();
};

}  // namespace talvex::testing
