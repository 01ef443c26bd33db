#include "qzsys/TcpProactor.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/socket_base.hpp>
#include <boost/system/system_error.hpp>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>

namespace qzsys {
namespace proactor {

namespace {
// Wide buffers let bulk transfers keep the pipe full on fast links.
constexpr int kSendBufferBytes = 131072;
constexpr int kReceiveBufferBytes = 262144;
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
            if (m_idle > 0) {
                m_wake.notify_one();
                return;
            }
            if (m_threads >= kMaxLookupThreads) return;  // one of them takes it when it is done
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

void qzSocket::keepalive() {
    error_code ignored;
    m_socket.set_option(boost::asio::socket_base::keep_alive(true), ignored);
    m_socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
}

void qzSocket::widen_buffers() {
    error_code ignored;
    m_socket.set_option(boost::asio::socket_base::send_buffer_size(kSendBufferBytes), ignored);
    m_socket.set_option(boost::asio::socket_base::receive_buffer_size(kReceiveBufferBytes),
                        ignored);
}

tcp_proactor::tcp_proactor()
    : m_io(std::make_shared<boost::asio::io_context>(1)), m_work(m_io->get_executor()) {
    m_thread = std::thread([this]() { run(); });
}

struct tcp_proactor::Wait {
    std::promise<void> done;
    // Both guarded by m_runMutex. A function already running settles its own wait: its caller
    // must not return while it may still write to the caller's variables.
    bool settled = false;
    bool running = false;
};

tcp_proactor::~tcp_proactor() {
    end_waits();
    m_work.reset();
    m_io->stop();
    if (m_thread.joinable()) m_thread.join();
    // The thread is gone: destroying the controllers closes their sockets, and the completions
    // they leave behind are discarded with the I/O context without reaching any owner.
    m_clients.clear();
    {
        std::lock_guard<std::mutex> lock(m_serversMutex);
        m_servers.clear();
    }
}

void tcp_proactor::run() {
    while (m_running) {
        try {
            m_io->restart();
            m_io->run();
        } catch (...) {
            // A completion or posted function threw: the rest of the queue still runs.
        }
    }
}

void tcp_proactor::run_here(const std::function<void()>& fn) {
    if (running_in_this_thread()) {
        fn();
        return;
    }
    auto wait = std::make_shared<Wait>();
    std::future<void> result = wait->done.get_future();
    {
        std::lock_guard<std::mutex> lock(m_runMutex);
        if (!m_running) throw boost::system::system_error(boost::asio::error::operation_aborted);
        m_waits.push_back(wait);
    }
    boost::asio::post(*m_io, [this, fn, wait]() {
        {
            std::lock_guard<std::mutex> lock(m_runMutex);
            if (wait->settled) return;
            wait->running = true;
        }
        std::exception_ptr failure;
        try {
            fn();
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(m_runMutex);
        wait->settled = true;
        if (failure)
            wait->done.set_exception(failure);
        else
            wait->done.set_value();
        auto it = std::find(m_waits.begin(), m_waits.end(), wait);
        if (it != m_waits.end()) m_waits.erase(it);
    });
    result.get();
}

void tcp_proactor::end_waits() {
    // Whoever still waits for a function that will now never run is told so instead.
    std::lock_guard<std::mutex> lock(m_runMutex);
    m_running = false;
    for (auto it = m_waits.begin(); it != m_waits.end();) {
        auto& wait = *it;
        if (wait->running) {
            ++it;
            continue;
        }
        wait->settled = true;
        wait->done.set_exception(std::make_exception_ptr(
            boost::system::system_error(boost::asio::error::operation_aborted)));
        it = m_waits.erase(it);
    }
}

void tcp_proactor::set_resolver(Resolver resolver) {
    std::lock_guard<std::mutex> lock(m_runMutex);
    m_resolver = std::move(resolver);
}

void tcp_proactor::stop_listen(std::uint16_t port) {
    if (!m_running) return;
    std::function<void()> stop;
    {
        std::lock_guard<std::mutex> lock(m_serversMutex);
        auto it = m_servers.find(port);
        if (it == m_servers.end()) return;
        stop = it->second.second;
    }
    stop();
}

void tcp_proactor::post(std::function<void()> fn) {
    if (fn) boost::asio::post(*m_io, std::move(fn));
}

void tcp_proactor::stop() {
    end_waits();
    m_io->stop();
}

void tcp_proactor::release_client(const SocketPtr& socket) {
    if (m_running) m_clients.erase(socket);
}

void tcp_proactor::release_server(std::uint16_t port) {
    if (!m_running) return;
    std::shared_ptr<void> dying;
    {
        std::lock_guard<std::mutex> lock(m_serversMutex);
        auto it = m_servers.find(port);
        if (it == m_servers.end()) return;
        dying = std::move(it->second.first);
        m_servers.erase(it);
    }
    // Destroyed outside the lock: its streams close as it goes.
}

}  // namespace proactor
}  // namespace qzsys
