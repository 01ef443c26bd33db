// A name lookup that plays a slow name server: a lookup of a held name blocks its thread until
// the test releases it (or the object goes), then answers 127.0.0.1. Every other name answers
// 127.0.0.1 at once. Hand `lookup()` to qzsys::proactor::background_resolver.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "qzsys/TcpProactor.h"

namespace talvex::testing {

class CHeldLookup {
public:
    explicit CHeldLookup(std::set<std::string> held) : m_state(std::make_shared<State>()) {
        m_state->held = std::move(held);
    }
    // Lookups still blocked are let go: the threads end, whatever outlived the test.
    ~CHeldLookup() { Release(); }
    CHeldLookup(const CHeldLookup&) = delete;
    CHeldLookup& operator=(const CHeldLookup&) = delete;

    qzsys::proactor::NameLookup lookup() {
        std::shared_ptr<State> state = m_state;
        return [state](const std::string& host, const std::string& port,
                       qzsys::proactor::Endpoints& out) {
            std::unique_lock<std::mutex> lock(state->mutex);
            ++state->asked;
            if (state->held.count(host)) {
                ++state->blocked;
                state->cv.notify_all();
                state->cv.wait(lock, [&] { return state->released; });
                --state->blocked;
            }
            out.emplace_back(boost::asio::ip::make_address("127.0.0.1"),
                             static_cast<unsigned short>(std::stoi(port)));
            return qzsys::proactor::error_code();
        };
    }

    // True once `n` lookups are blocked at the same time (waits at most 10 s: a hang, not a
    // deadline).
    bool WaitBlocked(int n) {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        return m_state->cv.wait_for(lock, std::chrono::seconds(10),
                                    [&] { return m_state->blocked >= n; });
    }
    int Asked() {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->asked;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->released = true;
        m_state->cv.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::set<std::string> held;
        int asked = 0;
        int blocked = 0;
        bool released = false;
    };
    std::shared_ptr<State> m_state;
};

}  // namespace talvex::testing
