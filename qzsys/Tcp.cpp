#include "qzsys/Tcp.h"

namespace qzsys {

CTcp::~CTcp() {
    set_notify(nullptr);
    close();
    std::lock_guard<std::mutex> lock(state_mutex_);
    send_list_.clear();
}

void CTcp::set_notify(CTcpNotity* sink) {
    std::lock_guard<std::mutex> lock(sink_mutex_);
    if (!sink)
        sink_ = nullptr;
    else if (!sink_)
        sink_ = sink;
}

CTcpNotity* CTcp::sink() const {
    std::lock_guard<std::mutex> lock(sink_mutex_);
    return sink_;
}

int CTcp::send(const std::string& bytes) {
    if (!sink()) return kSendNoSink;
    bool start;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        if (!connected_ || bytes.empty()) return kSendNotConnected;
        send_list_.push_back(bytes);
        start = send_list_.size() == 1;
    }
    // Handed over outside the lock: on the proactor thread the write starts at once.
    if (start) CStreamBase::write(bytes);
    return start ? kSendStarted : kSendQueued;
}

void CTcp::close() {
    bool was;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        was = connected_;
        connected_ = false;
    }
    if (was) CStreamBase::close();
}

bool CTcp::is_connected() const {
    std::lock_guard<std::mutex> lock(state_mutex_);
    return connected_;
}

void CTcp::handle_connect() {
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        if (connected_) return;
        connected_ = true;
    }
    if (auto* s = sink()) s->on_connect(this);
}

void CTcp::handle_accept(std::shared_ptr<CTcp> self) {
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        connected_ = true;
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
        std::lock_guard<std::mutex> lock(state_mutex_);
        if (!send_list_.empty()) send_list_.pop_front();
        drained = send_list_.empty();
        if (!drained) next = send_list_.front();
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
        std::lock_guard<std::mutex> lock(state_mutex_);
        connected_ = false;
        send_list_.clear();
    }
    if (auto* s = sink()) s->on_error(this, error);
}

void CTcp::handle_accept_fail(const boost::system::error_code& error) { fail(error, false); }
void CTcp::handle_read_fail(const boost::system::error_code& error) { fail(error, true); }
void CTcp::handle_write_fail(const boost::system::error_code& error) { fail(error, true); }

}  // namespace qzsys
