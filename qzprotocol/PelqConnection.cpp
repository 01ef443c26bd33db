/*
 * Links the parser of a connection with the code waiting for its messages. Answers are matched to
 * pending requests, and outcomes go through Post to the handlers that call hooks, callbacks and
 * signals. m_mutex guards the pending entries, m_configMutex the connection id and the proxy.
 * Messages queued for delivery are counted in bytes, and OnHeldDrained is called when that count
 * falls below a mark. Opening, sending and closing are handed to the Inner methods.
 */
#include "qzprotocol/PelqConnection.h"

#include <algorithm>
#include <boost/format.hpp>

#include "qzsys/ClientLogger.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/Uuid.h"
#include "qzsys/XmlDocument.h"

namespace qzprotocol::pelq {

namespace {

const wchar_t kLogSubCategory[] = L"PelqConnection";

// The -1 stands for a missing header. Matches checks that both headers exist before comparing, so
// two messages without one do not pair up through it.
int CallIdOf(const CPelqMessage& message) {
    auto header = message.CallId();
    return header ? header->CallId() : -1;
}

// Whether a response answers the request of a pending entry: same call id, and the same
// sequence number and method when both carry one.
bool Matches(const TUplinkPending& entry, const CPelqResponse& response) {
    if (!entry.request || !response.CallId() || !entry.request->CallId()) return false;
    if (CallIdOf(*entry.request) != CallIdOf(response)) return false;
    auto sent = entry.request->CSeq();
    auto got = response.CSeq();
    // With no Q header on either side the call id alone decides; with one on a single side there
    // is no match.
    if (!sent && !got) return true;
    if (!sent || !got) return false;
    // Case counts here, and a method read from text is upper-cased, so the request must carry
    // upper-case method letters to be matched.
    return sent->Equals(*got);
}

}  // namespace

IPelqConnection::IPelqConnection() = default;
IPelqConnection::~IPelqConnection() = default;

void IPelqConnection::Open(const TPelqConnectionConfig& config, PelqPostFunction post) {
    {
        std::lock_guard<std::mutex> lock(m_configMutex);
        m_connectionId = qzsys::uuid::generate_uuid();
        m_proxy = config.proxy;
    }
    m_type = config.type;
    m_server = config.server;
    m_port = config.port;
    // The post function and the parser slots have to be in place before InnerOpen, because Post
    // drops its work while there is no post function. Each call adds the slots again, so Open
    // should run once per object; after a second run every parser event would be handled twice.
    m_post = std::move(post);
    m_parser.ParseError().connect([this]() { OnParsingError(); });
    m_parser.RequestReceived().connect([this](const PelqRequestPtr& r) { OnRequestReceived(r); });
    m_parser.ResponseReceived().connect(
        [this](const PelqResponsePtr& r) { OnResponseReceived(r); });
    InnerOpen(config);
}

void IPelqConnection::SendPackage(PelqRequestPtr request, PelqCallback callback) {
    InnerSend(std::move(request), std::move(callback));
}

void IPelqConnection::SendPackage(PelqResponsePtr response) { InnerSend(std::move(response)); }

void IPelqConnection::Disconnect() { InnerDisconnect(); }

void IPelqConnection::Release() { InnerRelease(); }

void IPelqConnection::SetPelqCallBack(PelqHook hook) { m_hook = std::move(hook); }

// A change of proxy also gives the connection a new id. Both are written under the lock that the
// two getters take while copying them out.
void IPelqConnection::SetProxy(const TProxySetting& proxy) {
    std::lock_guard<std::mutex> lock(m_configMutex);
    m_connectionId = qzsys::uuid::generate_uuid();
    m_proxy = proxy;
}

TProxySetting IPelqConnection::ProxySetting() const {
    std::lock_guard<std::mutex> lock(m_configMutex);
    return m_proxy;
}

std::wstring IPelqConnection::ConnectionId() const {
    std::lock_guard<std::mutex> lock(m_configMutex);
    return m_connectionId;
}

void IPelqConnection::Post(std::function<void(IPelqConnection&)> fn) {
    if (!m_post) return;
    // The queued function owns a reference, so the connection lives until the function has run or
    // been dropped. This needs an object already held by a shared_ptr, which rules out calls from
    // its constructor or destructor.
    auto self = shared_from_this();
    m_post([self, fn = std::move(fn)]() { fn(*self); });
}

namespace {

// A received message as it sits in memory: wide text, and its XML tree when it has one.
std::size_t HeldBytesOf(const CPelqMessage& message) {
    // An estimate, not an exact size. A body of 100 units with one header of name length 1 and
    // value length 9 gives 164 + 26 = 190 units, doubled when there is an XML tree. The fixed 64
    // keeps the result above zero even for an empty message.
    std::size_t units = message.GetBody().size() + 64;
    for (const auto& header : message.Headers())
        units += header->Name().size() + header->StoredValue().size() + 16;
    std::size_t bytes = units * sizeof(wchar_t);
    if (message.GetXmlBody()) bytes *= 2;
    return bytes;
}

}  // namespace

// Counts its message as held until released, at the latest when it is destroyed (a post
// function that drops what it was given).
class IPelqConnection::CHeldToken {
public:
    // The count is shared so that a token outliving the connection can still subtract its bytes.
    // The weak owner keeps the token from prolonging the connection's life.
    CHeldToken(std::shared_ptr<THeldCount> count, std::weak_ptr<IPelqConnection> owner,
               std::size_t bytes)
        : m_count(std::move(count)), m_owner(std::move(owner)), m_bytes(bytes) {
        m_count->bytes += m_bytes;
    }
    ~CHeldToken() { Release(); }
    CHeldToken(const CHeldToken&) = delete;
    CHeldToken& operator=(const CHeldToken&) = delete;

    void Release() {
        // Zero marks a token already released, so the destructor does nothing after an explicit
        // release.
        if (m_bytes == 0) return;
        // The old value comes from the same atomic step as the subtraction, so two tokens released
        // at once cannot both see the same crossing. With a mark of 100 and a count of 120,
        // releasing 30 goes from 120 to 90 and wakes the owner; releasing 10 more does not.
        const std::size_t before = m_count->bytes.fetch_sub(m_bytes);
        const std::size_t after = before - m_bytes;
        m_bytes = 0;
        // Only the crossing tells: whoever stopped reading did so above the mark, so the
        // crossing that follows is the one that must wake it.
        if (before >= kResumeHeldBytes && after < kResumeHeldBytes)
            if (auto owner = m_owner.lock()) owner->OnHeldDrained();
    }

private:
    std::shared_ptr<THeldCount> m_count;
    std::weak_ptr<IPelqConnection> m_owner;
    std::size_t m_bytes;
};

void IPelqConnection::PostHeld(std::function<void(IPelqConnection&)> fn, std::size_t bytes) {
    if (!m_post) return;
    // The bytes count from before the function is queued. The token is shared because
    // std::function needs a copyable callable, and the copies must release only once.
    auto token = std::make_shared<CHeldToken>(m_held, weak_from_this(), bytes);
    Post([fn = std::move(fn), token](IPelqConnection& c) {
        fn(c);
        // Released here instead of waiting for the destructor, since a copy of the callable may
        // outlive the call.
        token->Release();
    });
}

void IPelqConnection::PostOutcome(int type, PelqRequestPtr request, PelqCallback callback,
                                  PelqResponsePtr response) {
    // Measured before the response is moved into the package. Time-outs and failures have no
    // response, so they give zero and take the plain Post.
    const std::size_t held = response ? HeldBytesOf(*response) : 0;
    TUplinkPelqPackage package{type, std::move(request), std::move(response)};
    auto deliver = [package, callback = std::move(callback)](IPelqConnection& c) {
        c.HandleUplinkPackageEvent(package, callback);
    };
    if (held)
        PostHeld(std::move(deliver), held);
    else
        Post(std::move(deliver));
}

// Runs the handler at once on the calling thread, whereas PostOutcomes queues it. Callbacks run
// inside the loop, so they must not change this deque.
void IPelqConnection::FailEntries(std::deque<TUplinkPending>& entries) {
    for (auto& e : entries)
        if (e.request) HandleUplinkPackageEvent({eUplinkFailed, e.request, nullptr}, e.callback);
    entries.clear();
}

// The caller holds m_mutex. Due entries are moved out so they can be reported after the lock is
// released. An entry not yet sent is passed over whatever its deadline, and a deadline equal to
// now counts as due.
std::vector<TUplinkPending> IPelqConnection::TakeDueLocked(PelqClock::time_point now) {
    std::vector<TUplinkPending> due;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->request && it->sent && it->deadline <= now) {
            due.push_back(std::move(*it));
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    return due;
}

void IPelqConnection::PostOutcomes(int type, std::vector<TUplinkPending>& entries) {
    for (auto& e : entries)
        if (e.request) PostOutcome(type, e.request, e.callback);
    entries.clear();
}

// The deadline can be pushed back by interim answers; openUntil stays fixed as the limit for that.
void IPelqConnection::StartDeadline(TUplinkPending& entry, PelqClock::time_point now) const {
    entry.deadline = now + kRequestTimeout;
    entry.openUntil = now + kMaxRequestOpen;
}

void IPelqConnection::OnParsingError() {
    Post([](IPelqConnection& c) { c.HandleFailedEvent(ePelqParseFailed); });
}

void IPelqConnection::OnRequestReceived(PelqRequestPtr request) {
    const std::size_t held = HeldBytesOf(*request);
    TDownlinkPelqPackage package{std::move(request)};
    PostHeld([package](IPelqConnection& c) { c.HandleDownlinkPackageEvent(package); }, held);
}

namespace {

// A private copy for merging: the received object may already be on the business thread.
PelqResponsePtr CopyForMerging(const CPelqResponse& response) {
    // The XML tree is not copied, because the merged body is parsed anew when the final answer
    // arrives.
    auto copy = std::make_shared<CPelqResponse>(response.StatusCode(), response.ReasonPhrase());
    for (const auto& header : response.Headers()) copy->AddHeader(header);
    copy->SetBody(response.GetBody());
    return copy;
}

// Compares wide units with a byte limit, so two bodies whose wire bytes fit together are not
// refused.
bool FitsMerged(const CPelqResponse& merged, const CPelqResponse& part) {
    // Every body unit took at least one byte on the wire.
    return merged.GetBody().size() + part.GetBody().size() <= CPelqParser::kMaxMessageBytes;
}

}  // namespace

// Pairs an answer with its pending request and decides what is delivered. Up to 199 the entry
// stays open: a 188 only adds its body, other codes are delivered and also start a merge. A higher
// status closes the entry and delivers the merged answer, or the response itself when nothing was
// gathered. Bodies A, B and C under 180, 188 and 200 are delivered as A and then ABC.
void IPelqConnection::OnResponseReceived(PelqResponsePtr response) {
    PelqRequestPtr request;
    PelqCallback callback;
    PelqResponsePtr merged;
    const int status = response->StatusCode();
    bool overflow = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_pending.begin();
        for (; it != m_pending.end(); ++it)
            if (Matches(*it, *response)) break;
        if (it == m_pending.end()) return;  // unknown, or already timed out

        if (status <= 199) {
            // Interim answers extend the wait, but not past openUntil. With a timeout of 30
            // seconds and a cap of 100, an answer at second 90 gives min(120, 100) = 100.
            it->deadline = std::min(Now() + kRequestTimeout, it->openUntil);
            if (status == 188) {
                // Parts are never delivered: the first one can be the merge target itself.
                if (!it->response) {
                    it->response = response;
                } else if (FitsMerged(*it->response, *response)) {
                    it->response->AppendBody(response->GetBody());
                } else {
                    overflow = true;
                    request = it->request;
                    callback = it->callback;
                    m_pending.erase(it);
                }
                if (!overflow) return;
            } else {
                // Delivered as received; the merge goes on in a copy of our own.
                it->response = CopyForMerging(*response);
                request = it->request;
                callback = it->callback;
            }
        } else {
            // Request and callback are copied out before the erase destroys the entry. Once it is
            // gone, a repeated final answer finds no match and is dropped above.
            request = it->request;
            callback = it->callback;
            merged = std::move(it->response);
            if (merged && !FitsMerged(*merged, *response)) overflow = true;
            m_pending.erase(it);
        }
    }
    // From here on m_mutex is free. It is not recursive, so posting or raising a signal under it
    // would deadlock as soon as a receiver needed the pending entries.
    if (overflow) {
        // Like a message over the limit: the stream is failed, the request with it.
        if (request) PostOutcome(eUplinkFailed, std::move(request), std::move(callback));
        m_parser.RaiseParseError();
        return;
    }
    if (status > 199 && merged) {
        // The merged answer keeps the headers of its first part, takes the final status and
        // reason, and its whole body is parsed again, off the lock.
        merged->StatusCode(status);
        merged->ReasonPhrase(response->ReasonPhrase());
        merged->AppendBody(response->GetBody());
        auto xml = std::make_shared<qzsys::xml::CXmlDocument>();
        // When the merge target is the received 188 itself, it may hold a tree of its first part
        // only; both paths replace that tree. A body that does not load as XML is still delivered,
        // as text.
        try {
            xml->LoadXml(merged->GetBody());
            merged->SetXmlBody(xml);
        } catch (const qzsys::xml::CXmlException&) {
            merged->SetXmlBody(nullptr);  // the text body stays intact
        }
        response = std::move(merged);
    }
    PostOutcome(eUplinkReceive, std::move(request), std::move(callback), std::move(response));
}

// Failures and time-outs are logged before anyone is told. An unknown type is logged and goes no
// further.
void IPelqConnection::HandleUplinkPackageEvent(const TUplinkPelqPackage& package,
                                               const PelqCallback& callback) {
    switch (package.type) {
        case eUplinkTimeOut:
        case eUplinkFailed: {
            qzsys::ClientLogger::CommError(
                kLogSubCategory,
                LogLine(package.type == eUplinkTimeOut ? L"TimeOut Pelq Request"
                                                       : L"Failed Pelq Request"),
                package.request ? LoggableRequestText(*package.request) : std::wstring());
            break;
        }
        case eUplinkReceive:
            break;
        default:
            qzsys::ClientLogger::CommError(L"HandleUplinkPackageEvent default");
            return;
    }
    // A hook takes the place of the callback: it is handed the callback, and calling it is then up
    // to the hook.
    if (m_hook)
        m_hook(package, callback);
    else if (callback)
        callback(package);
}

void IPelqConnection::HandleDownlinkPackageEvent(const TDownlinkPelqPackage& package) {
    m_downlinkSignal(package);
}

// Takes m_configMutex through ConnectionId, so it must not be called with that lock held. The text
// is used only during the call, which lets callers pass a pointer into a temporary string.
std::wstring IPelqConnection::LogLine(const wchar_t* what) const {
    return (boost::wformat(L"%s [Type:%d Id:%s Server:%s Port:%d]") % what % m_type %
            ConnectionId() % m_server % m_port)
        .str();
}

void IPelqConnection::HandleConnectEvent(EPelqConnectionError code) {
    if (code != ePelqConnectionSuccess)
        qzsys::ClientLogger::CommError(
            kLogSubCategory, LogLine((L"Connect Code " + qzsys::txtutil::int_to_wcs(code)).c_str()),
            L"");
    // Listeners hear one connect result each: the slots go once it has been raised.
    m_connectResultSignal(code);
    // This also removes a listener that a slot added while the signal was being raised, so one
    // meant for a further attempt must connect after this returns.
    m_connectResultSignal.disconnect_all_slots();
}

// Parse errors arrive here as well, by way of OnParsingError. These listeners stay connected and
// hear later failures too.
void IPelqConnection::HandleFailedEvent(EPelqConnectionError code) {
    qzsys::ClientLogger::CommError(
        kLogSubCategory, LogLine((L"Failed Code " + qzsys::txtutil::int_to_wcs(code)).c_str()),
        L"");
    m_failedSignal(code);
}

std::wstring MaskPelqText(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find(L"\r\n", pos);
        std::size_t next = eol == std::wstring::npos ? text.size() : eol + 2;
        // Challenge answers and challenges carry digests, nonces and credentials.
        if (text.compare(pos, 2, L"A:") == 0 || text.compare(pos, 2, L"W:") == 0) {
            out.append(text, pos, 2).append(L" ***");
            if (eol != std::wstring::npos) out.append(L"\r\n");
        } else {
            out.append(text, pos, next - pos);
        }
        pos = next;
    }
    return out;
}

// Request text bound for the log should come through here, as it does in HandleUplinkPackageEvent;
// ToString alone would include the challenge answers.
std::wstring LoggableRequestText(const CPelqRequest& request) {
    return MaskPelqText(request.ToString());
}

}  // namespace qzprotocol::pelq
