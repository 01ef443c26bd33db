#include "qzprotocol/HttpPelqConnection.h"

#include <string>

#include "qzprotocol/WebRequestFactory.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/Uuid.h"

namespace qzprotocol::pelq {

namespace {

const wchar_t kLogSubCategory[] = L"PelqHttp.Config";

class CSteadyWaiter : public ITunnelWaiter {
public:
    PelqClock::time_point Now() override { return PelqClock::now(); }
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   PelqClock::time_point until, const std::function<bool()>& wake) override {
        if (until == PelqClock::time_point::max())
            cv.wait(lock, wake);
        else
            cv.wait_until(lock, until, wake);
    }
};

void LogCommError(const std::wstring& summary, const std::wstring& detail) {
    qzsys::ClientLogger::CommError(kLogSubCategory, summary, detail);
}

std::wstring StatusDetail(long status) { return L"Status Code: " + std::to_wstring(status); }

bool CarriesMessages(const std::string& body) {
    return body.size() > sizeof(CHttpPelqConnection::kPoll) - 1;
}

// A reply holds every message waiting for us: room for two at the message limit.
constexpr std::size_t kMaxReplyBytes = 2 * CPelqParser::kMaxMessageBytes;

}  // namespace

qzsys::http::THttpLimits CHttpPelqConnection::DefaultPostLimits() {
    qzsys::http::THttpLimits limits;
    // The server answers a cycle at once; a minute is room for a slow link, not for a trickle.
    limits.m_totalTimeout = std::chrono::seconds(60);
    limits.m_maxResponseBytes = kMaxReplyBytes;
    return limits;
}

qzsys::http::THttpLimits CHttpPelqConnection::DefaultCloseLimits() {
    qzsys::http::THttpLimits limits;
    limits.m_connectTimeout = std::chrono::milliseconds(5000);
    limits.m_stallLimit = std::chrono::seconds(5);
    limits.m_totalTimeout = std::chrono::seconds(5);
    limits.m_maxResponseBytes = 64 * 1024;
    return limits;
}

std::shared_ptr<CHttpPelqConnection> CHttpPelqConnection::Create(const std::wstring& userAgent) {
    return std::shared_ptr<CHttpPelqConnection>(new CHttpPelqConnection(userAgent));
}

CHttpPelqConnection::CHttpPelqConnection(const std::wstring& userAgent)
    : m_userAgent(qzsys::txtutil::convert_wcs_to_utf8(userAgent.empty() ? kDefaultWebUserAgent
                                                                        : userAgent)),
      m_waiter(std::make_shared<CSteadyWaiter>()) {}

CHttpPelqConnection::~CHttpPelqConnection() {
    // Whoever drops the last hold never waits on the network for the thread.
    Abort();
    if (m_thread.joinable()) {
        // The thread holds the last reference when it ends on its own: it cannot join itself.
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
}

void CHttpPelqConnection::SetHttpCredential(const std::wstring& credential) {
    std::lock_guard<std::mutex> lock(m_credentialMutex);
    m_credential = credential;
}

std::wstring CHttpPelqConnection::Credential() const {
    std::lock_guard<std::mutex> lock(m_credentialMutex);
    return m_credential;
}

void CHttpPelqConnection::InnerOpen(const TPelqConnectionConfig& config) {
    SetHttpCredential(config.credential);
    m_state = eConnecting;
    auto self = std::static_pointer_cast<CHttpPelqConnection>(shared_from_this());
    m_thread = std::thread([self]() mutable {
        try {
            self->Run();
        } catch (...) {
            // Nothing may escape a thread: what threw ends the tunnel as a failure.
            try {
                self->FailTunnel(ePelqConnectFailed);
            } catch (...) {
            }
        }
        // Stopped for good: what is still waiting will never be carried, whoever holds us.
        self->FailLeftovers();
        self->m_ended = true;
        self.reset();  // may be the last hold: then the destructor detaches this thread
    });
}

void CHttpPelqConnection::Wake() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wake = true;
    }
    m_cv.notify_all();
}

void CHttpPelqConnection::InnerSend(PelqRequestPtr request, PelqCallback callback) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_stop) {
            TUplinkPending entry;
            entry.request = request;
            entry.callback = callback;
            StartDeadline(entry, Now());
            m_pending.push_back(std::move(entry));
            m_wake = true;
            request.reset();
        }
    }
    // Nothing will carry it any more: its one outcome comes now.
    if (request) {
        PostOutcome(eUplinkFailed, std::move(request), std::move(callback));
        return;
    }
    m_cv.notify_all();
}

void CHttpPelqConnection::InnerSend(PelqResponsePtr response) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop) return;
        // After the answers queued before it, ahead of every request not yet sent.
        auto at = m_pending.begin();
        while (at != m_pending.end() && (at->sent || !at->request)) ++at;
        TUplinkPending entry;
        entry.response = std::move(response);
        entry.deadline = Now() + kRequestTimeout;
        m_pending.insert(at, std::move(entry));
        m_wake = true;
    }
    m_cv.notify_all();
}

void CHttpPelqConnection::Term() {
    {
        // Under the lock: a send either finds the tunnel stopped or is in the list we fail.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_wake = true;
    }
    m_abort->Abort();
    m_cv.notify_all();
}

void CHttpPelqConnection::Abort() {
    m_closeAbort->Abort();
    Term();
}

void CHttpPelqConnection::Join() {
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void CHttpPelqConnection::InnerDisconnect() {
    Term();
    m_state = eDisconnected;
    FailLeftovers();
}

void CHttpPelqConnection::InnerRelease() {
    Term();
    FailLeftovers();
}

void CHttpPelqConnection::FailLeftovers() {
    // Taken under the lock, once: whichever of the thread's end, Disconnect and Release comes
    // first reports them, and the others find nothing.
    std::deque<TUplinkPending> entries;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        entries.swap(m_pending);
    }
    for (auto& e : entries)
        if (e.request) PostOutcome(eUplinkFailed, e.request, e.callback);
}

void CHttpPelqConnection::OnParsingError() {
    // The reply stream can no longer be framed: the tunnel is lost like a failed connection.
    FailTunnel(ePelqParseFailed);
}

void CHttpPelqConnection::FailTunnel(EPelqConnectionError code) {
    const bool opening = m_state == eConnecting;
    std::deque<TUplinkPending> entries;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        entries.swap(m_pending);
    }
    if (opening && code != ePelqParseFailed) {
        Post([](IPelqConnection& c) { c.HandleConnectEvent(ePelqConnectFailed); });
        for (auto& e : entries)
            if (e.request) PostOutcome(eUplinkFailed, e.request, e.callback);
        return;
    }
    Post([entries = std::move(entries), code](IPelqConnection& c) mutable {
        auto& tunnel = static_cast<CHttpPelqConnection&>(c);
        tunnel.FailEntries(entries);
        tunnel.HandleFailedEvent(code);
    });
}

std::string CHttpPelqConnection::Url(const char* t, unsigned counter) const {
    std::string url = qzsys::txtutil::convert_wcs_to_utf8(Server());
    if (std::string(t) == "d") return url + "?t=d";
    // Plain concatenation: a formatter's first use races on the shared locale cache when two
    // tunnel threads start at once.
    return url + "?t=" + t + "&i=" + std::to_string(counter);
}

CHttpPelqConnection::TPostResult CHttpPelqConnection::PostBody(const std::string& url,
                                                               const std::string& body,
                                                               bool close) {
    using namespace qzsys::http;
    CHttpRequest request;
    request.SetLimits(close ? m_closeLimits : m_postLimits);
    // The close request must still go out after Disconnect cut the last POST short; only Abort
    // cuts it short.
    request.SetAbortSignal(close ? m_closeAbort : m_abort);
    const TProxySetting proxy = ProxySetting();
    if (proxy.m_useFlag && !proxy.m_host.empty())
        request.SetProxy(proxy.m_proxyType == 1 ? qzsys::comm::PROXY_TYPE_HTTP_1_0
                                                : qzsys::comm::PROXY_TYPE_HTTP,
                         proxy.m_host, proxy.m_port, proxy.m_user, proxy.m_password);
    request.AddRequestHeader(close ? "Connection: Close" : "Connection: Keep-Alive");
    request.AddRequestHeader("User-Agent: " + m_userAgent);
    if (close) request.AddRequestHeader("Content-Length: 0");
    TPostResult result;
    if (!request.AddRequestHeader("Cookie: ssic=" +
                                  qzsys::txtutil::convert_wcs_to_utf8(Credential()))) {
        result.refused = true;
        return result;
    }
    request.AddRequestHeader(std::string("Pragma: ") + kClientTag +
                             qzsys::txtutil::convert_wcs_to_utf8(m_tunnelId));
    if (!close) request.SetPostBinaryBody(body, L"application/oct-stream");

    result.transported = request.Request(qzsys::txtutil::convert_utf8_to_wcs_lenient(url),
                                         qzsys::comm::REQUEST_METHOD_POST);
    result.tooLarge = request.GetHttpError() == kHttpResponseTooLarge;
    if (result.transported && request.GetResponse()) {
        result.status = request.GetResponse()->GetStatusCode();
        result.hasHeader = !request.GetResponse()->GetHeader().empty();
        result.body = request.GetResponse()->GetContent();
    }
    return result;
}

void CHttpPelqConnection::SendClose(const std::wstring& tunnelId) {
    if (m_closeAbort->IsAborted()) return;
    TPostResult r = PostBody(Url("d", 0), std::string(), true);
    if (!r.transported)
        LogCommError(L"DoDisconnect Request Failed", L"");
    else if (r.status == 401 || r.status == 500)
        LogCommError(L"DoDisconnect Response Status Code Error", StatusDetail(r.status));
    m_state = eDisconnected;
}

void CHttpPelqConnection::Run() {
    unsigned counter = 1;
    bool firstData = false;
    m_tunnelId = qzsys::uuid::generate_uuid();
    PelqClock::time_point next = m_waiter->Now() + kFirstPost;

    for (;;) {
        if (m_stop) break;
        if (HoldsTooMuch()) {
            // The business thread has not caught up with what the last replies brought: asking
            // the server for more now would only pile it higher.
            std::unique_lock<std::mutex> lock(m_mutex);
            m_waiter->WaitUntil(lock, m_cv, PelqClock::time_point::max(),
                                [this] { return m_stop.load() || !HoldsTooMuch(); });
            continue;
        }
        if (m_reconnect) {
            // A 405 or 500 told us to open a new tunnel.
            m_tunnelId = qzsys::uuid::generate_uuid();
            counter = 1;
            m_reconnect = false;
        }
        // Each body is made anew from what has not got through yet: a request that timed out
        // meanwhile is no longer in it.
        std::string text;
        std::vector<TUplinkPending> due;
        unsigned long long seq = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_waiter->WaitUntil(lock, m_cv, next, [this] { return m_wake || m_stop.load(); });
            m_wake = false;
            if (m_stop) break;
            const PelqClock::time_point now = Now();
            seq = ++m_seq;
            for (auto it = m_pending.begin(); it != m_pending.end();) {
                if (!it->request && (it->carried || it->deadline <= now)) {
                    it = m_pending.erase(it);
                } else if (it->request && it->deadline <= now) {
                    due.push_back(std::move(*it));
                    it = m_pending.erase(it);
                } else if (it->carried) {
                    ++it;
                } else {
                    const CPelqMessage& m = it->request
                                                ? static_cast<const CPelqMessage&>(*it->request)
                                                : *it->response;
                    text += m.ToUtf8String();
                    it->sent = true;
                    it->seq = seq;
                    ++it;
                }
            }
        }
        PostOutcomes(eUplinkTimeOut, due);
        text += kPoll;
        const bool messages = CarriesMessages(text);
        if (!messages && m_state == eConnected && !firstData) {
            next = PelqClock::time_point::max();  // nothing to say until the first message
            continue;
        }
        if (messages) firstData = true;

        next = m_waiter->Now() + (messages ? std::chrono::milliseconds(kAfterData)
                                           : std::chrono::milliseconds(kAfterPoll));
        const char* t = m_state == eConnected ? "s" : "i";
        TPostResult reply = PostBody(Url(t, counter++), text, false);
        if (reply.refused) {
            LogCommError(L"Cookie line refused", L"");
            FailTunnel(ePelqConnectFailed);
            break;
        }
        if (reply.tooLarge) {
            // The server did answer; sending the same again would bring the same answer back.
            LogCommError(L"Response Too Large", L"");
            FailTunnel(m_state == eConnecting ? ePelqConnectFailed : ePelqParseFailed);
            break;
        }
        if (!reply.transported) {
            LogCommError(L"Request Failed",
                         MaskPelqText(qzsys::txtutil::convert_utf8_to_wcs_lenient(text)));
            if (m_stop) break;
            if (m_state == eConnecting)
                Post([](IPelqConnection& c) { c.HandleConnectEvent(ePelqConnectFailed); });
            // What it carried stays to be sent again by a later cycle.
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto& e : m_pending)
                if (e.seq == seq) e.carried = true;
        }
        HandleReply(reply, next);
    }
    if (m_opened) SendClose(m_tunnelId);
}

void CHttpPelqConnection::HandleReply(const TPostResult& reply, PelqClock::time_point& next) {
    m_reconnect = false;
    if (!reply.hasHeader) return;
    const long status = reply.status;
    const PelqClock::time_point now = m_waiter->Now();
    if (status == 200 || status == 206) {
        if (m_state == eConnecting) {
            m_state = eConnected;
            m_opened = true;
            Post([](IPelqConnection& c) { c.HandleConnectEvent(ePelqConnectionSuccess); });
        }
        const std::size_t trailer = sizeof(kPoll) - 1;
        if (reply.body.size() > trailer) {
            if (reply.body.compare(reply.body.size() - trailer, trailer, kPoll) != 0) {
                // Without its trailer the reply cannot be framed: that is a parse error, not
                // four bytes quietly lost.
                OnParsingError();
                return;
            }
            m_parser.Parse(reply.body.data(), 0, reply.body.size() - trailer);
            next = now + kQuickRetry;
        }
    } else if (status == 400 || status == 401 || status == 406) {
        LogCommError(L"Response Status Code Error", StatusDetail(status));
    } else if (status == 405) {
        LogCommError(L"Response Status Code: 405", L"");
        m_state = eConnecting;
        m_opened = false;
        m_reconnect = true;
        next = now + kQuickRetry;
    } else if (status == 500) {
        m_state = eConnecting;
        m_opened = false;
        m_reconnect = true;
        if (m_retry500 > 2) {
            next = now + kBackOff;
            LogCommError(L"Response Status Code: 500", L"Retyr Connect Count > 3");
        } else {
            ++m_retry500;
            next = now + kQuickRetry;
            LogCommError(L"Response Status Code: 500",
                         L"Retyr Connect Count: " + std::to_wstring(m_retry500));
        }
    } else {
        LogCommError(L"Response Status Code Error", StatusDetail(status));
        Post([](IPelqConnection& c) { c.HandleConnectEvent(ePelqConnectFailed); });
    }
}

}  // namespace qzprotocol::pelq
