// TCP proactor: the system layer's asynchronous TCP service.
//
// Contract
// - A tcp_proactor owns one I/O context and one thread that runs it (the socket thread of its
//   streams). Every owner callback, completion and posted function runs on that thread, one at a
//   time and in order; entries, buffers and timers are touched by that thread alone.
// - An owner T derives from CStreamBase and offers handle_connect(), handle_accept(shared_ptr<T>),
//   handle_read(bytes), handle_write(), handle_timer(), handle_accept_fail(ec),
//   handle_read_fail(ec) and handle_write_fail(ec). No callback may let an exception escape.
// - Liveness is decided by ownership: completions hold weak pointers to their controller and to
//   their socket, so a completion that outlives either is dropped, and a new object that happens
//   to reuse a freed address is never mistaken for the old one.
// - Every armed timer leads to exactly one handle_timer: at expiry, when a close cancels it, or
//   when a later set_timer replaces it (unless the proactor is destroyed first).
// - The proactor is destroyed on a thread other than its own; it then closes every stream it
//   still holds without calling any owner.
// - Host names are resolved without blocking the thread (or through the resolver a caller
//   installs); a close while the lookup runs cancels it and nobody hears of it. Numeric addresses
//   need no lookup, lookups run side by side, and nothing ever waits for one to end: neither
//   another connect nor the proactor's destruction.
// - A server binds the address it is given (loopback unless told otherwise). Only the owner
//   returned by start_listen is known to anybody: later peers are closed as soon as they are
//   accepted, so no stream lives without an owner that can close it.
// - After stop() (or once the proactor is going) run_here and start_listen throw
//   boost::asio::error::operation_aborted instead of waiting for a thread that has ended.
// - Reads: after each read the proactor asks the owner's reads_held(); while it holds, the stream
//   reads nothing more (the peer is slowed by TCP's own flow control) until the owner calls
//   resume_reads.
// - Writes: one write per stream is on the wire at a time. Owners keep their own queues and write
//   again after handle_write; a write made while one is in flight waits behind it instead of
//   interleaving with it on the socket.
#pragma once

#include <array>
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qzsys/NameLookup.h"
#include "qzsys/StreamBase.h"

namespace qzsys {
namespace proactor {

using error_code = boost::system::error_code;

class qzSocket {
public:
    explicit qzSocket(boost::asio::io_context& io) : m_socket(io) {}
    boost::asio::ip::tcp::socket& getSocket() { return m_socket; }
    // Keep-alive probes and no Nagle delay: Pelq requests are small and latency-bound.
    void keepalive();
    // The buffer sizes every stream gets once it stands.
    void widen_buffers();

private:
    boost::asio::ip::tcp::socket m_socket;
};

using SocketPtr = std::shared_ptr<qzSocket>;
using SocketWeak = std::weak_ptr<qzSocket>;
using IoPtr = std::shared_ptr<boost::asio::io_context>;

// Per-socket bookkeeping shared by clients and servers: read loop, writes, timer and close.
template <class T>
class tcp_stream_ctrl : public std::enable_shared_from_this<tcp_stream_ctrl<T>> {
public:
    // One read takes what the kernel has, up to this much: bulk streams (shares, transfers)
    // move at memory speed only when a read is far larger than a packet; small reads held
    // a loopback share to under half of what the socket carries.
    static constexpr std::size_t kReadSize = 64 * 1024;

    explicit tcp_stream_ctrl(IoPtr io) : m_io(std::move(io)) {}
    tcp_stream_ctrl(const tcp_stream_ctrl&) = delete;
    tcp_stream_ctrl& operator=(const tcp_stream_ctrl&) = delete;

    virtual ~tcp_stream_ctrl() {
        // The base form on purpose: a dying controller queues no release of itself.
        while (!m_entries.empty()) close_entry(m_entries.begin()->first);
    }

    virtual void do_close(const SocketPtr& socket) { close_entry(socket); }

protected:
    struct Entry {
        std::shared_ptr<T> owner;
        std::shared_ptr<std::array<char, kReadSize>> read_buffer;
        std::deque<std::string> writes;  // front is on the wire
        std::shared_ptr<boost::asio::steady_timer> timer;
        bool paused = false;  // the owner held its reads: no read is under way
    };

    std::weak_ptr<tcp_stream_ctrl> weak_self() { return this->shared_from_this(); }

    void add_entry(const SocketPtr& socket, std::shared_ptr<T> owner) {
        Entry e;
        e.owner = std::move(owner);
        e.read_buffer = std::make_shared<std::array<char, kReadSize>>();
        e.read_buffer->fill(0);
        m_entries[socket] = std::move(e);
    }

    Entry* find(const SocketPtr& socket) {
        auto it = m_entries.find(socket);
        return it == m_entries.end() ? nullptr : &it->second;
    }

    // Close, post and set_timer: installed when a connect starts or an accept is prepared.
    void install_commands(const SocketPtr& socket, T& owner) {
        auto weak = weak_self();
        SocketWeak ws = socket;
        IoPtr io = m_io;
        owner.setCloseCmd(std::make_shared<CStreamBase::CloseCmd>([weak, ws, io]() {
            // The socket's state is the proactor thread's alone: do_close checks it there.
            if (ws.expired() || weak.expired()) return;
            boost::asio::post(*io, [weak, ws]() {
                auto self = weak.lock();
                auto sock = ws.lock();
                if (self && sock) self->do_close(sock);
            });
        }));
        owner.setPostCmd(
            std::make_shared<CStreamBase::PostCmd>([weak, ws, io](std::function<void()> fn) {
                if (!fn || ws.expired()) return;
                boost::asio::post(*io, [weak, fn = std::move(fn)]() {
                    if (weak.lock()) fn();
                });
            }));
        owner.setTimerCmd(std::make_shared<CStreamBase::TimerCmd>([weak, ws, io](int seconds) {
            boost::asio::dispatch(*io, [weak, ws, seconds]() {
                auto self = weak.lock();
                auto sock = ws.lock();
                if (self && sock) self->set_timer(sock, seconds);
            });
        }));
    }

    void install_write(const SocketPtr& socket, T& owner) {
        auto weak = weak_self();
        SocketWeak ws = socket;
        IoPtr io = m_io;
        owner.setWriteCmd(
            std::make_shared<CStreamBase::WriteCmd>([weak, ws, io](const std::string& bytes) {
                boost::asio::dispatch(*io, [weak, ws, bytes]() {
                    auto self = weak.lock();
                    auto sock = ws.lock();
                    if (self && sock) self->write(sock, bytes);
                });
            }));
        owner.setResumeCmd(std::make_shared<CStreamBase::ResumeCmd>([weak, ws, io]() {
            boost::asio::post(*io, [weak, ws]() {
                auto self = weak.lock();
                auto sock = ws.lock();
                if (self && sock) self->resume_read(sock);
            });
        }));
    }

    void resume_read(const SocketPtr& socket) {
        Entry* e = find(socket);
        if (!e || !e->paused || e->owner->reads_held()) return;
        e->paused = false;
        start_read(socket);
    }

    void write(const SocketPtr& socket, const std::string& bytes) {
        Entry* e = find(socket);
        if (!e) return;
        e->writes.push_back(bytes);
        if (e->writes.size() == 1) start_write(socket);
    }

    void start_write(const SocketPtr& socket) {
        Entry* e = find(socket);
        if (!e || e->writes.empty()) return;
        auto weak = weak_self();
        SocketWeak ws = socket;
        std::weak_ptr<T> owner = e->owner;
        // Each part the socket takes is counted at once: a long write that moves is no stall.
        // (The last part is counted by the completion: the condition is not asked after it.)
        auto counted = std::make_shared<std::size_t>(0);
        auto count = [owner, counted](std::size_t done) {
            if (auto o = owner.lock()) o->noteWritten(done - *counted);
            *counted = done;
        };
        auto progress = [count](const error_code& ec, std::size_t done) -> std::size_t {
            if (ec) return 0;
            count(done);
            return 65536;
        };
        // The deque's front stays put until this completion pops it.
        boost::asio::async_write(socket->getSocket(), boost::asio::buffer(e->writes.front()),
                                 progress, [weak, ws, count](const error_code& ec, std::size_t n) {
                                     count(n);
                                     auto self = weak.lock();
                                     auto sock = ws.lock();
                                     if (self && sock) self->on_written(sock, ec);
                                 });
    }

    void on_written(const SocketPtr& socket, const error_code& ec) {
        Entry* e = find(socket);
        if (!e) return;
        e->writes.pop_front();
        std::shared_ptr<T> owner = e->owner;
        if (ec) {
            owner->handle_write_fail(ec);
            do_close(socket);
            return;
        }
        bool more = !e->writes.empty();
        owner->handle_write();
        if (more) start_write(socket);
    }

    void set_timer(const SocketPtr& socket, int seconds) {
        Entry* e = find(socket);
        if (!e) return;
        auto timer = std::make_shared<boost::asio::steady_timer>(*m_io);
        timer->expires_after(std::chrono::seconds(seconds < 0 ? 0 : seconds));
        std::shared_ptr<T> owner = e->owner;
        // Replacing the previous timer destroys it, which cancels its wait: its owner still hears
        // handle_timer once, as every armed timer must.
        auto previous = std::move(e->timer);
        e->timer = timer;
        timer->async_wait([owner](const error_code&) { owner->handle_timer(); });
        if (previous) previous->cancel();
    }

    void start_read(const SocketPtr& socket) {
        Entry* e = find(socket);
        if (!e) return;
        auto weak = weak_self();
        SocketWeak ws = socket;
        auto buffer = e->read_buffer;
        socket->getSocket().async_read_some(
            boost::asio::buffer(*buffer), [weak, ws, buffer](const error_code& ec, std::size_t n) {
                auto self = weak.lock();
                auto sock = ws.lock();
                if (self && sock) self->on_read(sock, *buffer, ec, n);
            });
    }

    void on_read(const SocketPtr& socket, const std::array<char, kReadSize>& buffer,
                 const error_code& ec, std::size_t n) {
        Entry* e = find(socket);
        if (!e) return;  // closed meanwhile: the aborted read is nobody's news
        std::shared_ptr<T> owner = e->owner;
        if (ec) {
            owner->handle_read_fail(ec);
            do_close(socket);
            return;
        }
        owner->handle_read(std::string(buffer.data(), n));
        if (owner->reads_held()) {
            // Whoever makes it false again calls resume_reads, which finds the stream paused.
            if (Entry* again = find(socket)) again->paused = true;
            return;
        }
        start_read(socket);
    }

    void close_entry(const SocketPtr& socket) {
        auto it = m_entries.find(socket);
        if (it == m_entries.end()) return;
        Entry& e = it->second;
        if (e.timer) e.timer->cancel();
        e.owner->setWriteCmd(nullptr);
        e.owner->setCloseCmd(nullptr);
        e.owner->setPostCmd(nullptr);
        e.owner->setTimerCmd(nullptr);
        e.owner->setResumeCmd(nullptr);
        auto& s = socket->getSocket();
        if (s.is_open()) {
            error_code ignored;
            s.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
            s.close(ignored);
        }
        m_entries.erase(it);
    }

    IoPtr m_io;
    std::map<SocketPtr, Entry> m_entries;
};

// Resolves and connects one owner's socket, trying each resolved address in turn.
template <class T>
class tcp_client : public tcp_stream_ctrl<T> {
    using Base = tcp_stream_ctrl<T>;

public:
    using Release = std::function<void(const SocketPtr&)>;

    tcp_client(IoPtr io, Release release)
        : Base(io), m_socket(std::make_shared<qzSocket>(*io)), m_release(std::move(release)) {}

    const SocketPtr& socket() const { return m_socket; }

    // Runs on the proactor thread. The lookup runs in the background; its failure reaches the
    // owner as handle_accept_fail, like a refused connect. The answer holds neither this client
    // nor the I/O context: one that comes after either is gone is dropped.
    void start(const std::string& host, const std::string& port, std::shared_ptr<T> owner,
               const Resolver& resolver) {
        this->add_entry(m_socket, owner);
        this->install_commands(m_socket, *owner);
        auto weak = this->weak_self();
        std::weak_ptr<boost::asio::io_context> io = this->m_io;
        resolver(host, port, [weak, io](const error_code& ec, const Endpoints& endpoints) {
            auto context = io.lock();
            if (!context || weak.expired()) return;
            boost::asio::post(*context, [weak, ec, endpoints]() {
                auto self = std::static_pointer_cast<tcp_client>(weak.lock());
                if (self) self->on_resolved(ec, endpoints);
            });
        });
    }

    void do_close(const SocketPtr& socket) override {
        bool had = this->find(socket) != nullptr;
        Base::close_entry(socket);
        if (had && m_release) {
            SocketPtr s = socket;
            Release release = m_release;
            boost::asio::post(*this->m_io, [release, s]() { release(s); });
        }
    }

private:
    void on_resolved(error_code ec, const Endpoints& endpoints) {
        typename Base::Entry* e = this->find(m_socket);
        if (!e) return;  // closed while the lookup ran
        if (!ec && endpoints.empty()) ec = boost::asio::error::host_not_found;
        if (ec) {
            // Closed before the owner hears: from its callback it finds the stream gone and may
            // connect again.
            std::shared_ptr<T> owner = e->owner;
            do_close(m_socket);
            owner->handle_accept_fail(ec);
            return;
        }
        m_endpoints = endpoints;
        connect_next(0);
    }

    void connect_next(std::size_t index) {
        auto weak = this->weak_self();
        m_socket->getSocket().async_connect(
            m_endpoints[index], [weak, index](const error_code& ec) {
                auto self = std::static_pointer_cast<tcp_client>(weak.lock());
                if (self) self->on_connect(index, ec);
            });
    }

    void on_connect(std::size_t index, const error_code& ec) {
        typename Base::Entry* e = this->find(m_socket);
        if (!e) return;
        std::shared_ptr<T> owner = e->owner;
        if (ec) {
            if (index + 1 < m_endpoints.size()) {
                error_code ignored;
                m_socket->getSocket().close(ignored);
                connect_next(index + 1);
                return;
            }
            owner->handle_accept_fail(ec);
            do_close(m_socket);
            return;
        }
        m_socket->widen_buffers();
        m_socket->keepalive();
        this->install_write(m_socket, *owner);
        owner->handle_connect();
        this->start_read(m_socket);
    }

    SocketPtr m_socket;
    Release m_release;
    Endpoints m_endpoints;
};

// Listens on one IPv4 address and port. The first accepted peer reaches the owner that open
// returned; later peers have no owner anybody could reach and are closed at once.
template <class T>
class tcp_server : public tcp_stream_ctrl<T> {
    using Base = tcp_stream_ctrl<T>;

public:
    using Release = std::function<void(std::uint16_t)>;

    tcp_server(IoPtr io, Release release)
        : Base(io), m_acceptor(*io), m_release(std::move(release)) {}

    // Opens, binds and listens (throws the system error), prepares the first pending stream and
    // returns its owner. Runs on the proactor thread.
    std::shared_ptr<T> open(const std::string& address, std::uint16_t& port) {
        using boost::asio::ip::tcp;
        tcp::endpoint where(boost::asio::ip::make_address_v4(address), port);
        m_acceptor.open(where.protocol());
        m_acceptor.set_option(tcp::acceptor::reuse_address(true));
        m_acceptor.bind(where);
        m_acceptor.listen();
        m_port = m_acceptor.local_endpoint().port();
        port = m_port;
        return prepare_pending(true);
    }

    void stopListen() {
        auto weak = this->weak_self();
        boost::asio::post(*this->m_io, [weak]() {
            auto self = std::static_pointer_cast<tcp_server>(weak.lock());
            if (!self) return;
            error_code ignored;
            self->m_acceptor.close(ignored);
            if (self->m_release) self->m_release(self->m_port);
        });
    }

private:
    std::shared_ptr<T> prepare_pending(bool first) {
        auto socket = std::make_shared<qzSocket>(*this->m_io);
        auto owner = std::make_shared<T>();
        this->add_entry(socket, owner);
        m_pendingOwned = first;
        // Only the first owner is known to anybody: it gets its commands before its peer comes.
        if (first) this->install_commands(socket, *owner);
        auto weak = this->weak_self();
        SocketWeak ws = socket;
        m_acceptor.async_accept(socket->getSocket(), [weak, ws](const error_code& ec) {
            auto self = std::static_pointer_cast<tcp_server>(weak.lock());
            auto sock = ws.lock();
            if (self && sock) self->on_accept(sock, ec);
        });
        return owner;
    }

    void on_accept(const SocketPtr& socket, const error_code& ec) {
        typename Base::Entry* e = this->find(socket);
        if (!e) return;
        std::shared_ptr<T> owner = e->owner;
        if (ec) {
            owner->handle_accept_fail(ec);
            this->do_close(socket);
            return;  // the server accepts nothing more
        }
        const bool owned = m_pendingOwned;
        if (m_acceptor.is_open()) prepare_pending(false);
        if (!owned) {
            // Nobody holds this owner or could ever close its stream.
            this->close_entry(socket);
            return;
        }
        socket->widen_buffers();
        this->install_write(socket, *owner);
        owner->handle_accept(owner);
        this->start_read(socket);
    }

    boost::asio::ip::tcp::acceptor m_acceptor;
    Release m_release;
    std::uint16_t m_port = 0;
    bool m_pendingOwned = false;
};

class tcp_proactor {
public:
    tcp_proactor();
    tcp_proactor(const tcp_proactor&) = delete;
    tcp_proactor& operator=(const tcp_proactor&) = delete;
    // Must run on a thread other than the proactor's own.
    ~tcp_proactor();

    // Host and port as narrow text (UTF-8 host name or address, decimal port). Only queues the
    // work; the outcome reaches the owner as handle_connect or handle_accept_fail.
    template <class T>
    void connect(const std::string& host, const std::string& port, std::shared_ptr<T> owner) {
        boost::asio::post(*m_io, [this, host, port, owner]() { do_connect(host, port, owner); });
    }

    // Opens a server on the IPv4 address and port (0 lets the system choose; the bound port is
    // written back) and returns the owner of the first pending accept. Throws the system error
    // when it cannot listen; nothing is registered then.
    template <class T>
    std::shared_ptr<T> start_listen(std::uint16_t& port, const std::string& address = "127.0.0.1") {
        std::shared_ptr<T> first;
        run_here([&]() {
            auto server = std::make_shared<tcp_server<T>>(
                m_io, [this](std::uint16_t p) { release_server(p); });
            first = server->open(address, port);
            std::lock_guard<std::mutex> lock(m_serversMutex);
            m_servers[port] = {server, [server]() { server->stopListen(); }};
        });
        return first;
    }

    void stop_listen(std::uint16_t port);
    void post(std::function<void()> fn);
    void stop();

    void release_client(const SocketPtr& socket);
    void release_server(std::uint16_t port);

    bool running_in_this_thread() const { return m_io->get_executor().running_in_this_thread(); }

    // The name lookup every later connect uses (empty: the system's, in the background).
    void set_resolver(Resolver resolver);

private:
    template <class T>
    void do_connect(const std::string& host, const std::string& port, std::shared_ptr<T> owner) {
        if (!m_running) return;
        if (owner->isStreamAvaliable()) {
            owner->handle_accept_fail(
                system::getStreamError(system::stream_error_already_connected));
            return;
        }
        auto client = std::make_shared<tcp_client<T>>(
            m_io, [this](const SocketPtr& s) { release_client(s); });
        m_clients[client->socket()] = client;
        Resolver resolver;
        {
            std::lock_guard<std::mutex> lock(m_runMutex);
            resolver = m_resolver ? m_resolver : m_systemResolver;
        }
        client->start(host, port, owner, resolver);
    }

    // Runs fn on the proactor thread and waits for it, passing its exception back.
    void run_here(const std::function<void()>& fn);
    void run();
    void end_waits();

    struct Wait;

    IoPtr m_io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
    std::mutex m_serversMutex;
    std::map<std::uint16_t, std::pair<std::shared_ptr<void>, std::function<void()>>> m_servers;
    std::map<SocketPtr, std::shared_ptr<void>> m_clients;  // proactor thread only
    std::atomic<bool> m_running{true};
    // Guards the resolver and the run_here callers still waiting, whom stop() releases.
    std::mutex m_runMutex;
    Resolver m_resolver;
    Resolver m_systemResolver = background_resolver();
    std::vector<std::shared_ptr<Wait>> m_waits;
    std::thread m_thread;
};

}  // namespace proactor
}  // namespace qzsys
