// The tests' client program: it knows nothing but the public header. Posted messages travel to
// the test's own thread (the client's main thread), which runs them through QzProcessMessage.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "qzlib/QzLib.h"

namespace qzlib_test {

class CMainThread {
public:
    static CMainThread& Instance() {
        static CMainThread thread;
        return thread;
    }

    // The post-message callback: any thread, never waits for the main thread.
    static int Post(uint32_t message, int32_t, int32_t) {
        CMainThread& self = Instance();
        std::lock_guard<std::mutex> lock(self.m_mutex);
        self.m_messages.push_back(message);
        ++self.m_posted;
        if (std::this_thread::get_id() != self.m_main) ++self.m_postedElsewhere;
        self.m_ready.notify_one();
        return 0;
    }

    // Makes the calling thread the main thread.
    void Adopt() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_main = std::this_thread::get_id();
        m_messages.clear();
    }
    bool OnMain() const { return std::this_thread::get_id() == m_main; }

    // Runs every posted message now waiting; the count run.
    int RunPending() {
        std::deque<uint32_t> batch;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            batch.swap(m_messages);
        }
        for (uint32_t message : batch) QzProcessMessage(static_cast<int32_t>(message));
        return static_cast<int>(batch.size());
    }

    // Waits for posted messages and runs them until `done` holds; false when it did not within
    // the bound (a hang guard, never a deadline that a passing test waits for).
    template <class Done>
    bool PumpUntil(Done done, std::chrono::seconds bound = std::chrono::seconds(30)) {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (!done()) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                if (!m_ready.wait_until(lock, until, [this] { return !m_messages.empty(); }))
                    return done();
            }
            RunPending();
        }
        return true;
    }

    int Posted() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_posted;
    }
    int PostedElsewhere() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_postedElsewhere;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<uint32_t> m_messages;
    std::thread::id m_main = std::this_thread::get_id();
    int m_posted = 0;
    int m_postedElsewhere = 0;
};

}  // namespace qzlib_test
