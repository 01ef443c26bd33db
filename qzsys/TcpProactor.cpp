#include "qzsys/TcpProactor.h"

#include <algorithm>
#include <boost/asio/socket_base.hpp>
#include <boost/system/system_error.hpp>
#include <future>

namespace qzsys {
namespace proactor {

namespace {
// Wide buffers let bulk transfers keep the pipe full on fast links.
constexpr int kSendBufferBytes = 131072;
constexpr int kReceiveBufferBytes = 262144;
}  // namespace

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
