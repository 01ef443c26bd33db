// CTcp: a ready-made stream owner with a callback interface, for the share-content channels.
//
// Contract
// - Every event arrives on the proactor thread and goes to the sink registered for the stream;
//   a stream without a sink drops its events. The sink lock is never held while a sink runs, so
//   a sink may call send or set_notify from its callbacks.
// - Liveness: a sink registered by shared pointer is held only weakly, and held strongly for the
//   length of each callback, so it is destroyed at the earliest after the callback returns and
//   never called once gone. A sink registered by plain pointer is its owner's to keep alive;
//   set_notify(nullptr) from another thread waits for a callback already running on it, so the
//   owner may destroy it once that call returns.
// - send queues whole byte strings and keeps one write in flight; they go out in call order and
//   on_write is reported once each time the queue drains.
// - After a read or write failure the stream is no longer connected: later sends are refused
//   instead of being queued behind a write that can never happen.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "qzsys/StreamBase.h"

namespace qzsys {

class CTcp;

class CTcpNotity {
public:
    virtual ~CTcpNotity() {}
    virtual void on_accept(std::shared_ptr<CTcp> stream) = 0;
    virtual void on_connect(CTcp* stream) = 0;
    virtual void on_read(CTcp* stream, const std::string& bytes) = 0;
    virtual void on_write(CTcp* stream) = 0;
    virtual void on_timer(CTcp* stream) = 0;
    virtual void on_error(CTcp* stream, const boost::system::error_code& error) = 0;
};

class CTcp : public proactor::CStreamBase {
public:
    // send results
    static constexpr int kSendStarted = 0;       // the bytes are being written now
    static constexpr int kSendQueued = 1;        // they go out after the writes ahead of them
    static constexpr int kSendNoSink = 2;        // no sink registered: nothing queued
    static constexpr int kSendNotConnected = 3;  // not connected, or nothing to send

    CTcp() = default;
    explicit CTcp(CTcpNotity* sink) { set_notify(sink); }
    ~CTcp() override;

    // A non-null sink is kept unless one is registered already; null removes the registration.
    void set_notify(CTcpNotity* sink);
    void set_notify(const std::shared_ptr<CTcpNotity>& sink);
    int send(const std::string& bytes);
    void close();
    bool is_connected() const;

    // Owner side, called by the proactor on its thread.
    void handle_connect();
    void handle_accept(std::shared_ptr<CTcp> self);
    void handle_read(const std::string& bytes);
    void handle_write();
    void handle_timer();
    void handle_accept_fail(const boost::system::error_code& error);
    void handle_read_fail(const boost::system::error_code& error);
    void handle_write_fail(const boost::system::error_code& error);

private:
    // Calls fn with the registered sink, if any, kept alive for the call.
    template <class F>
    void notify(F&& fn);
    bool has_sink() const;
    bool has_sink_locked() const;
    void fail(const boost::system::error_code& error, bool lost);

    mutable std::mutex m_sinkMutex;
    CTcpNotity* m_sink = nullptr;
    std::weak_ptr<CTcpNotity> m_sharedSink;
    bool m_shared = false;  // the sink was registered by shared pointer
    // Held while a plain-pointer sink runs (recursive: the sink may call set_notify itself).
    std::recursive_mutex m_callMutex;

    mutable std::mutex m_stateMutex;
    bool m_connected = false;
    std::list<std::string> m_sendList;  // front is the write in flight
};

}  // namespace qzsys
