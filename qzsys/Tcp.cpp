#include "qzsys/Tcp.h"

namespace qzsys {

CTcp::~CTcp() {
    set_notify(nullptr);
    close();
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_sendList.clear();
}

void CTcp::set_notify(CTcpNotity* sink) {
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    if (!sink)
        m_sink = nullptr;
    else if (!m_sink)
        m_sink = sink;
}

CTcpNotity* CTcp::sink() const {
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    return m_sink;
}

int CTcp::send(const std::string& bytes) {
    if (!sink()) return kSendNoSink;
    bool start;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (!m_connected || bytes.empty()) return kSendNotConnected;
        m_sendList.push_back(bytes);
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
    if (auto* s = sink()) s->on_connect(this);
}

void CTcp::handle_accept(std::shared_ptr<CTcp> self) {
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_connected = true;
    }
    if (auto* s = sink()) s->on_accept(std::move(self));
}

void CTcp::handle_read(const std::string& bytes) {
    if (auto* s = sink()) s->on_read(this, bytes);
}

void CTcp::handle_write() {
    std::string next;
    bool drained;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (!m_sendList.empty()) m_sendList.pop_front();
        drained = m_sendList.empty();
        if (!drained) next = m_sendList.front();
    }
    if (!drained) {
        CStreamBase::write(next);
        return;
    }
    if (auto* s = sink()) s->on_write(this);
}

void CTcp::handle_timer() {
    if (auto* s = sink()) s->on_timer(this);
}

void CTcp::fail(const boost::system::error_code& error, bool lost) {
    if (lost) {
        // The proactor closes the socket right after this: what is queued will never go out.
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_connected = false;
        m_sendList.clear();
    }
    if (auto* s = sink()) s->on_error(this, error);
}

void CTcp::handle_accept_fail(const boost::system::error_code& error) { fail(error, false); }
void CTcp::handle_read_fail(const boost::system::error_code& error) { fail(error, true); }
void CTcp::handle_write_fail(const boost::system::error_code& error) { fail(error, true); }

}  // namespace qzsys
