/*
 * Opens TCP connections over one shared proactor and HTTP tunnels with threads of their own, and
 * hands the caller a user agent for one that opens. A connect builds the connection, lists it
 * weakly and attaches a result slot; the result comes back through OnConnected or OnHttpConnected,
 * which makes the agent and calls the caller's callback. The weak lists let the stack end what
 * still lives without keeping alive what its agents have dropped. Result slots reach the stack
 * through m_alive, so it may go while a connect is still under way.
 */
#include "qzprotocol/PelqStack.h"

#include <algorithm>

#include "qzprotocol/HttpPelqConnection.h"
#include "qzprotocol/PelqCSeqHeader.h"
#include "qzprotocol/PelqCallIdHeader.h"
#include "qzprotocol/PelqFromHeader.h"
#include "qzprotocol/TcpPelqConnection.h"
#include "qzsys/TcpProactor.h"
#include "qzsys/TxtUtil.h"

namespace qzprotocol::pelq {

// The connection must not be null, as its signals are used at once. Both slots capture the bare
// this, so they must be gone before the agent is; the destructor sees to that.
CPelqUserAgent::CPelqUserAgent(std::shared_ptr<IPelqConnection> connection)
    : m_connection(std::move(connection)) {
    m_failedSlot = m_connection->Failed().connect(
        [this](EPelqConnectionError code) { m_disconnectedSignal(code); });
    m_downlinkSlot = m_connection->Downlink().connect(
        [this](const TDownlinkPelqPackage& package) { m_downlinkSignal(package); });
}

CPelqUserAgent::~CPelqUserAgent() {
    // The connection may outlive us (queued work holds it): nothing of ours may be reached.
    m_connection->Failed().disconnect_all_slots();
    // Both signals are emptied before Release, so nothing that closing the link may raise is
    // relayed by an agent already being destroyed.
    m_connection->Downlink().disconnect_all_slots();
    // Nobody can use the link any more; its stream or tunnel thread must not live on.
    m_connection->Release();
}

PelqRequestPtr CPelqUserAgent::CreatePelqRequest(const std::wstring& method,
                                                 const std::wstring& address,
                                                 const std::wstring& from) {
    // The counter starts at 0 and is raised before use, so an agent's first request gets call id 1
    // and its next one 2. Ids are counted per agent, not per stack.
    return CreatePelqRequest(method, address, from, GetNextCallId(), 1);
}

PelqRequestPtr CPelqUserAgent::CreatePelqRequest(const std::wstring& method,
                                                 const std::wstring& address,
                                                 const std::wstring& from, int callId, int cseq) {
    auto request = std::make_shared<CPelqRequest>(method, address);
    request->AddHeader(std::make_shared<CPelqFromHeader>(from));
    request->AddHeader(std::make_shared<CPelqCallIdHeader>(callId));
    request->AddHeader(std::make_shared<CPelqCSeqHeader>(cseq, method));
    return request;
}

PelqResponsePtr CPelqUserAgent::CreatePelqResponse(int statusCode, const std::wstring& reasonPhrase,
                                                   const CPelqRequest& request) {
    auto response = std::make_shared<CPelqResponse>(statusCode, reasonPhrase);
    if (auto from = request.From()) {
        // From() may give a header of the plain base type. The cast finds out which it is, since
        // copying a CPelqFromHeader as a CPelqHeader would cut off its derived part. Either way
        // the response gets a copy and shares no header object with the request.
        auto typed = std::dynamic_pointer_cast<CPelqFromHeader>(from);
        response->AddHeader(typed ? std::make_shared<CPelqFromHeader>(*typed)
                                  : std::make_shared<CPelqHeader>(*from));
    }
    if (auto callId = request.CallId())
        response->AddHeader(std::make_shared<CPelqCallIdHeader>(callId->CallId()));
    if (auto cseq = request.CSeq()) response->AddHeader(std::make_shared<CPelqCSeqHeader>(*cseq));
    return response;
}

void CPelqUserAgent::SendPackage(PelqRequestPtr request, PelqCallback callback) {
    m_connection->SendPackage(std::move(request), std::move(callback));
}

void CPelqUserAgent::SendPackage(PelqResponsePtr response) {
    m_connection->SendPackage(std::move(response));
}

void CPelqUserAgent::Disconnect() { m_connection->Disconnect(); }

void CPelqUserAgent::SetHttpCredential(const std::wstring& credential) {
    m_connection->SetHttpCredential(credential);
}

void CPelqUserAgent::SetPelqCallBack(PelqHook hook) {
    m_connection->SetPelqCallBack(std::move(hook));
}

void CPelqUserAgent::ConnectRemoteServer(const std::wstring& host, const std::wstring& port,
                                         ConnectResultCallback callback) {
    m_connection->ConnectRemoteServer(host, port, std::move(callback));
}

CPelqStack::CPelqStack(PelqPostFunction post)
    : m_post(std::move(post)), m_alive(std::make_shared<CPelqStack*>(this)) {}

CPelqStack::~CPelqStack() {
    // Strong references hold each tunnel through both loops; with the weak ones alone, a tunnel
    // could vanish between its Abort and its Join.
    std::vector<std::shared_ptr<CHttpPelqConnection>> live;
    for (const auto& weak : m_tunnels)
        if (auto tunnel = weak.lock()) live.push_back(std::move(tunnel));
    // Every transfer is cut short first, so the joins below wait for no server.
    for (const auto& tunnel : live) tunnel->Abort();
    for (const auto& tunnel : live) tunnel->Join();
    // Dropped before StopProactor, so that a connect result raised while connections are abandoned
    // finds no stack, rather than entering one that is half torn down.
    m_alive.reset();
    StopProactor();
    m_post = nullptr;
    m_tunnels.clear();
}

// Only the TCP side ends here; tunnels run on. A later TCP connect makes a new proactor, because
// ConnectTcpServer checks for a null one, and the destructor's second StopProactor then finds
// nothing left or just the newer connections.
void CPelqStack::Stop() { StopProactor(); }

void CPelqStack::StopProactor() {
    // Held first: a connection still connecting is held by its stream alone, which goes with the
    // proactor, and its caller must still hear.
    std::vector<std::shared_ptr<CTcpPelqConnection>> live;
    for (const auto& weak : m_tcpConnections)
        if (auto connection = weak.lock()) live.push_back(std::move(connection));
    m_tcpConnections.clear();
    // Joins the proactor's thread, which never waits for a lookup; from then on no stream of it
    // can tell its connection anything.
    m_proactor.reset();
    for (const auto& connection : live) connection->Abandon();
}

// Counts a tunnel only if it still exists and its thread runs: with one entry expired, one ended
// but held by its agent and one running, the result is 1.
std::size_t CPelqStack::TunnelCount() const {
    std::size_t count = 0;
    for (const auto& weak : m_tunnels) {
        auto tunnel = weak.lock();
        if (tunnel && !tunnel->HasEnded()) ++count;
    }
    return count;
}

void CPelqStack::ForgetEndedTunnels() {
    // Only expired entries go. A tunnel whose thread has ended but which is still held stays
    // listed, and the destructor joins it like the others. Running this before each new tunnel is
    // added keeps the list from growing with every connect.
    m_tunnels.erase(
        std::remove_if(m_tunnels.begin(), m_tunnels.end(),
                       [](const std::weak_ptr<CHttpPelqConnection>& w) { return w.expired(); }),
        m_tunnels.end());
}

void CPelqStack::ConnectServer(const TPelqConnectionConfig& config, PelqConnectCallback callback) {
    switch (config.type) {
        case ePelqConnectionHttp:
            ConnectHttpServer(config, std::move(callback));
            break;
        case ePelqConnectionTcp:
        case ePelqConnectionTcpSecure:
            ConnectTcpServer(config, std::move(callback), nullptr);
            break;
        default:
            // Nothing can be made of it; the caller still hears, later, like any connect result.
            if (callback && m_post)
                m_post([callback]() { callback({ePelqConnectFailed, nullptr}); });
            break;
    }
}

void CPelqStack::ConnectProxy(const TProxySetting& proxy, PelqConnectCallback callback,
                              bool deferred) {
    // The proxy's m_useFlag must be non-zero, since ConnectTcpServer dials the proxy's host and
    // port only then. The server is left unset and the port 0 because the target is not known
    // here.
    TPelqConnectionConfig config;
    config.type = ePelqConnectionTcpSecure;
    config.port = 0;
    config.proxy = proxy;
    TProxySetting deferredProxy = proxy;
    ConnectTcpServer(config, std::move(callback), deferred ? &deferredProxy : nullptr);
}

void CPelqStack::ConnectTcpServer(const TPelqConnectionConfig& config, PelqConnectCallback callback,
                                  const TProxySetting* deferredProxy) {
    // The resolver is handed over only when the proactor is made, so one set later has no effect
    // until Stop has dropped this proactor and another connect makes the next.
    if (!m_proactor) {
        m_proactor = std::make_shared<qzsys::proactor::tcp_proactor>();
        if (m_resolver) m_proactor->set_resolver(m_resolver);
    }
    auto connection = CTcpPelqConnection::Create();
    m_tcpConnections.erase(
        std::remove_if(m_tcpConnections.begin(), m_tcpConnections.end(),
                       [](const std::weak_ptr<CTcpPelqConnection>& w) { return w.expired(); }),
        m_tcpConnections.end());
    m_tcpConnections.push_back(connection);
    if (m_now) connection->SetClock(m_now);
    connection->Open(config, m_post);
    if (deferredProxy) connection->SetProxy(*deferredProxy, true);

    // The slot lives in the connection's own signal, so a strong reference to the connection in it
    // would be a cycle that keeps it alive. The slot is attached before the proactor is asked to
    // connect, so no result can be missed.
    std::weak_ptr<CPelqStack*> alive = m_alive;
    std::weak_ptr<IPelqConnection> weak = connection;
    connection->ConnectResult().connect([alive, weak, callback](EPelqConnectionError code) {
        auto stack = alive.lock();
        auto c = weak.lock();
        if (stack && c) (*stack)->OnConnected(c, code, callback);
    });

    const bool viaProxy = config.proxy.m_useFlag != 0;
    const std::wstring& host = viaProxy ? config.proxy.m_host : config.server;
    // The mask keeps the low 16 bits: 65616 becomes 80, and -1 becomes 65535.
    const int port = (viaProxy ? config.proxy.m_port : config.port) & 0xFFFF;
    m_proactor->connect(qzsys::txtutil::convert_wcs_to_utf8(host), std::to_string(port),
                        connection);
}

void CPelqStack::ConnectHttpServer(const TPelqConnectionConfig& config,
                                   PelqConnectCallback callback) {
    auto connection = CHttpPelqConnection::Create(config.userAgent);
    if (m_now) connection->SetClock(m_now);
    if (m_tunnelWaiter) connection->SetWaiter(m_tunnelWaiter);
    ForgetEndedTunnels();
    m_tunnels.push_back(connection);
    // The slot is attached only after Open. That is in time because the tunnel thread reports
    // through the post function, and the business thread running this code cannot take up posted
    // work until it returns.
    connection->Open(config, m_post);

    std::weak_ptr<CPelqStack*> alive = m_alive;
    std::weak_ptr<CHttpPelqConnection> weak = connection;
    connection->ConnectResult().connect([alive, weak, callback](EPelqConnectionError code) {
        auto stack = alive.lock();
        auto c = weak.lock();
        if (stack && c) (*stack)->OnHttpConnected(c, code, callback);
    });
}

// The posted function does nothing; its captured reference is the point. After a failed connect
// there is no agent, so without it the connection could be destroyed while its own signal is still
// running.
void CPelqStack::KeepUntilLater(std::shared_ptr<IPelqConnection> connection) {
    // The signal raising this result drops its slots right after: hold the connection until
    // that has happened.
    if (m_post) m_post([connection]() {});
}

void CPelqStack::OnConnected(const std::shared_ptr<IPelqConnection>& connection,
                             EPelqConnectionError code, const PelqConnectCallback& callback) {
    if (!callback) return;
    std::shared_ptr<CPelqUserAgent> agent;
    if (code == ePelqConnectionSuccess) agent = std::make_shared<CPelqUserAgent>(connection);
    KeepUntilLater(connection);
    callback({code, agent});
}

void CPelqStack::OnHttpConnected(const std::shared_ptr<CHttpPelqConnection>& connection,
                                 EPelqConnectionError code, const PelqConnectCallback& callback) {
    // Unlike OnConnected, this does not return early on an empty callback: a failed tunnel must be
    // aborted in any case, and one that opened with nobody to take it is released when the local
    // agent is destroyed at the end.
    std::shared_ptr<CPelqUserAgent> agent;
    if (code != ePelqConnectionSuccess) {
        // Its POST is cut short and it never opened, so its thread ends at once and lets go of
        // it; nothing here holds it after this.
        connection->Abort();
    } else {
        agent = std::make_shared<CPelqUserAgent>(connection);
    }
    KeepUntilLater(connection);
    if (callback) callback({code, agent});
}

}  // namespace qzprotocol::pelq
