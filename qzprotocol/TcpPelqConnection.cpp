/*
 * Carries Pelq requests and responses over one TCP stream, with an HTTP proxy's CONNECT exchange
 * first when one is set. Sends are posted to the socket thread, queued under m_mutex and written
 * one at a time: NextWriteLocked picks a message, Write hands it over, and handle_write picks the
 * next. Incoming bytes go to HandleProxyReply until the proxy has accepted, then to m_parser. A
 * timer checks request deadlines, stalled writes and a silent proxy. Failures meet in
 * OnFailedEvent, which posts the outcomes of waiting requests ahead of the failed signal.
 * m_connected gates sending, so it is cleared before a loss is announced.
 */
#include "qzprotocol/TcpPelqConnection.h"

#include <boost/format.hpp>

#include "qzsys/ClientLogger.h"
#include "qzsys/TxtUtil.h"

namespace qzprotocol::pelq {

namespace {

// Runs the send step if the stream takes it; a step the stream drops (closed meanwhile) still
// gives its request the one final outcome it is owed.
struct SendGuard {
    // Must post its outcome rather than deliver it, since the destructor runs on whichever thread
    // lets go of the last reference.
    std::function<void()> onDropped;
    bool ran = false;
    ~SendGuard() {
        if (!ran && onDropped) onDropped();
    }
};

}  // namespace

// The constructor is protected, so std::make_shared cannot reach it. The object must live in a
// shared_ptr because Self() relies on shared_from_this().
std::shared_ptr<CTcpPelqConnection> CTcpPelqConnection::Create() {
    return std::shared_ptr<CTcpPelqConnection>(new CTcpPelqConnection());
}

std::shared_ptr<CTcpPelqConnection> CTcpPelqConnection::Self() {
    return std::static_pointer_cast<CTcpPelqConnection>(shared_from_this());
}

// m_deferredProxy is read on the socket thread without a lock, so this has to be called before the
// stream starts connecting.
void CTcpPelqConnection::SetProxy(const TProxySetting& proxy, bool deferred) {
    IPelqConnection::SetProxy(proxy);
    m_deferredProxy = deferred;
}

// For type 0, host "example.org" and port "443" the text starts "CONNECT example.org:443 HTTP/1.1"
// followed by "Host: example.org"; type 1 differs only in saying HTTP/1.0. An empty result means
// refusal, and both callers turn it into a failed connect.
std::string CTcpPelqConnection::BuildConnectRequest(const TProxySetting& proxy,
                                                    const std::wstring& host,
                                                    const std::wstring& port) {
    using qzsys::txtutil::convert_wcs_to_utf8;
    if (proxy.m_proxyType != 0 && proxy.m_proxyType != 1) return {};
    // A line break inside a field would end its header line early, and the remainder would be read
    // by the proxy as a header of its own.
    if (host.empty() || HoldsLineBreak(host) || HoldsLineBreak(port) ||
        HoldsLineBreak(proxy.m_user) || HoldsLineBreak(proxy.m_password))
        return {};
    // Stays empty without a user name, in which case a password alone is ignored. When filled it
    // brings its own line end, so the final "\r\n" of the request is the blank line in both cases.
    std::string authorization;
    if (!proxy.m_user.empty())
        authorization = "Proxy-Authorization: Basic " +
                        qzsys::txtutil::convert_to_base64(convert_wcs_to_utf8(proxy.m_user) + ":" +
                                                          convert_wcs_to_utf8(proxy.m_password)) +
                        "\r\n";
    const std::string h = convert_wcs_to_utf8(host);
    // Built by concatenation: it is made on the business thread and on the socket thread, and a
    // formatter's first use races on the shared locale cache.
    return "CONNECT " + h + ":" + convert_wcs_to_utf8(port) + " " +
           (proxy.m_proxyType == 0 ? "HTTP/1.1" : "HTTP/1.0") + "\r\nHost: " + h +
           "\r\nContent-Length: 0\r\nProxy-Connection: Keep-Alive\r\nPragma: no-cache\r\n" +
           authorization + "\r\n";
}

void CTcpPelqConnection::ConnectRemoteServer(const std::wstring& host, const std::wstring& port,
                                             ConnectResultCallback callback) {
    // The posted step owns a reference, so the connection outlives the caller's until the step has
    // run or been dropped.
    auto self = Self();
    std::string connect = BuildConnectRequest(ProxySetting(), host, port);
    CStreamBase::post([self, connect, callback]() {
        // Callback and deadline are in place before the write, so an answer or a time-out finds
        // both set. The callback field is touched on the socket thread only, which is why it is
        // assigned inside the step.
        self->m_proxyConnectCallback = callback;
        self->m_connectDeadline = self->Now() + self->m_connectTimeout;
        // A true result from write means the stream did not take the bytes.
        if (connect.empty() || self->CStreamBase::write(connect)) {
            self->OnFailedEvent(ePelqConnectFailed);
            return;
        }
        self->ArmTimer();
    });
}

void CTcpPelqConnection::InnerSend(PelqRequestPtr request, PelqCallback callback) {
    auto self = Self();
    // Shared rather than captured by value: std::function may copy the step, and every copy of a
    // plain guard would report a drop when destroyed. With one shared guard the destructor runs
    // once, after the last copy has gone.
    auto guard = std::make_shared<SendGuard>();
    guard->onDropped = [self, request, callback]() {
        self->PostOutcome(eUplinkFailed, request, callback);
    };
    CStreamBase::post([self, guard, request, callback]() {
        // Set before the send step, which from here on is responsible for the outcome; otherwise
        // an exception inside it would make the guard report as well.
        guard->ran = true;
        self->SendRequestStep(request, callback);
    });
}

// No guard here: a response has no callback waiting, so one that is dropped disappears silently.
void CTcpPelqConnection::InnerSend(PelqResponsePtr response) {
    auto self = Self();
    CStreamBase::post([self, response]() { self->SendResponseStep(response); });
}

// Queues the request and starts a write only if none is in flight; otherwise handle_write reaches
// it later. Outcomes and the write itself come after the lock is released. That is still one write
// at a time, because NextWriteLocked has already moved m_writeState away from eIdle.
void CTcpPelqConnection::SendRequestStep(const PelqRequestPtr& request,
                                         const PelqCallback& callback) {
    std::string bytes;
    std::vector<TUplinkPending> refused;
    bool failed = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_connected || m_writeState == eWriteFailed) {
            failed = true;
        } else {
            TUplinkPending entry;
            entry.request = request;
            entry.callback = callback;
            m_sendRequestQueue.push_back(std::move(entry));
            if (m_writeState == eIdle) bytes = NextWriteLocked(refused);
        }
    }
    if (failed) PostOutcome(eUplinkFailed, request, callback);
    PostOutcomes(eUplinkFailed, refused);
    Write(bytes);
}

void CTcpPelqConnection::SendResponseStep(const PelqResponsePtr& response) {
    std::string bytes;
    std::vector<TUplinkPending> refused;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_connected || m_writeState == eWriteFailed) return;
        m_responseQueue.push_back(response);
        if (m_writeState == eIdle) bytes = NextWriteLocked(refused);
    }
    PostOutcomes(eUplinkFailed, refused);
    Write(bytes);
}

// Leaves m_writeState matching what it returns: a writing state with bytes, eIdle with an empty
// string. The caller must hand non-empty bytes to the stream, since only that write's completion
// moves the queue on.
std::string CTcpPelqConnection::NextWriteLocked(std::vector<TUplinkPending>& refused) {
    // A message the writer refuses (CR or LF in a field) goes nowhere: its request fails at once
    // rather than being written as a different message.
    while (!m_responseQueue.empty()) {
        // The response stays at the front while it is written and handle_write removes it. A
        // request, by contrast, leaves its queue before the write.
        std::string bytes = m_responseQueue.front()->ToUtf8String();
        if (!bytes.empty()) {
            m_writeState = eWritingResponse;
            m_writeStarted = Now();
            return bytes;
        }
        m_responseQueue.pop_front();
    }
    while (!m_sendRequestQueue.empty()) {
        std::string bytes = m_sendRequestQueue.front().request->ToUtf8String();
        if (!bytes.empty()) {
            m_writeState = eWritingRequest;
            m_writeStarted = Now();
            // The answer can be read before this write's completion is handled: the request
            // waits for it, and its deadline runs, from now on.
            TUplinkPending entry = std::move(m_sendRequestQueue.front());
            m_sendRequestQueue.pop_front();
            StartDeadline(entry, m_writeStarted);
            entry.sent = true;
            m_pending.push_back(std::move(entry));
            return bytes;
        }
        refused.push_back(std::move(m_sendRequestQueue.front()));
        m_sendRequestQueue.pop_front();
    }
    m_writeState = eIdle;
    return {};
}

void CTcpPelqConnection::Write(const std::string& bytes) {
    if (!bytes.empty()) CStreamBase::write(bytes);
}

void CTcpPelqConnection::handle_write() {
    std::string bytes;
    std::vector<TUplinkPending> refused;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The emptiness check matters because NotifySendFailed or InnerRelease may have cleared
        // the queue while the write was in flight.
        if (m_writeState == eWritingResponse && !m_responseQueue.empty()) {
            m_responseQueue.pop_front();
        }
        // A completion arriving after a stall or write failure must not start another message;
        // eWriteFailed is a final state here.
        if (m_writeState == eWriteFailed) return;
        bytes = NextWriteLocked(refused);
    }
    PostOutcomes(eUplinkFailed, refused);
    Write(bytes);
}

// Sets the next one-second tick itself, so the check keeps running once ArmTimer has started it.
void CTcpPelqConnection::handle_timer() {
    CheckTimers();
    CStreamBase::set_timer(1);
}

// Entries that are due are collected under the lock and posted before any stall is handled, so
// they hear a time-out rather than a general failure.
void CTcpPelqConnection::CheckTimers() {
    const PelqClock::time_point now = Now();
    std::vector<TUplinkPending> due;
    bool stalled = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        due = TakeDueLocked(now);
        // Any byte taken since the last look is progress: the stall limit counts from there.
        const std::uint64_t written = CStreamBase::bytesWritten();
        // With the 60 s limit, a write begun at 0 s whose byte count last moved at the 40 s check
        // is failed at 100 s, not at 60 s.
        if (written != m_writtenSeen) {
            m_writtenSeen = written;
            m_writeStarted = now;
        }
        // Counts only while a message is in flight, so an idle connection is not taken for a
        // stalled one.
        stalled = (m_writeState == eWritingRequest || m_writeState == eWritingResponse) &&
                  now - m_writeStarted >= m_writeStallLimit;
        if (stalled) m_writeState = eWriteFailed;
    }
    PostOutcomes(eUplinkTimeOut, due);
    if (stalled) {
        // The peer reads nothing: the write will never complete, and nothing behind it will.
        m_connected = false;
        qzsys::ClientLogger::BizError(L"CTcpPelqConnection: write stalled, connection failed");
        OnFailedEvent(ePelqWriteFailed);
        // Needed here because OnFailedEvent closes the stream for ePelqConnectFailed only.
        CStreamBase::close();
        ReleaseBuffers();
        return;
    }
    // m_connectDeadline is time_point::max() unless a CONNECT is awaiting its answer, so a
    // connection that is merely down does not trigger this.
    if (!m_connected && now >= m_connectDeadline) ProxyTimedOut();
}

// Resets the deadline first, or the next tick would report the same time-out again. A deferred
// connect has already had its TCP result, so its failure goes to the ConnectRemoteServer callback
// instead.
void CTcpPelqConnection::ProxyTimedOut() {
    m_connectDeadline = PelqClock::time_point::max();
    qzsys::ClientLogger::BizError(L"CTcpPelqConnection: the proxy did not answer the CONNECT");
    if (m_deferredProxy && m_proxyConnectCallback) {
        auto callback = m_proxyConnectCallback;
        Post([callback](IPelqConnection&) { callback(ePelqConnectFailed); });
        CStreamBase::close();
        ReleaseBuffers();
    } else {
        OnFailedEvent(ePelqConnectFailed);
    }
}

void CTcpPelqConnection::ReleaseBuffers() {
    m_parser.Close();
    // Swapping with a temporary gives the memory back; clear() may keep the capacity.
    std::string().swap(m_proxyReply);
}

void CTcpPelqConnection::CheckTimeoutsNow() {
    auto self = Self();
    CStreamBase::post([self]() { self->CheckTimers(); });
}

void CTcpPelqConnection::ArmTimer() {
    // The flag is not reset, so however many paths call this, a connection gets one chain of
    // ticks.
    if (m_timerArmed) return;
    m_timerArmed = true;
    CStreamBase::set_timer(1);
}

// Marks the result as given, which keeps OnFailedEvent from adding a second, contradicting one.
void CTcpPelqConnection::ReportConnect(EPelqConnectionError code) {
    m_connectReported = true;
    Post([code](IPelqConnection& c) { c.HandleConnectEvent(code); });
}

void CTcpPelqConnection::handle_connect() {
    try {
        // Success here means only that the proxy was reached over TCP. m_connected stays false, so
        // requests fail until the proxy accepts the later CONNECT.
        if (m_deferredProxy) {
            ArmTimer();
            ReportConnect(ePelqConnectionSuccess);
        } else if (UseProxy()) {
            std::string connect = BuildConnectRequest(ProxySetting(), Server(),
                                                      qzsys::txtutil::int_to_wcs(Port() & 0xFFFF));
            // The deadline stands before the CONNECT can reach the proxy.
            m_connectDeadline = Now() + m_connectTimeout;
            if (connect.empty() || CStreamBase::write(connect)) {
                OnFailedEvent(ePelqConnectFailed);
            } else {
                ArmTimer();
            }
        } else {
            m_connected = true;
            ArmTimer();
            ReportConnect(ePelqConnectionSuccess);
        }
    } catch (...) {
        OnFailedEvent(ePelqConnectFailed);
    }
}

void CTcpPelqConnection::handle_accept_fail(const boost::system::error_code& error) {
    ReportConnect(ePelqConnectFailed);
    LogSystemError("handle_accept_fail", error);
}

void CTcpPelqConnection::handle_read(const std::string& bytes) {
    // The parser turns its own failures into the parse-error signal; what throws here is ours.
    try {
        if (!UseProxy() || m_connected)
            m_parser.Parse(bytes.data(), 0, bytes.size());
        else
            HandleProxyReply(bytes);
    } catch (...) {
        m_connected = false;
        OnFailedEvent(ePelqParseFailed);
        CStreamBase::close();
        ReleaseBuffers();
    }
}

// Searches the gathered text rather than the latest read, so a blank line split across two reads
// is still found.
void CTcpPelqConnection::HandleProxyReply(const std::string& bytes) {
    m_proxyReply += bytes;
    const std::size_t end = m_proxyReply.find("\r\n\r\n");
    if (end == std::string::npos) {
        // "HTTP/1.1 " takes nine characters, so in "HTTP/1.1 407" the code is at 9 to 11 and 12
        // bytes are enough. These refusals fail at once without waiting for the rest of the
        // header.
        const std::string code = m_proxyReply.size() >= 12 ? m_proxyReply.substr(9, 3) : "";
        if (code == "407" || code == "403" || code == "404" || m_proxyReply.size() > kMaxProxyReply)
            OnFailedEvent(ePelqConnectFailed);
        return;  // the rest of the reply is still on its way
    }
    const bool ok =
        m_proxyReply.rfind("HTTP/1.0 200", 0) == 0 || m_proxyReply.rfind("HTTP/1.1 200", 0) == 0;
    // For "HTTP/1.1 200 OK", a blank line and "abc", end is 15 and the rest starts at 19, giving
    // "abc".
    std::string rest = m_proxyReply.substr(end + 4);
    m_proxyReply.clear();
    if (!ok) {
        OnFailedEvent(ePelqConnectFailed);
        return;
    }
    // Set before the success is posted, since the receiver may send immediately and
    // SendRequestStep refuses while this is false.
    m_connected = true;
    m_connectDeadline = PelqClock::time_point::max();
    ArmTimer();
    if (m_proxyConnectCallback) {
        auto callback = m_proxyConnectCallback;
        Post([callback](IPelqConnection&) { callback(ePelqConnectionSuccess); });
    } else {
        ReportConnect(ePelqConnectionSuccess);
    }
    // Parsed last, so the connect result is posted ahead of anything these bytes bring in.
    if (!rest.empty()) m_parser.Parse(rest.data(), 0, rest.size());
}

void CTcpPelqConnection::handle_read_fail(const boost::system::error_code& error) {
    // Cleared before anything is posted: whoever hears of the loss must find it not connected.
    const bool wasConnected = m_connected.exchange(false);
    if (m_deferredProxy && !wasConnected && m_proxyConnectCallback) {
        auto callback = m_proxyConnectCallback;
        Post([callback](IPelqConnection&) { callback(ePelqConnectFailed); });
    } else {
        OnFailedEvent(ePelqReadFailed);
    }
    ReleaseBuffers();
    LogSystemError("handle_read_fail", error);
}

void CTcpPelqConnection::handle_write_fail(const boost::system::error_code& error) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the lock so that send steps and late completions see the failure and start
        // nothing more.
        m_writeState = eWriteFailed;
    }
    m_connected = false;
    OnFailedEvent(ePelqWriteFailed);
    ReleaseBuffers();
    LogSystemError("handle_write_fail", error);
}

void CTcpPelqConnection::OnParsingError() {
    // The stream can no longer be framed: treat it like a lost connection.
    m_connected = false;
    OnFailedEvent(ePelqParseFailed);
    CStreamBase::close();
    std::string().swap(m_proxyReply);
}

// The order of the posts is the contract: connect result, then the outcome of each waiting
// request, then the failed signal.
void CTcpPelqConnection::OnFailedEvent(EPelqConnectionError code) {
    qzsys::ClientLogger::BizInfo(L"OnFailedEvent");
    // A connect still waiting for its result hears it, whatever else happens.
    if (!m_connectReported) ReportConnect(ePelqConnectFailed);
    if (code == ePelqConnectFailed) CStreamBase::close();
    Post([](IPelqConnection& c) { static_cast<CTcpPelqConnection&>(c).NotifySendFailed(); });
    Post([code](IPelqConnection& c) { c.HandleFailedEvent(code); });
}

void CTcpPelqConnection::NotifySendFailed() {
    std::deque<TUplinkPending> queued, pending;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        qzsys::ClientLogger::BizInfo(L"NotifySendFailed m_sendRequestQueue.size() =  " +
                                     qzsys::txtutil::int_to_wcs(int(m_sendRequestQueue.size())));
        // Swapped out under the lock and delivered without it, because m_mutex is not recursive
        // and a callback that came back into this class could deadlock.
        queued.swap(m_sendRequestQueue);
        m_responseQueue.clear();
        qzsys::ClientLogger::BizInfo(L"NotifySendFailed m_pending.size() =  " +
                                     qzsys::txtutil::int_to_wcs(int(m_pending.size())));
        pending.swap(m_pending);
        if (m_writeState != eWriteFailed) m_writeState = eIdle;
    }
    // Delivered here, not posted: they must all come before the failed signal posted behind us.
    // In the order they were handed over: every written request before every queued one.
    FailEntries(pending);
    FailEntries(queued);
}

void CTcpPelqConnection::InnerDisconnect() {
    // Cleared first, so send steps already posted but not yet run take the failed path instead of
    // refilling the queues emptied below.
    m_connected = false;
    NotifySendFailed();
    auto self = Self();
    // The parser and proxy reply are used on the socket thread, so they are released there. Posted
    // before the close, as a closed stream may drop the step.
    CStreamBase::post([self]() { self->ReleaseBuffers(); });
    CStreamBase::close();
}

// Unlike InnerDisconnect, posts the outcomes instead of delivering them, so no request callback
// runs inside this call.
void CTcpPelqConnection::InnerRelease() {
    m_connected = false;
    std::vector<TUplinkPending> entries;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& e : m_sendRequestQueue) entries.push_back(std::move(e));
        for (auto& e : m_pending) entries.push_back(std::move(e));
        m_sendRequestQueue.clear();
        m_pending.clear();
        m_responseQueue.clear();
        if (m_writeState != eWriteFailed) m_writeState = eIdle;
    }
    PostOutcomes(eUplinkFailed, entries);
    auto self = Self();
    CStreamBase::post([self]() { self->ReleaseBuffers(); });
    CStreamBase::close();
}

void CTcpPelqConnection::Abandon() {
    // The socket thread has ended: its own fields are ours now.
    if (!m_connectReported) ReportConnect(ePelqConnectFailed);
    InnerRelease();
}

void CTcpPelqConnection::LogSystemError(const char* where, const boost::system::error_code& error) {
    const std::wstring name = qzsys::txtutil::convert_utf8_to_wcs_lenient(where);
    // boost::wformat builds wide text, so the narrow name has to be converted first.
    qzsys::ClientLogger::BizError(
        (boost::wformat(L"CTcpPelqConnection::%s value = %d") % name % error.value()).str());
    qzsys::ClientLogger::BizError(
        (boost::wformat(L"CTcpPelqConnection::%s message = %s,value = %d") % name %
         qzsys::txtutil::convert_utf8_to_wcs_lenient(error.message()) % error.value())
            .str());
}

}  // namespace qzprotocol::pelq
