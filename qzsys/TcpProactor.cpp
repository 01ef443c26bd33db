#include "qzsys/TcpProactor.h"

#include <boost/asio/socket_base.hpp>

namespace qzsys {
namespace proactor {

namespace {
// Wide buffers let bulk transfers keep the pipe full on fast links.
constexpr int kSendBufferBytes = 131072;
constexpr int kReceiveBufferBytes = 262144;
}  // namespace

void qzSocket::keepalive() {
    error_code ignored;
    socket_.set_option(boost::asio::socket_base::keep_alive(true), ignored);
    socket_.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
}

void qzSocket::widen_buffers() {
    error_code ignored;
    socket_.set_option(boost::asio::socket_base::send_buffer_size(kSendBufferBytes), ignored);
    socket_.set_option(boost::asio::socket_base::receive_buffer_size(kReceiveBufferBytes), ignored);
}

tcp_proactor::tcp_proactor()
    : io_(std::make_shared<boost::asio::io_context>(1)), work_(io_->get_executor()) {
    thread_ = std::thread([this]() { run(); });
}

tcp_proactor::~tcp_proactor() {
    running_ = false;
    work_.reset();
    io_->stop();
    if (thread_.joinable()) thread_.join();
    // The thread is gone: destroying the controllers closes their sockets, and the completions
    // they leave behind are discarded with the I/O context without reaching any owner.
    clients_.clear();
    {
        std::lock_guard<std::mutex> lock(servers_mutex_);
        servers_.clear();
    }
}

void tcp_proactor::run() {
    while (running_) {
        try {
            io_->restart();
            io_->run();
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
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> result = done->get_future();
    boost::asio::post(*io_, [fn, done]() {
        try {
            fn();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    result.get();
}

void tcp_proactor::stop_listen(std::uint16_t port) {
    if (!running_) return;
    std::function<void()> stop;
    {
        std::lock_guard<std::mutex> lock(servers_mutex_);
        auto it = servers_.find(port);
        if (it == servers_.end()) return;
        stop = it->second.second;
    }
    stop();
}

void tcp_proactor::post(std::function<void()> fn) {
    if (fn) boost::asio::post(*io_, std::move(fn));
}

void tcp_proactor::stop() {
    running_ = false;
    io_->stop();
}

void tcp_proactor::release_client(const SocketPtr& socket) {
    if (running_) clients_.erase(socket);
}

void tcp_proactor::release_server(std::uint16_t port) {
    if (!running_) return;
    std::shared_ptr<void> dying;
    {
        std::lock_guard<std::mutex> lock(servers_mutex_);
        auto it = servers_.find(port);
        if (it == servers_.end()) return;
        dying = std::move(it->second.first);
        servers_.erase(it);
    }
    // Destroyed outside the lock: its streams close as it goes.
}

}  // namespace proactor
}  // namespace qzsys
