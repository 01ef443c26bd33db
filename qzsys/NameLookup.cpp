#include "qzsys/NameLookup.h"

#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace qzsys {
namespace proactor {

namespace {

// Decimal port text, as every caller writes it.
bool parse_port(const std::string& text, unsigned short& port) {
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return false;
    port = static_cast<unsigned short>(value);
    return true;
}

// Runs lookups on threads nobody joins. It is never destroyed: a lookup may still be under way
// while the process ends, and its thread must find the pool where it was.
class LookupPool {
public:
    static LookupPool& instance() {
        static LookupPool* pool = new LookupPool();
        return *pool;
    }

    // The job is told whether it has a thread: without one it must only report its failure.
    using Job = std::function<void(bool)>;

    void run(Job job) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_jobs.push_back(std::move(job));
            if (m_idle > 0) m_wake.notify_one();
            // An idle thread takes one job when it wakes: jobs beyond them need threads of
            // their own, or a slow one would hold up those queued behind it. Past the cap a job
            // waits for the first thread to be done.
            if (m_jobs.size() <= m_idle || m_threads >= kMaxLookupThreads) return;
            ++m_threads;
        }
        try {
            std::thread([this]() { work(); }).detach();
        } catch (...) {
            // No thread to be had: the job waits for one that exists, or fails here.
            Job failed;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                --m_threads;
                if (m_threads > 0) return;
                failed = std::move(m_jobs.back());
                m_jobs.pop_back();
            }
            failed(false);
        }
    }

private:
    void work() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (m_jobs.empty()) {
                // A thread stays a moment for the next lookup of a burst, then ends.
                ++m_idle;
                const bool woken = m_wake.wait_for(lock, std::chrono::seconds(2),
                                                   [this] { return !m_jobs.empty(); });
                --m_idle;
                if (!woken) {
                    --m_threads;
                    return;
                }
            }
            Job job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job(true);
            job = nullptr;  // whatever it holds goes before the next wait
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    std::size_t m_threads = 0;
    std::size_t m_idle = 0;
};

}  // namespace

error_code system_lookup(const std::string& host, const std::string& port, Endpoints& out) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        if (rc == EAI_NONAME || rc == EAI_NODATA) return boost::asio::error::host_not_found;
        if (rc == EAI_AGAIN) return boost::asio::error::host_not_found_try_again;
        if (rc == EAI_SERVICE) return boost::asio::error::service_not_found;
        if (rc == EAI_MEMORY) return boost::asio::error::no_memory;
        return boost::asio::error::no_recovery;
    }
    for (addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        boost::asio::ip::tcp::endpoint at;
        std::memcpy(at.data(), a->ai_addr, a->ai_addrlen);
        at.resize(a->ai_addrlen);
        out.push_back(at);
    }
    ::freeaddrinfo(found);
    return {};
}

Resolver background_resolver(NameLookup lookup) {
    return [lookup](const std::string& host, const std::string& port, ResolveDone done) {
        error_code numeric;
        const auto address = boost::asio::ip::make_address(host, numeric);
        if (!numeric) {
            unsigned short p = 0;
            if (!parse_port(port, p))
                done(boost::asio::error::service_not_found, {});
            else
                done({}, {boost::asio::ip::tcp::endpoint(address, p)});
            return;
        }
        LookupPool::instance().run([lookup, host, port, done](bool hasThread) {
            Endpoints endpoints;
            error_code ec;
            if (!hasThread) {
                ec = boost::asio::error::no_memory;
            } else {
                try {
                    ec = lookup(host, port, endpoints);
                } catch (...) {
                    ec = boost::asio::error::no_recovery;
                }
            }
            done(ec, endpoints);
        });
    };
}

}  // namespace proactor
}  // namespace qzsys
