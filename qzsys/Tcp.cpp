/*
 * Turns the proactor's handle_* calls into sink callbacks and feeds it queued writes one at a
 * time. send appends under the state lock and starts a write only on an empty queue; handle_write
 * then pops the finished entry and starts the next. Events reach the sink through notify, which
 * runs it with neither the sink lock nor the state lock held, so callbacks may call back into the
 * stream.
 */
#include "qzsys/Tcp.h"

namespace qzsys {

CTcp::~CTcp() {
    set_notify(nullptr);
    close();
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_sendList.clear();
}

void CTcp::set_notify(CTcpNotity* sink) {
    if (!sink) {
        {
            // Cleared before the wait below, so a callback that has not yet picked its sink finds
            // none. This lock is released first because notify takes the call lock and then this
            // one; holding both here in reverse could deadlock.
            std::lock_guard<std::mutex> lock(m_sinkMutex);
            m_sink = nullptr;
            m_sharedSink.reset();
            m_shared = false;
        }
        // A callback already running on the old sink finishes before the caller may free it.
        std::lock_guard<std::recursive_mutex> wait(m_callMutex);
        return;
    }
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    if (!has_sink_locked()) {
        m_sink = sink;
        m_shared = false;
    }
}

void CTcp::set_notify(const std::shared_ptr<CTcpNotity>& sink) {
    if (!sink) {
        set_notify(static_cast<CTcpNotity*>(nullptr));
        return;
    }
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    if (!has_sink_locked()) {
        m_sink = nullptr;
        m_sharedSink = sink;
        m_shared = true;
    }
}

bool CTcp::has_sink_locked() const {
    // A shared sink that has died counts as none, so a new one can be registered without clearing
    // first.
    return m_shared ? !m_sharedSink.expired() : m_sink != nullptr;
}

bool CTcp::has_sink() const {
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    return has_sink_locked();
}

template <class F>
void CTcp::notify(F&& fn) {
    std::shared_ptr<CTcpNotity> held;
    {
        std::lock_guard<std::mutex> lock(m_sinkMutex);
        if (m_shared) held = m_sharedSink.lock();
    }
    // The strong reference keeps a shared sink alive during the call, so this path needs no call
    // lock.
    if (held) {
        fn(*held);
        return;
    }
    std::lock_guard<std::recursive_mutex> calling(m_callMutex);
    CTcpNotity* sink;
    {
        // Read again under the call lock: a sink cleared meanwhile is not called.
        std::lock_guard<std::mutex> lock(m_sinkMutex);
        sink = m_shared ? nullptr : m_sink;
    }
    if (sink) fn(*sink);
}

int CTcp::send(const std::string& bytes) {
    if (!has_sink()) return kSendNoSink;
    bool start;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (!m_connected || bytes.empty()) return kSendNotConnected;
        m_sendList.push_back(bytes);
        // Size 1 after the push means nothing was in flight. Three quick sends return 0, 1, 1, and
        // on_write follows the third completion.
        start = m_sendList.size() == 1;
    }
    // Handed over outside the lock: on the proactor thread the write starts at once.
    if (start) CStreamBase::write(bytes);
    return start ? kSendStarted : kSendQueued;
}

void CTcp::close() {
    bool was;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        // Read and cleared under one lock, so of several concurrent callers just one forwards the
        // close.
        was = m_connected;
        m_connected = false;
    }
    if (was) CStreamBase::close();
}

bool CTcp::is_connected() const {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_connected;
}

void CTcp::handle_connect() {
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (m_connected) return;
        m_connected = true;
    }
    notify([this](CTcpNotity& s) { s.on_connect(this); });
}

void CTcp::handle_accept(std::shared_ptr<CTcp> self) {
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_connected = true;
    }
    notify([&self](CTcpNotity& s) { s.on_accept(std::move(self)); });
}

void CTcp::handle_read(const std::string& bytes) {
    notify([this, &bytes](CTcpNotity& s) { s.on_read(this, bytes); });
}

void CTcp::handle_write() {
    std::string next;
    bool drained;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        // The finished write stays at the front until here, which makes sends during it queue up.
        if (!m_sendList.empty()) m_sendList.pop_front();
        drained = m_sendList.empty();
        if (!drained) next = m_sendList.front();
    }
    if (!drained) {
        CStreamBase::write(next);
        return;
    }
    notify([this](CTcpNotity& s) { s.on_write(this); });
}

void CTcp::handle_timer() {
    notify([this](CTcpNotity& s) { s.on_timer(this); });
}

void CTcp::fail(const boost::system::error_code& error, bool lost) {
    if (lost) {
        // The proactor closes the socket right after this: what is queued will never go out.
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_connected = false;
        m_sendList.clear();
    }
    notify([this, &error](CTcpNotity& s) { s.on_error(this, error); });
}

// Also reports a connect requested while the stream already stands, so connection and queue stay
// untouched.
void CTcp::handle_accept_fail(const boost::system::error_code& error) { fail(error, false); }
void CTcp::handle_read_fail(const boost::system::error_code& error) { fail(error, true); }
void CTcp::handle_write_fail(const boost::system::error_code& error) { fail(error, true); }

}  // namespace qzsys
