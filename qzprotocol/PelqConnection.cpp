#include "qzprotocol/PelqConnection.h"

#include <boost/format.hpp>

#include "qzsys/ClientLogger.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/Uuid.h"
#include "qzsys/XmlDocument.h"

namespace qzprotocol::pelq {

namespace {

const wchar_t kLogSubCategory[] = L"PelqConnection";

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
    if (!sent && !got) return true;
    if (!sent || !got) return false;
    return sent->Equals(*got);
}

}  // namespace

IPelqConnection::IPelqConnection() = default;
IPelqConnection::~IPelqConnection() = default;

void IPelqConnection::Open(const TPelqConnectionConfig& config, PelqPostFunction post) {
    m_connectionId = qzsys::uuid::generate_uuid();
    m_proxy = config.proxy;
    m_type = config.type;
    m_server = config.server;
    m_port = config.port;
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

void IPelqConnection::SetPelqCallBack(PelqHook hook) { m_hook = std::move(hook); }

void IPelqConnection::SetProxy(const TProxySetting& proxy) {
    m_connectionId = qzsys::uuid::generate_uuid();
    m_proxy = proxy;
}

void IPelqConnection::Post(std::function<void(IPelqConnection&)> fn) {
    if (!m_post) return;
    auto self = shared_from_this();
    m_post([self, fn = std::move(fn)]() { fn(*self); });
}

void IPelqConnection::PostOutcome(int type, PelqRequestPtr request, PelqCallback callback,
                                  PelqResponsePtr response) {
    TUplinkPelqPackage package{type, std::move(request), std::move(response)};
    Post([package, callback = std::move(callback)](IPelqConnection& c) {
        c.HandleUplinkPackageEvent(package, callback);
    });
}

void IPelqConnection::FailEntries(std::deque<TUplinkPending>& entries) {
    for (auto& e : entries)
        if (e.request) HandleUplinkPackageEvent({eUplinkFailed, e.request, nullptr}, e.callback);
    entries.clear();
}

void IPelqConnection::ExpireDueLocked(PelqClock::time_point now) {
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->request && it->sent && it->deadline <= now) {
            PostOutcome(eUplinkTimeOut, it->request, it->callback);
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
}

void IPelqConnection::OnParsingError() {
    Post([](IPelqConnection& c) { c.HandleFailedEvent(ePelqParseFailed); });
}

void IPelqConnection::OnRequestReceived(PelqRequestPtr request) {
    TDownlinkPelqPackage package{std::move(request)};
    Post([package](IPelqConnection& c) { c.HandleDownlinkPackageEvent(package); });
}

void IPelqConnection::OnResponseReceived(PelqResponsePtr response) {
    PelqRequestPtr request;
    PelqCallback callback;
    PelqResponsePtr delivered;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_pending.begin();
        for (; it != m_pending.end(); ++it)
            if (Matches(*it, *response)) break;
        if (it == m_pending.end()) return;  // unknown, or already timed out

        if (!it->response) it->response = response;
        if (response->StatusCode() <= 199) {
            it->deadline = Now() + kRequestTimeout;
            if (response->StatusCode() == 188) {
                if (it->response != response) it->response->AppendBody(response->GetBody());
                return;
            }
            it->response = response;
        }
        request = it->request;
        callback = it->callback;
        delivered = it->response;
        // A final answer ends the request; the merged body is parsed below, off the lock.
        if (response->StatusCode() > 199) m_pending.erase(it);
    }
    if (response->StatusCode() > 199 && delivered != response) {
        delivered->StatusCode(response->StatusCode());
        delivered->ReasonPhrase(response->ReasonPhrase());
        delivered->AppendBody(response->GetBody());
        auto xml = std::make_shared<qzsys::xml::CXmlDocument>();
        try {
            xml->LoadXml(delivered->GetBody());
            delivered->SetXmlBody(xml);
        } catch (const qzsys::xml::CXmlException&) {
            delivered->SetXmlBody(nullptr);  // the text body stays intact
        }
    }
    PostOutcome(eUplinkReceive, std::move(request), std::move(callback), std::move(delivered));
}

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
    if (m_hook)
        m_hook(package, callback);
    else if (callback)
        callback(package);
}

void IPelqConnection::HandleDownlinkPackageEvent(const TDownlinkPelqPackage& package) {
    m_downlinkSignal(package);
}

std::wstring IPelqConnection::LogLine(const wchar_t* what) const {
    return (boost::wformat(L"%s [Type:%d Id:%s Server:%s Port:%d]") % what % m_type %
            m_connectionId % m_server % m_port)
        .str();
}

void IPelqConnection::HandleConnectEvent(EPelqConnectionError code) {
    if (code != ePelqConnectionSuccess)
        qzsys::ClientLogger::CommError(
            kLogSubCategory, LogLine((L"Connect Code " + qzsys::txtutil::int_to_wcs(code)).c_str()),
            L"");
    // Listeners hear one connect result each: the slots go once it has been raised.
    m_connectResultSignal(code);
    m_connectResultSignal.disconnect_all_slots();
}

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

std::wstring LoggableRequestText(const CPelqRequest& request) {
    return MaskPelqText(request.ToString());
}

}  // namespace qzprotocol::pelq
